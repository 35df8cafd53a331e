/*
 * Gives sound streams a volume and a transport that offers play and pause but does nothing when
 * they are used. Values from callers and from JSON both go through setVolume, so the stored volume
 * stays in range. Equality, printing and JSON run the stream base's step first and then add the
 * volume.
 */
#include "MBWVideo2/Model/Streams/BaseAudioImpl.h"

#include "MBWShared2/Utils/Numbers.h"

namespace mbw {

const QString& BaseAudioImpl::microphoneImageName() {
    static const QString name = QStringLiteral("Stream/Microphone");
    return name;
}

BaseAudioImpl::BaseAudioImpl(QString name) : BaseStreamImpl(std::move(name)) {}

BaseAudioImpl::BaseAudioImpl(FromJSONTag tag) : BaseStreamImpl(tag) {}

void BaseAudioImpl::setVolume(double newVol) {
    volume_ = clamped(newVol, 0.0, 1.0);
}

std::vector<TransportAction> BaseAudioImpl::transportParts() const {
    return {TransportAction::play, TransportAction::pause};
}

void BaseAudioImpl::play() {}

void BaseAudioImpl::pause() {}

void BaseAudioImpl::handleAction(TransportAction) {}

QString BaseAudioImpl::defaultImageName() const {
    return microphoneImageName();
}

bool BaseAudioImpl::equalToStream(const BaseStreamImpl& other) const {
    if (!BaseStreamImpl::equalToStream(other))
        return false;
    if (this == &other)
        return true;
    // The cast relies on the base's test, which has already returned false for an object of
    // another class.
    return volume_ == static_cast<const BaseAudioImpl&>(other).volume_;
}

BaseStreamImpl::PrintedFields BaseAudioImpl::fieldsToPrint() const {
    auto fields = BaseStreamImpl::fieldsToPrint();
    fields.emplace_back(QStringLiteral("volume"), printed(volume_));
    return fields;
}

void BaseAudioImpl::readJSON(const Json& object) {
    BaseStreamImpl::readJSON(object);
    // Without a number under this key the volume stays as it was. A stored 1.7 becomes 1.
    if (auto volume = json::number(object, "volume"))
        setVolume(*volume);
}

void BaseAudioImpl::writeJSON(Json& object) const {
    BaseStreamImpl::writeJSON(object);
    object["volume"] = volume_;
}

} // namespace mbw
