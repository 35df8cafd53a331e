#pragma once
// Counts the dialogs that show while it lives (a modal widget, or any visible top-level dialog) and closes each
// one, so that a test that opened one goes on to fail instead of waiting behind it. It looks every few
// milliseconds from the event loop, nested loops of modal dialogs included.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <set>

namespace testing_support {

class DialogWatcher {
public:
    DialogWatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(5);
    }

    int seen() {
        look();
        return seen_;
    }

private:
    void look() {
        QWidget* const modal = QApplication::activeModalWidget();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || (widget != modal && !qobject_cast<QDialog*>(widget)))
                continue;
            ++seen_;
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                dialog->reject();
            else
                widget->close();
        }
    }

    QTimer timer_;
    int seen_ = 0;
};

// A page that asks for each kind of dialog `rounds` times, then reports to "<path>?confirms=N&prompts=M" how many
// confirms answered false and how many prompts were cancelled.
inline QByteArray pageAskingForDialogs(int rounds, const QByteArray& path) {
    return "<!doctype html><html><body><script>\n"
           "var confirms = 0, prompts = 0;\n"
           "for (var i = 0; i < " + QByteArray::number(rounds) + "; ++i) {\n"
           "  alert('alert ' + i);\n"
           "  if (confirm('confirm ' + i) === false) ++confirms;\n"
           "  if (prompt('prompt ' + i, 'typed') === null) ++prompts;\n"
           "}\n"
           "fetch('" + path + "?confirms=' + confirms + '&prompts=' + prompts);\n"
           "</script></body></html>";
}

} // namespace testing_support
