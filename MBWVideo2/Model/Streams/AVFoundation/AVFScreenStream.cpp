/*
 * Presents one display as a video stream, keeping the live screen, or the saved identity of one
 * that was not matched, in a single ScreenReference. The two-argument constructor and setScreen
 * fill that reference, readJSON and writeJSON pass it through ScreenTransform, and
 * semanticIdentity and equalToStream work from it. Size and backing scale are taken from the
 * screen only in the two-argument constructor, so replacing the reference later does not touch
 * them.
 */
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"

#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "MBWShared2/Screens/Screens.h"
#include "Platform/WindowServer/ScreenList.h"

namespace mbw {

AVFScreenStream::AVFScreenStream(std::optional<QString> name, std::optional<platform::Screen> screen)
    : BaseVideoImpl(name ? *name : screen ? displayName(*screen) : QStringLiteral("unknown")) {
    // The base initializer has already read the display name from `screen`; after this move the
    // code must go through reference_.screen, as the parameter's value is spent.
    reference_.screen = std::move(screen);
    setWantedFps(kScreenFps);
    if (reference_.screen) {
        setBackingScale(reference_.screen->backingScaleFactor);
        setSize(reference_.screen->frame.size());
    }
}

AVFScreenStream::AVFScreenStream(QString name) : BaseVideoImpl(std::move(name)) {}

AVFScreenStream::AVFScreenStream(FromJSONTag tag) : BaseVideoImpl(tag) {}

std::shared_ptr<AVFScreenStream> AVFScreenStream::ofMainScreen() {
    const platform::ScreenLayout layout = platform::ScreenList::current()->layout();
    std::optional<platform::Screen> main;
    for (const auto& screen : layout.screens)
        if (layout.mainDisplayID && screen.displayID == *layout.mainDisplayID) {
            main = screen;
            break;
        }
    // Because a name is always passed, the constructor's own "unknown" fallback is not reached
    // from here.
    const QString name = main ? main->displayName : QStringLiteral("Unknown");
    return std::make_shared<AVFScreenStream>(name, main);
}

void AVFScreenStream::setScreen(std::optional<platform::Screen> screen) {
    // Both fields are replaced together, so an identity read from a document does not linger
    // beside a newly set display.
    reference_ = ScreenReference{std::move(screen), std::nullopt};
}

SemanticIdentity AVFScreenStream::semanticIdentity() const {
    if (reference_.screen)
        return SemanticIdentity(displayID(*reference_.screen));
    return SemanticIdentity(id());
}

bool AVFScreenStream::equalToStream(const BaseStreamImpl& other) const {
    if (!BaseVideoImpl::equalToStream(other))
        return false;
    if (this == &other)
        return true;
    const auto& o = static_cast<const AVFScreenStream&>(other);
    // Compares display ids, not whole Screen values, so a different frame or scale in the
    // reference does not by itself make two streams unequal.
    const auto displayOf = [](const ScreenReference& reference) -> std::optional<std::uint32_t> {
        if (!reference.screen)
            return std::nullopt;
        return displayID(*reference.screen);
    };
    return displayOf(reference_) == displayOf(o.reference_) && reference_.unmatchedInfo == o.reference_.unmatchedInfo;
}

QString AVFScreenStream::defaultImageName() const {
    return QStringLiteral("Stream/Screen");
}

std::vector<AbstractStreamFactory> AVFScreenStream::creatorFactories() {
    std::vector<AbstractStreamFactory> factories;
    for (const platform::Screen& screen : platform::ScreenList::current()->screens()) {
        const QString title = screen.displayName;
        // The entry captures copies of the title and screen, so it makes a stream of the display
        // as it was when the list was built.
        factories.emplace_back(title, [title, screen]() -> std::shared_ptr<BaseStreamImpl> {
            return std::make_shared<AVFScreenStream>(title, screen);
        });
    }
    return factories;
}

QString AVFScreenStream::serializerTypeName() const {
    return rawValue(StreamTypeMapping::AVFScreenStream);
}

void AVFScreenStream::readJSON(const Json& object) {
    BaseVideoImpl::readJSON(object);
    if (auto reference = ScreenTransform::fromJSON(json::member(object, "screen")))
        reference_ = std::move(*reference);
}

void AVFScreenStream::writeJSON(Json& object) const {
    BaseVideoImpl::writeJSON(object);
    if (auto screen = ScreenTransform::toJSON(reference_))
        object["screen"] = std::move(*screen);
}

void registerAVFScreenStreamType() {
    registerStreamType<AVFScreenStream>(StreamTypeMapping::AVFScreenStream);
}

} // namespace mbw
