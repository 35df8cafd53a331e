#pragma once
// The one type-name registry of the stream JSON form: the eight stream type tags, and the factory that makes a
// stream from a tag and its JSON object (reading "inputs", and every deep copy).
//
// Each concrete kind registers its tag in its own .cpp with a registration function, e.g.
//
//   void registerWindowStreamType() { registerStreamType<WindowStream>(StreamTypeMapping::WindowStream); }
//
// and registerAllStreamTypes() (StreamTypeRegistration.cpp) calls every such function. The factory calls it once,
// before its first use, from whichever thread comes first; so nothing depends on the order in which static objects
// of the library are initialised, or on the linker keeping a file that nothing else refers to.

#include "MBWVideo2/Model/Serialization/Polymorphic.h"
#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

enum class StreamTypeMapping {
    StaticImageStream = 0,
    WindowStream = 1,
    AppStream = 2,
    URLStream = 3,
    AVFScreenStream = 4,
    AVFVideoCaptureDeviceStream = 5,
    AVFAudioCaptureDeviceStream = 6,
    AVFURLAssetStream = 7,
};
// The tag: the case name, which is the class name.
QString rawValue(StreamTypeMapping type);
// Exact and case-sensitive; no value for any other text.
std::optional<StreamTypeMapping> streamTypeMappingFromRawValue(const QString& rawValue);
const std::array<StreamTypeMapping, 8>& allStreamTypeMappings();

// Filled in by the stream kinds; called once by the factory.
void registerAllStreamTypes();

class StreamSerializationFactory final : public PolymorphicSerializationFactory {
public:
    // Makes a stream ready to be read: the kind's FromJSONTag constructor.
    using Maker = std::function<std::shared_ptr<BaseStreamImpl>()>;

    static const StreamSerializationFactory& shared();

    // A new stream of the class the tag names, with its JSON read from `jsonDict`; null, with a severe line on the
    // capture channel, for a tag no kind registered.
    std::shared_ptr<PolymorphicSerializable> createFromTypeAndJSON(const QString& typeName,
                                                                   const Json& jsonDict) const override;
    // The same, typed.
    static std::shared_ptr<BaseStreamImpl> createStream(const QString& typeName, const Json& jsonDict);

    // Registers (or replaces) the maker of a tag. Any thread.
    static void registerType(const QString& typeName, Maker maker);
    // Tags registered so far (after registerAllStreamTypes() has run).
    static std::vector<QString> registeredTypeNames();
};

template <typename T>
    requires std::derived_from<T, BaseStreamImpl>
void registerStreamType(StreamTypeMapping type) {
    StreamSerializationFactory::registerType(rawValue(type), [] { return std::make_shared<T>(fromJSON); });
}

} // namespace mbw
