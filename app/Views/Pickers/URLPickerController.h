#pragma once
// The web-page picker in a window of its own, titled "Please enter a website URL", its frame kept under "Ovelta
// Vidmixer URL Picker". showPicker() opens it and returns; the picker's first result closes the window and then
// goes to the opener's handler. A close from the title bar reports nothing. Each call makes a new controller,
// window and picker; the controller goes (deleteLater) with its window.
//
// Main thread only.
#include "app/Views/Pickers/URLPicker.h"

#include <QObject>
#include <QPointer>
#include <QSize>

namespace mbw {

class URLPickerController : public QObject {
    Q_OBJECT
public:
    using Handler = URLPicker::Handler;

    static constexpr const char* kTitle = "Please enter a website URL";
    static constexpr const char* kFrameAutosaveName = "Ovelta Vidmixer URL Picker";
    static constexpr QSize kMinimumSize{600, 500};
    // The first opening's size, with room for a row of browser windows.
    static constexpr QSize kInitialSize{720, 720};

    // Opens a new picker whose result goes to `handler`, at most once.
    static void showPicker(Handler handler);

    URLPickerController();
    ~URLPickerController() override;

    // Builds the window around a new picker; once, before it is shown.
    void setup(Handler handler);
    // Null once the window has gone.
    QWidget* window() const;
    URLPicker* picker() const;
    // Closes the window.
    void close();

private:
    QPointer<QWidget> window_;
    QPointer<URLPicker> picker_;
    Handler handler_;
};

} // namespace mbw
