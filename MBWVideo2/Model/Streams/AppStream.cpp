#include "MBWVideo2/Model/Streams/AppStream.h"

#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

namespace mbw {

AppStream::AppStream(QString name) : WindowStream(std::move(name)), appDescription_(ApplicationDescription::empty()) {}

AppStream::AppStream(QString name, ApplicationDescription appDescription, WindowDescriptor windowDescription)
    : WindowStream(std::move(name), std::move(windowDescription)), appDescription_(std::move(appDescription)) {}

AppStream::AppStream(FromJSONTag tag) : WindowStream(tag), appDescription_(ApplicationDescription::empty()) {}

SemanticIdentity AppStream::semanticIdentity() const {
    return SemanticIdentity(appDescription_);
}

bool AppStream::equalToStream(const BaseStreamImpl& other) const {
    if (!WindowStream::equalToStream(other))
        return false;
    if (this == &other)
        return true;
    const auto& o = static_cast<const AppStream&>(other);
    return appDescription_ == o.appDescription_ && openWhenStartingStream_ == o.openWhenStartingStream_ &&
           closeWhenLeavingStream_ == o.closeWhenLeavingStream_;
}

QString AppStream::serializerTypeName() const {
    return rawValue(StreamTypeMapping::AppStream);
}

void AppStream::readJSON(const Json& object) {
    WindowStream::readJSON(object);
    if (const Json* app = json::member(object, "app"))
        if (auto description = ApplicationDescription::objectForMapping(*app))
            appDescription_ = std::move(*description);
    if (const auto open = json::boolean(object, "openOnStart"))
        openWhenStartingStream_ = *open;
    if (const auto close = json::boolean(object, "closeOnLeave"))
        closeWhenLeavingStream_ = *close;
}

void AppStream::writeJSON(Json& object) const {
    WindowStream::writeJSON(object);
    object["app"] = appDescription_.toJSON();
    object["openOnStart"] = openWhenStartingStream_;
    object["closeOnLeave"] = closeWhenLeavingStream_;
}

URLStream::URLStream(QString name) : AppStream(std::move(name)) {}

URLStream::URLStream(QString name, ApplicationDescription appDescription, WindowDescriptor windowDescription)
    : AppStream(std::move(name), std::move(appDescription), std::move(windowDescription)) {}

URLStream::URLStream(FromJSONTag tag) : AppStream(tag) {}

QString URLStream::serializerTypeName() const {
    return rawValue(StreamTypeMapping::URLStream);
}

void registerAppStreamType() {
    registerStreamType<AppStream>(StreamTypeMapping::AppStream);
}

void registerURLStreamType() {
    registerStreamType<URLStream>(StreamTypeMapping::URLStream);
}

} // namespace mbw
