#pragma once
// What the record and preview button tests share: a virtual clock for the throttled elapsed time, the
// application's palette put back afterwards, and the application delegate slot emptied.

#include "app/Delegate/AppDelegate.h"
#include "app/Views/Helpers/tests/AppearanceFixture.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace transport_tests {

using view_tests::kDark;
using view_tests::kLight;
using view_tests::solidColour;

class ButtonsFixture : public view_tests::ApplicationAppearance {
protected:
    void TearDown() override {
        clock.settle();
        mbw::setSharedApplicationDelegate(nullptr);
        ApplicationAppearance::TearDown();
    }

    platform::VirtualClock clock;
};

} // namespace transport_tests
