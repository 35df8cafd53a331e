#pragma once
// What the record and preview button tests share: a virtual clock for the throttled elapsed time, the
// application's palette put back afterwards, dark and light palettes, and the application delegate slot emptied.

#include "app/Delegate/AppDelegate.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace transport_tests {

inline QPalette paletteOf(const QColor& window, const QColor& text, const QColor& accent) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Highlight, accent);
    return palette;
}

inline const QPalette kDark = paletteOf(QColor(0x30, 0x30, 0x30), Qt::white, QColor(10, 132, 255));
inline const QPalette kLight = paletteOf(QColor(0xf0, 0xf0, 0xf0), Qt::black, QColor(0, 99, 225));

class ButtonsFixture : public ::testing::Test {
protected:
    void TearDown() override {
        clock.settle();
        mbw::setSharedApplicationDelegate(nullptr);
        QApplication::setPalette(original_);
    }

    platform::VirtualClock clock;

private:
    QPalette original_ = QApplication::palette();
};

} // namespace transport_tests
