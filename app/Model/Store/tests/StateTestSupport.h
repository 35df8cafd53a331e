#pragma once
// What the state tests share: stream kinds of their own (one without a transport, one that cannot be copied, one
// that counts its transport commands), the store channel's lines, and scenes built from them.

#include "app/Logging/AppLogging.h"
#include "testing/QtPrinters.h"
#include "app/Model/Store/WorldState.h"

#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "testing/ChannelLogCapture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUuid>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QUuid& id, std::ostream* os) { *os << id.toString().toStdString(); }

namespace state_tests {

// A stream with nothing but the base's fields: no picture, no rate, no transport.
class PlainStream final : public mbw::BaseStreamImpl {
public:
    using BaseStreamImpl::BaseStreamImpl;
    QString serializerTypeName() const override { return QStringLiteral("StateTestPlain"); }
};

// A video stream that counts the transport commands it is given.
class CountingVideoStream final : public mbw::BaseVideoImpl {
public:
    using BaseVideoImpl::BaseVideoImpl;
    QString serializerTypeName() const override { return QStringLiteral("StateTestVideo"); }
    void play() override { ++plays; }
    int plays = 0;
};

// Its tag names no kind, so the factory cannot make it again: every deep copy fails.
class UncopyableStream final : public mbw::BaseStreamImpl {
public:
    using BaseStreamImpl::BaseStreamImpl;
    QString serializerTypeName() const override { return QStringLiteral("StateTestUnregistered"); }
};

inline void registerStateTestStreams() {
    static const bool registered = [] {
        mbw::StreamSerializationFactory::registerType(QStringLiteral("StateTestPlain"),
                                                      [] { return std::make_shared<PlainStream>(mbw::fromJSON); });
        mbw::StreamSerializationFactory::registerType(
            QStringLiteral("StateTestVideo"), [] { return std::make_shared<CountingVideoStream>(mbw::fromJSON); });
        return true;
    }();
    (void)registered;
}

// The store channel's lines, for as long as it lives.
class StoreLog {
public:
    std::vector<std::string> lines() const { return capture_.texts(); }
    std::vector<testing_support::LogLine> levelled() const { return capture_.lines(); }
    int count(const std::string& prefix) const { return capture_.count(prefix, true); }
    std::vector<std::string> startingWith(const std::string& prefix) const { return capture_.startingWith(prefix); }
    // Lines below this level are dropped from now on (the sink sees severe and emergency alike).
    void keepFrom(mbw::LogLevel level) const { mbw::AppLogging::store()->setOutputLevel(level); }
    void clear() { capture_.clear(); }

private:
    testing_support::ChannelLogCapture capture_{{{&mbw::AppLogging::store, &mbw::AppLogging::setStore}}};
};

inline mbw::Scene sceneNamed(const QString& name, std::vector<mbw::StreamRef> streams = {}) {
    mbw::Scene scene(std::move(streams));
    scene.name = name;
    scene.selectedStreamID.reset();
    return scene;
}

inline std::vector<QUuid> idsOf(const mbw::SceneList& list) {
    std::vector<QUuid> ids;
    for (const auto& scene : list.scenes)
        ids.push_back(scene.id());
    return ids;
}

inline std::vector<QUuid> idsOf(const mbw::Scene& scene) {
    std::vector<QUuid> ids;
    for (const auto& stream : scene.streams)
        ids.push_back(stream->id());
    return ids;
}

// A document file's bytes; "<unreadable>" when it cannot be read, so that a missing file never equals an empty one.
inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Writes `bytes` as the whole file; a failure to open or to write all of it fails the test.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace state_tests
