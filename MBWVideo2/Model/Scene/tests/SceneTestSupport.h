#pragma once
// Small stream kinds and helpers for the scene tests: each kind completes one stream base with a type tag of its
// own, registered with the stream factory, so scenes can be built, compared, copied and read without devices.

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "testing/QtPrinters.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Scene/SceneList.h"
#include "MBWVideo2/Model/Streams/BaseAudioImpl.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "Platform/WindowServer/FakeScreenList.h"
#include "testing/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QUuid& id, std::ostream* os) { *os << id.toString().toStdString(); }

namespace scene_tests {

class VideoStream : public mbw::BaseVideoImpl {
public:
    using BaseVideoImpl::BaseVideoImpl;
    QString serializerTypeName() const override { return QStringLiteral("SceneTestVideo"); }
};

// A subclass, to show that exact-class lookups do not match it.
class SubVideoStream final : public VideoStream {
public:
    using VideoStream::VideoStream;
    QString serializerTypeName() const override { return QStringLiteral("SceneTestSubVideo"); }
};

class AudioStream final : public mbw::BaseAudioImpl {
public:
    using BaseAudioImpl::BaseAudioImpl;
    QString serializerTypeName() const override { return QStringLiteral("SceneTestAudio"); }
};

// Reading it throws: a kind whose reader fails in a way nobody foresaw.
class ThrowingStream final : public mbw::BaseVideoImpl {
public:
    using BaseVideoImpl::BaseVideoImpl;
    QString serializerTypeName() const override { return QStringLiteral("SceneTestThrowing"); }
    void readJSON(const mbw::Json&) override { throw std::runtime_error("unreadable on purpose"); }
};

// One display, "Panel" (id 5, 1920 x 1080, serial 77, vendor 4, model 9), made the current screen list: the
// documents of every kind hold a screen stream of it.
inline std::shared_ptr<platform::FakeScreenList> installPanelScreen() {
    auto screens = std::make_shared<platform::FakeScreenList>();
    platform::Screen screen;
    screen.displayID = 5;
    screen.frame = QRectF(0, 0, 1920, 1080);
    screen.displayName = QStringLiteral("Panel");
    screen.serialNumber = 77;
    screen.vendorNumber = 4;
    screen.modelNumber = 9;
    screens->setScreens({screen});
    screens->setMainDisplayID(5);
    platform::ScreenList::setCurrent(screens);
    return screens;
}

// A bookmark of `file` as a document stores it (JSON text of a base64 string); absent when none can be made.
inline std::optional<std::string> bookmarkText(const QString& file) {
    const mbw::BookmarkedURL bookmark(QUrl::fromLocalFile(file));
    if (!bookmark.data())
        return std::nullopt;
    return mbw::Json(bookmark.data()->toBase64().toStdString()).dump();
}

inline void registerSceneTestStreams() {
    using mbw::StreamSerializationFactory;
    StreamSerializationFactory::registerType(QStringLiteral("SceneTestVideo"),
                                             [] { return std::make_shared<VideoStream>(mbw::fromJSON); });
    StreamSerializationFactory::registerType(QStringLiteral("SceneTestSubVideo"),
                                             [] { return std::make_shared<SubVideoStream>(mbw::fromJSON); });
    StreamSerializationFactory::registerType(QStringLiteral("SceneTestAudio"),
                                             [] { return std::make_shared<AudioStream>(mbw::fromJSON); });
    StreamSerializationFactory::registerType(QStringLiteral("SceneTestThrowing"),
                                             [] { return std::make_shared<ThrowingStream>(mbw::fromJSON); });
}

inline std::shared_ptr<VideoStream> video(const QString& name) {
    return std::make_shared<VideoStream>(name);
}

// `count` video streams named "s0", "s1", ...
inline std::vector<mbw::StreamRef> videos(int count) {
    std::vector<mbw::StreamRef> list;
    for (int i = 0; i < count; ++i)
        list.push_back(video(QStringLiteral("s%1").arg(i)));
    return list;
}

inline std::vector<QString> namesOf(const std::vector<mbw::StreamRef>& streams) {
    std::vector<QString> names;
    for (const auto& s : streams)
        names.push_back(s->name());
    return names;
}

// Captures what the "state" and "mapping" channels write, and registers the test kinds.
class SceneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        registerSceneTestStreams();
        sink_ = std::make_shared<testing_support::CapturingLogSink>();
        state_ = std::make_shared<mbw::Logger>("state");
        state_->addDestination(sink_);
        mbw::V2Logging::setState(state_);
        mapping_ = std::make_shared<mbw::Logger>("mapping");
        mapping_->addDestination(sink_);
        mbw::V2Logging::setMapping(mapping_);
        capture_ = std::make_shared<mbw::Logger>("capture");
        capture_->addDestination(sink_);
        mbw::V2Logging::setCapture(capture_);
    }
    void TearDown() override {
        mbw::V2Logging::setState(nullptr);
        mbw::V2Logging::setMapping(nullptr);
        mbw::V2Logging::setCapture(nullptr);
    }

    std::vector<std::string> logged() const {
        std::vector<std::string> texts;
        for (const auto& line : sink_->lines())
            texts.push_back(line.text);
        return texts;
    }
    void clearLog() { sink_->clear(); }

private:
    std::shared_ptr<testing_support::CapturingLogSink> sink_;
    std::shared_ptr<mbw::Logger> state_;
    std::shared_ptr<mbw::Logger> mapping_;
    std::shared_ptr<mbw::Logger> capture_;
};

} // namespace scene_tests
