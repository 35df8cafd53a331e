/*
 * Builds the frame of a sheet in two steps. makeSheet creates the dialog with its title and
 * introduction and hands back pointers to the parts; the caller may then add its own widgets to
 * the returned layout. finishSheet appends the button row to that same layout, so it has to come
 * last.
 */
#include "MBWAudioCaptureAPI/InstallerSheets/SheetLayout.h"

#include "MBWStash/Logging/LoggingBridge.h"

#include <QCoreApplication>

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mbw {

QString sheetText(const char* text) { return QCoreApplication::translate("InstallerSheets", text); }

std::shared_ptr<Logger> sheetLog() { return stash::StashLogging::appAudioCapture(); }

SheetLayout makeSheet(const QString& objectName, const QString& windowTitle, const QString& title, const QString& intro) {
    SheetLayout sheet;
    sheet.dialog = new QDialog;
    sheet.dialog->setObjectName(objectName);
    sheet.dialog->setWindowTitle(windowTitle);
    sheet.dialog->setMinimumWidth(440);

    sheet.title = new QLabel(title, sheet.dialog);
    QFont titleFont = sheet.title->font();
    titleFont.setBold(true);
    // Scales the label's own size instead of fixing one: a 10 pt default becomes 13 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    sheet.title->setFont(titleFont);
    sheet.title->setTextFormat(Qt::PlainText);

    sheet.intro = new QLabel(intro, sheet.dialog);
    sheet.intro->setTextFormat(Qt::PlainText);
    sheet.intro->setWordWrap(true);

    sheet.layout = new QVBoxLayout(sheet.dialog);
    sheet.layout->setContentsMargins(20, 20, 20, 16);
    sheet.layout->setSpacing(12);
    sheet.layout->addWidget(sheet.title);
    sheet.layout->addWidget(sheet.intro);
    return sheet;
}

void finishSheet(const SheetLayout& sheet, std::initializer_list<QPushButton*> leading,
                 std::initializer_list<QPushButton*> trailing) {
    // Made without a parent, because addLayout below hands it to the sheet's layout, which also
    // gives the buttons their parent.
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : leading)
        buttons->addWidget(button);
    buttons->addStretch(1);
    for (QPushButton* button : trailing)
        buttons->addWidget(button);
    // Takes up spare height, so the row stays at the bottom.
    sheet.layout->addStretch(1);
    sheet.layout->addLayout(buttons);
}

} // namespace mbw
