#pragma once
// Saves a widget's picture as <MBW_SHOT_DIR>/<name>.png when that variable is set, for looking at the sheets.

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace mbw::test {

inline void shoot(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("MBW_SHOT_DIR");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    // As the event loop would before the next paint: relayout for the texts just set.
    QCoreApplication::sendPostedEvents();
    widget->grab().save(folder + "/" + name + ".png");
}

} // namespace mbw::test
