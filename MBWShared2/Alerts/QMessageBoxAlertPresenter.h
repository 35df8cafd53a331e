#pragma once
// Alerts as application-modal message boxes. Without a QApplication (a program with no user interface) nothing is
// shown and the answer is kAlertNotShown.

#include "MBWShared2/Alerts/AlertPresenter.h"

#include <functional>

class QMessageBox;

namespace mbw {

class QMessageBoxAlertPresenter final : public AlertPresenter {
public:
    // Called with each box after it is set up and before it runs, on the main thread (tests read or answer it).
    void setOnShow(std::function<void(QMessageBox&)> onShow) { onShow_ = std::move(onShow); }

protected:
    AlertResult runModal(const Alert& alert) override;

private:
    std::function<void(QMessageBox&)> onShow_;
};

} // namespace mbw
