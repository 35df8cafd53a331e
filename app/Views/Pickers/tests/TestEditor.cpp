// A stand-in editor for the application picker's screen tests: opens one window of one colour titled
// "<file name without its extension> - Test Editor" for the file it is given, and quits after a minute.
#include <QApplication>
#include <QFileInfo>
#include <QPalette>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    const QString file = argc > 1 ? QFileInfo(QString::fromLocal8Bit(argv[1])).completeBaseName() : QString();
    QWidget window;
    window.setWindowTitle(file + QStringLiteral(" - Test Editor"));
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x2a, 0x7f, 0x62));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setGeometry(520, 80, 360, 240);
    window.show();
    QTimer::singleShot(60000, &application, &QApplication::quit);
    return application.exec();
}
