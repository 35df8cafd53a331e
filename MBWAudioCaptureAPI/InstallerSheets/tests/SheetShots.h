#pragma once
// Saves a widget's picture as <MBW_SHOT_DIR>/<name>.png when that variable is set, for looking at the sheets.

#include <QDir>
#include <QString>
#include <QWidget>

namespace mbw::test {

inline void shoot(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("MBW_SHOT_DIR");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    widget->grab().save(folder + "/" + name + ".png");
}

} // namespace mbw::test
