#pragma once
// The layout the driver's sheets share: a title in large bold type, a wrapped introduction, and a row of buttons
// at the bottom. Texts are plain, never markup. Main thread.

#include <QString>

#include <initializer_list>
#include <memory>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace mbw {

class Logger;

// The sheets' texts, in their one translation context, and their logger.
QString sheetText(const char* text);
std::shared_ptr<Logger> sheetLog();

struct SheetLayout {
    QDialog* dialog = nullptr; // owned by the caller
    QLabel* title = nullptr;
    QLabel* intro = nullptr;
    QVBoxLayout* layout = nullptr; // holds the title and the introduction; more may follow before finishSheet
};

SheetLayout makeSheet(const QString& objectName, const QString& windowTitle, const QString& title, const QString& intro);
// Ends the sheet with a row: `leading` buttons on the left, `trailing` on the right.
void finishSheet(const SheetLayout& sheet, std::initializer_list<QPushButton*> leading,
                 std::initializer_list<QPushButton*> trailing);

} // namespace mbw
