// The system display source on the test services' X server: the menu offers its display, and the entry makes a
// stream of it as the platform lists it.
#include "MBWVideo2/Model/Factories/ObservableStreamFactories.h"

#include "MBWVideo2/Model/Factories/tests/FactoryStandIns.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"

#include "Platform/WindowServer/ScreenList.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace mbw;

TEST(SystemScreensX11, TheMenuOffersEveryAttachedDisplayAndMakesItsStream) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs DISPLAY with an X server";
    platform::ScreenList::setCurrent(nullptr);
    auto screens = std::make_shared<SystemScreenSource>();
    const std::vector<platform::Screen> attached = platform::ScreenList::current()->screens();
    ASSERT_FALSE(attached.empty());
    EXPECT_EQ(screens->screens(), attached);

    auto menu = ObservableStreamFactories::make(
        {std::make_shared<factory_test::StubCameraSource>(), screens, std::make_shared<factory_test::StubOpenPanel>()});
    const StreamFactoryList list = menu->allFactories();
    ASSERT_GE(list.size(), attached.size());
    for (std::size_t i = 0; i < attached.size(); ++i) {
        const auto entry = std::dynamic_pointer_cast<ScreenStreamFactory>(list[list.size() - attached.size() + i]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->displayID(), attached[i].displayID);
        EXPECT_NE(entry->displayID(), 0u) << "a RandR output stands behind the X display";
        const auto stream = std::dynamic_pointer_cast<AVFScreenStream>(entry->create());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->screen(), attached[i]);
        EXPECT_EQ(stream->size(), QSizeF(QGuiApplication::screens().at(qsizetype(i))->geometry().size()));
    }
}
