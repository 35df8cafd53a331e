/*
 * Calls a palette dark when its window background is less light than its text, and passes the
 * application's palette changes to one shared subject. appearanceChanged() puts an event filter on
 * the application object, and that filter sends the new palette into the subject which the
 * function returns to its callers.
 */
#include "MBWShared2/Views/Appearance.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

namespace mbw::Appearance {
namespace {

platform::PassthroughSubject<QPalette>& appearancePublisher() {
    static platform::PassthroughSubject<QPalette> subject;
    return subject;
}

// Watches the application object for its palette changes. An application-wide filter sees every object's events,
// but the application itself is told once per change of its palette.
class AppearanceListener final : public QObject {
public:
    // The application is the parent and deletes the listener with itself, so the reference kept
    // here does not dangle.
    explicit AppearanceListener(QGuiApplication& application) : QObject(&application), application_(application) {
        setObjectName(QStringLiteral("mbw.appearanceListener"));
        application.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &application_ && event->type() == QEvent::ApplicationPaletteChange)
            appearancePublisher().send(QGuiApplication::palette());
        // False lets the event travel on to its receiver.
        return false;
    }

private:
    QGuiApplication& application_;
};

} // namespace

bool isDarkMode(const QPalette& appearance) {
    // The comparison is strict: lightness 30 under text of 220 is dark, while equal values count
    // as light.
    return appearance.color(QPalette::Active, QPalette::Window).lightness() <
           appearance.color(QPalette::Active, QPalette::WindowText).lightness();
}

bool isDarkMode() {
    MBW_ASSERT_MAIN_QUEUE();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return isDarkMode(QGuiApplication::palette());
}

bool isDarkMode(const QWidget& view) {
    return isDarkMode(view.palette());
}

platform::PassthroughSubject<QPalette>& appearanceChanged() {
    MBW_ASSERT_MAIN_QUEUE();
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Reached only with an application at hand, so an earlier call does not use up the single
        // run.
        platform::DispatchQueue::once([application] { new AppearanceListener(*application); });
    }
    return appearancePublisher();
}

} // namespace mbw::Appearance
