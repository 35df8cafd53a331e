#pragma once
// The window picker in a window of its own ("Pick a window to use"), with a green outline on the desktop around
// the window the user clicked last. The first result goes to the opener's handler while the picker is still open;
// then the outline goes, the window closes and the controller lets itself go (deleteLater). Closing the window
// from its title bar is a dismissal: the outline goes, nothing is reported, the controller lets itself go.
//
//   WindowPickerController::open(QStringLiteral("Pick a window to use"),
//                                [](bool accepted, const auto& window) { ... });
//
// Main thread only.
#include "app/Views/Pickers/WindowPicker.h"

#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace mbw {

class WindowPickerController : public QObject {
    Q_OBJECT
public:
    using Handler = WindowPicker::Handler;

    // The window's smallest size.
    static constexpr QSize kMinimumSize{600, 400};
    // "Ovelta Vidmixer Picker": where the window's frame is kept in QSettings.
    static QString frameAutosaveName();

    // No window yet: setupWith() makes it.
    WindowPickerController();
    ~WindowPickerController() override;

    // Registers the outline (hidden until a cell is clicked), keeps `handler` and makes the window, not shown,
    // with the frame saved last. Once per controller.
    void setupWith(Handler handler);

    // The picker's window while it is open; it deletes itself when closed.
    QWidget* window() const;
    WindowPicker* picker() const;
    // The desktop outline while the picker is open; null afterwards.
    const std::shared_ptr<HighlighterArea>& areaIndicator() const { return areaIndicator_; }

    // Reads the window list afresh with the windows' pictures, then shows the window in front.
    void showWindow();

    // A new controller, set up, titled `title` and shown; it holds itself until its first result or its
    // window's close. The pointer is for tests: openers keep nothing.
    static QPointer<WindowPickerController> open(const QString& title, Handler handler);

private:
    // The picker's answer: the handler first, then the outline, the window and the controller go.
    void result(bool accepted, const WindowPicker::Window& window);
    // The outline to the clicked window's frame, or hidden when it has none.
    void outline(const WindowPicker::Window& window);
    // The outline unregistered, the window closed and the controller released; once.
    void finish();

    Handler delegatedHandler_;
    std::shared_ptr<HighlighterArea> areaIndicator_;
    QPointer<QWidget> window_;
    QPointer<WindowPicker> picker_;
    bool finished_ = false;
};

} // namespace mbw
