#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace mbw {

namespace {

constexpr std::array<std::pair<StreamTypeMapping, const char*>, 8> kTags{{
    {StreamTypeMapping::StaticImageStream, "StaticImageStream"},
    {StreamTypeMapping::WindowStream, "WindowStream"},
    {StreamTypeMapping::AppStream, "AppStream"},
    {StreamTypeMapping::URLStream, "URLStream"},
    {StreamTypeMapping::AVFScreenStream, "AVFScreenStream"},
    {StreamTypeMapping::AVFVideoCaptureDeviceStream, "AVFVideoCaptureDeviceStream"},
    {StreamTypeMapping::AVFAudioCaptureDeviceStream, "AVFAudioCaptureDeviceStream"},
    {StreamTypeMapping::AVFURLAssetStream, "AVFURLAssetStream"},
}};

struct Registry {
    std::shared_mutex mutex;
    std::map<QString, StreamSerializationFactory::Maker> makers;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

void ensureRegistered() {
    static std::once_flag once;
    std::call_once(once, [] { registerAllStreamTypes(); });
}

} // namespace

QString rawValue(StreamTypeMapping type) {
    for (const auto& [t, tag] : kTags)
        if (t == type)
            return QString::fromLatin1(tag);
    return {};
}

std::optional<StreamTypeMapping> streamTypeMappingFromRawValue(const QString& rawValue) {
    for (const auto& [type, tag] : kTags)
        if (rawValue == QLatin1String(tag))
            return type;
    return std::nullopt;
}

const std::array<StreamTypeMapping, 8>& allStreamTypeMappings() {
    static const std::array<StreamTypeMapping, 8> all = [] {
        std::array<StreamTypeMapping, 8> types{};
        for (std::size_t i = 0; i < kTags.size(); ++i)
            types[i] = kTags[i].first;
        return types;
    }();
    return all;
}

const StreamSerializationFactory& StreamSerializationFactory::shared() {
    static const StreamSerializationFactory factory;
    return factory;
}

std::shared_ptr<PolymorphicSerializable> StreamSerializationFactory::createFromTypeAndJSON(
    const QString& typeName, const Json& jsonDict) const {
    return createStream(typeName, jsonDict);
}

std::shared_ptr<BaseStreamImpl> StreamSerializationFactory::createStream(const QString& typeName,
                                                                         const Json& jsonDict) {
    ensureRegistered();
    Maker maker;
    {
        std::shared_lock lock(registry().mutex);
        const auto it = registry().makers.find(typeName);
        if (it != registry().makers.end())
            maker = it->second;
    }
    if (!maker) {
        V2Logging::capture()->severe("Do not know how to construct a type: {}", typeName);
        return nullptr;
    }
    auto stream = maker();
    if (!stream)
        return nullptr;
    stream->readJSON(jsonDict);
    return stream;
}

void StreamSerializationFactory::registerType(const QString& typeName, Maker maker) {
    std::unique_lock lock(registry().mutex);
    registry().makers[typeName] = std::move(maker);
}

std::vector<QString> StreamSerializationFactory::registeredTypeNames() {
    ensureRegistered();
    std::shared_lock lock(registry().mutex);
    std::vector<QString> names;
    for (const auto& [name, maker] : registry().makers)
        names.push_back(name);
    return names;
}

} // namespace mbw
