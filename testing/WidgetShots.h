#pragma once
// Saves a widget's picture as <VIDMIXER_SCREENSHOTS>/<name>.png when that variable is set, for looking at it.

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace testing_support {

inline void shoot(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("VIDMIXER_SCREENSHOTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    // As the event loop would before the next paint: relayout for the texts just set.
    QCoreApplication::sendPostedEvents();
    widget->grab().save(folder + "/" + name + ".png");
}

} // namespace testing_support
