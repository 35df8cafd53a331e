#include "app/Views/Scene/HeaderAndFooterSizing.h"

#include <QWidget>

#include <cmath>

namespace mbw {

HeaderAndFooterSizing& HeaderAndFooterSizing::shared() {
    static HeaderAndFooterSizing sizing;
    return sizing;
}

void titleFrame(QWidget* row) {
    row->setMinimumHeight(int(std::ceil(HeaderAndFooterSizing::shared().titleHeight)));
}

void footerFrame(QWidget* bar) {
    bar->setMinimumHeight(int(std::ceil(HeaderAndFooterSizing::shared().footerHeight)));
}

} // namespace mbw
