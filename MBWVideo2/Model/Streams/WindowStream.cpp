/*
 * Adds a window descriptor and a highlight flag to the base video stream. Comparing, reading and
 * writing each run the base step first and then handle these two fields, so a new stored field
 * belongs in all three. The factory makes the object through the FromJSONTag constructor and then
 * calls readJSON; serializerTypeName must give the same tag that is registered at the end, or the
 * factory finds no maker.
 */
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

namespace mbw {

WindowStream::WindowStream(QString name) : BaseVideoImpl(std::move(name)) {}

WindowStream::WindowStream(QString name, WindowDescriptor descriptor) : WindowStream(std::move(name)) {
    windowDescriptor_ = std::move(descriptor);
}

std::shared_ptr<WindowStream> WindowStream::fromUserChoice(QString name, std::optional<QString> ownerName,
                                                           std::optional<QString> windowName) {
    return std::make_shared<WindowStream>(
        std::move(name), WindowDescriptor::fromUserChoice(std::move(ownerName), std::move(windowName)));
}

WindowStream::WindowStream(FromJSONTag tag) : BaseVideoImpl(tag) {}

QString WindowStream::descriptiveName() const {
    if (const auto friendly = windowDescriptor_.friendlyDescription())
        return name() + QStringLiteral(" - ") + *friendly;
    return name();
}

// Identity is the stream's own id, not its window, so two streams with equal descriptors still
// count as different sources.
SemanticIdentity WindowStream::semanticIdentity() const {
    return SemanticIdentity(id());
}

bool WindowStream::equalToStream(const BaseStreamImpl& other) const {
    if (!BaseVideoImpl::equalToStream(other))
        return false;
    if (this == &other)
        return true;
    // This unchecked cast relies on the base comparison having turned away streams of other
    // classes.
    const auto& o = static_cast<const WindowStream&>(other);
    return windowDescriptor_ == o.windowDescriptor_ && highlightWhenCapturing_ == o.highlightWhenCapturing_;
}

QString WindowStream::serializerTypeName() const {
    return rawValue(StreamTypeMapping::WindowStream);
}

void WindowStream::readJSON(const Json& object) {
    BaseVideoImpl::readJSON(object);
    // A missing or non-object descriptor keeps the current one, whereas an empty object replaces
    // it with the defaults.
    if (const Json* descriptor = json::member(object, "descriptor"); descriptor && descriptor->is_object())
        windowDescriptor_ = WindowDescriptor::fromJSON(*descriptor);
    if (const auto highlight = json::boolean(object, "highlightWhenCapturing"))
        highlightWhenCapturing_ = *highlight;
}

void WindowStream::writeJSON(Json& object) const {
    BaseVideoImpl::writeJSON(object);
    object["descriptor"] = windowDescriptor_.toJSON();
    object["highlightWhenCapturing"] = highlightWhenCapturing_;
}

void registerWindowStreamType() {
    registerStreamType<WindowStream>(StreamTypeMapping::WindowStream);
}

} // namespace mbw
