#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include <map>
#include <mutex>
#include <utility>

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

using Makers = std::map<QString, StreamSerializationFactory::Maker>;

// The registered makers, as an immutable table replaced whole on every registration. A reader holds the table it
// looked at, so a table goes with the last reader or registration to let go of it, on whatever thread that is;
// and the registry itself is never destroyed, so a pool worker still reading a document while the process exits
// finds it intact.
class Registry {
public:
    std::shared_ptr<const Makers> current() const {
        std::lock_guard lock(mutex_);
        return makers_;
    }

    void set(const QString& typeName, StreamSerializationFactory::Maker maker) {
        std::shared_ptr<const Makers> old;
        std::unique_lock lock(mutex_);
        auto next = std::make_shared<Makers>(*makers_);
        (*next)[typeName] = std::move(maker);
        old = std::exchange(makers_, std::move(next));
        // The old table goes outside the lock: its makers may hold anything.
        lock.unlock();
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Makers> makers_ = std::make_shared<const Makers>();
};

Registry& registry() {
    static Registry* const instance = new Registry; // lives as long as the process
    return *instance;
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
    // Never destroyed either: readers on pool workers may outlive static teardown.
    static const StreamSerializationFactory* const factory = new StreamSerializationFactory;
    return *factory;
}

std::shared_ptr<PolymorphicSerializable> StreamSerializationFactory::createFromTypeAndJSON(
    const QString& typeName, const Json& jsonDict) const {
    return createStream(typeName, jsonDict);
}

std::shared_ptr<BaseStreamImpl> StreamSerializationFactory::createStream(const QString& typeName,
                                                                         const Json& jsonDict) {
    ensureRegistered();
    const std::shared_ptr<const Makers> makers = registry().current();
    const auto it = makers->find(typeName);
    const Maker* maker = it != makers->end() && it->second ? &it->second : nullptr;
    if (!maker) {
        V2Logging::capture()->severe("Do not know how to construct a type: {}", typeName);
        return nullptr;
    }
    auto stream = (*maker)();
    if (!stream)
        return nullptr;
    stream->readJSON(jsonDict);
    return stream;
}

void StreamSerializationFactory::registerType(const QString& typeName, Maker maker) {
    registry().set(typeName, std::move(maker));
}

std::vector<QString> StreamSerializationFactory::registeredTypeNames() {
    ensureRegistered();
    std::vector<QString> names;
    for (const auto& [name, maker] : *registry().current())
        names.push_back(name);
    return names;
}

} // namespace mbw
