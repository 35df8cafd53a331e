// The tests' main() on either platform, offscreen and X: a test program loads no GL driver of the machine's, even with
// a DISPLAY to reach, so that the sanitizers judge our code and not what the driver does on this processor. The
// program links the web engine, as most of ours do through the shared library: at the application's start the
// engine makes a GL context to share, which goes through GLX to the driver.
#include <QApplication>
#include <QFile>
#include <QWebEngineUrlScheme>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The shared objects this process has mapped that belong to a GL driver.
QStringList glDrivers() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(/proc/self/maps unreadable)")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if ((path.contains(QLatin1String("/dri/")) || path.contains(QLatin1String("_dri.so")) ||
             path.contains(QLatin1String("libGLX_mesa"))) &&
            !found.contains(path))
            found << path;
    }
    return found;
}

} // namespace

TEST(TestMainGL, AShownAndPaintedWidgetLoadsNoGLDriver) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral(MBW_EXPECTED_PLATFORM));
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the test services' display is what the platform reaches for";
    // The engine is linked, and present: its start-up work has run with the application's.
    EXPECT_EQ(QWebEngineUrlScheme::schemeByName("ovelta-none").name(), QByteArray());
    QWidget widget;
    widget.resize(64, 48);
    widget.show();
    QApplication::processEvents();
    EXPECT_FALSE(widget.grab().isNull());
    const QStringList drivers = glDrivers();
    EXPECT_TRUE(drivers.isEmpty()) << drivers.join(QLatin1String(", ")).toStdString();
}
