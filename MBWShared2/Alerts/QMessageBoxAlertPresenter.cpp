#include "MBWShared2/Alerts/QMessageBoxAlertPresenter.h"

#include "MBWShared2/Logging/Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

namespace mbw {

namespace {

QMessageBox::Icon iconFor(AlertStyle style) {
    switch (style) {
    case AlertStyle::informational:
        return QMessageBox::Information;
    case AlertStyle::warning:
        return QMessageBox::Warning;
    case AlertStyle::critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

} // namespace

AlertResult QMessageBoxAlertPresenter::runModal(const Alert& alert) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        Shared2::general()->warning("No user interface to show an alert in: {}", alert.messageText);
        return {};
    }

    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QApplication::applicationDisplayName());
    // Titles and explanations may hold outside text (application and file names): never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.messageText);
    box.setInformativeText(alert.informativeText);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
    }
    if (alert.icon.isNull())
        box.setIcon(iconFor(alert.style));
    else
        box.setIconPixmap(QPixmap::fromImage(alert.icon));

    const std::vector<QString> titles = alert.effectiveButtons();
    std::vector<QPushButton*> buttons;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // The first button accepts; the others are actions, so that with two or more buttons there is no escape
        // button: Escape and the window's close button do nothing, as nothing was chosen.
        QPushButton* button = box.addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        buttons.push_back(button);
    }
    box.setDefaultButton(buttons.front());

    QCheckBox* suppression = nullptr;
    if (alert.suppressionButtonTitle) {
        suppression = new QCheckBox(*alert.suppressionButtonTitle);
        box.setCheckBox(suppression); // the box owns it
    }

    if (onShow_)
        onShow_(box);
    box.exec();

    AlertResult result;
    const auto clicked = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    // A single button is also the escape button, so closing the box chooses it.
    result.response = clicked == buttons.end() ? kAlertFirstButtonReturn
                                               : kAlertFirstButtonReturn + AlertResponse(clicked - buttons.begin());
    result.suppressionChecked = suppression && suppression->isChecked();
    return result;
}

} // namespace mbw
