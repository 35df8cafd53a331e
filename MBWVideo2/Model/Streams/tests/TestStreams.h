#pragma once
// Stream kinds for the tests of the bases: each completes one base with a type tag of its own, registered with the
// stream factory under that tag.

#include "MBWVideo2/Model/Streams/BaseAudioImpl.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

namespace test_streams {

class TestVisibleStream final : public mbw::BaseVisibleImpl {
public:
    using BaseVisibleImpl::BaseVisibleImpl;
    QString serializerTypeName() const override { return QStringLiteral("TestVisibleStream"); }
};

class TestVideoStream : public mbw::BaseVideoImpl {
public:
    using BaseVideoImpl::BaseVideoImpl;
    QString serializerTypeName() const override { return QStringLiteral("TestVideoStream"); }

    int plays = 0;
    int pauses = 0;
    void play() override { ++plays; }
    void pause() override { ++pauses; }
};

// Same fields as TestVideoStream, another class.
class OtherVideoStream final : public mbw::BaseVideoImpl {
public:
    using BaseVideoImpl::BaseVideoImpl;
    QString serializerTypeName() const override { return QStringLiteral("OtherVideoStream"); }
};

class TestAudioStream final : public mbw::BaseAudioImpl {
public:
    using BaseAudioImpl::BaseAudioImpl;
    QString serializerTypeName() const override { return QStringLiteral("TestAudioStream"); }
};

// Registers the test kinds once.
void registerTestStreamTypes();

} // namespace test_streams
