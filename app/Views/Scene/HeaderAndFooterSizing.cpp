/*
 * Gives header rows and footer bars their shared minimum heights and measures how tall the header
 * rows really are. titleFrame attaches a reader to a row, and HeaderHeightKey::value later folds
 * the readers of a subtree into one height.
 */
#include "app/Views/Scene/HeaderAndFooterSizing.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace mbw {

HeaderAndFooterSizing& HeaderAndFooterSizing::shared() {
    static HeaderAndFooterSizing sizing;
    return sizing;
}

void titleFrame(QWidget* row) {
    row->setMinimumHeight(int(std::ceil(HeaderAndFooterSizing::shared().titleHeight)));
    // Framing a row twice keeps one reader. Only direct children count, so a nested row's reader
    // does not stand in for this one.
    if (!row->findChild<HeaderHeightReader*>(QString(), Qt::FindDirectChildrenOnly))
        new HeaderHeightReader(row);
}

void footerFrame(QWidget* bar) {
    bar->setMinimumHeight(int(std::ceil(HeaderAndFooterSizing::shared().footerHeight)));
}

HeaderHeightReader::HeaderHeightReader(QWidget* backed) : QObject(backed) {}

double HeaderHeightReader::height() const {
    return static_cast<const QWidget*>(parent())->height();
}

double HeaderHeightKey::reduce(double value, double next) {
    return std::max(value, next);
}

double HeaderHeightKey::value(const QWidget* subtree) {
    double combined = defaultValue;
    if (!subtree)
        return combined;
    // The search is recursive: rows of 44 and 60 give 60.
    for (const HeaderHeightReader* reader : subtree->findChildren<HeaderHeightReader*>())
        combined = reduce(combined, reader->height());
    return combined;
}

} // namespace mbw
