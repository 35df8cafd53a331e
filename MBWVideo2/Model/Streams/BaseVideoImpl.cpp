/*
 * Keeps the frame rate and the automatic start flag of video streams and passes play and pause
 * actions to overridable functions. The rate can still be waiting in a source read held by the
 * visible base, so the getters run that read first and the setter settles it before storing.
 * Equality and printing load the rate directly because their base calls come first and have
 * already run such a read.
 */
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include "MBWShared2/Utils/Numbers.h"

#include <cmath>

namespace mbw {

BaseVideoImpl::BaseVideoImpl(QString name) : BaseVisibleImpl(std::move(name)) {}

BaseVideoImpl::BaseVideoImpl(QString name, double wantedFps) : BaseVideoImpl(std::move(name)) {
    setWantedFps(wantedFps);
}

BaseVideoImpl::BaseVideoImpl(FromJSONTag tag) : BaseVisibleImpl(tag) {}

double BaseVideoImpl::wantedFps() const {
    readDeferredSourceValues();
    return wantedFps_.load();
}

void BaseVideoImpl::setWantedFps(double newFPS) {
    // Without this, a read still pending could run later and put the source's rate over the one
    // set here.
    settleSourceValuesBeforeSet();
    // NaN compares false with both limits, so the range test below would not notice it.
    if (std::isnan(newFPS)) {
        V2Logging::video()->emergency("Setting newFPS to 30 rather than NaN");
        wantedFps_ = kDefaultFps;
        return;
    }
    if (newFPS < 0 || newFPS > kMaximumFps)
        V2Logging::video()->info("Clamping new FPS to a sensible value");
    // A rate of 500 is stored as 240 and -5 as 0.
    wantedFps_ = clamped(newFPS, 0.0, kMaximumFps);
}

double BaseVideoImpl::frameDuration() const {
    readDeferredSourceValues();
    const double fps = wantedFps_.load();
    // Zero is an allowed rate, so the division is guarded. A rate of 25 gives 0.04 seconds.
    return fps > 0 ? 1.0 / fps : 0.0;
}

void BaseVideoImpl::play() {}

void BaseVideoImpl::pause() {}

std::vector<TransportAction> BaseVideoImpl::transportParts() const {
    return {TransportAction::beginning, TransportAction::end};
}

QString BaseVideoImpl::positionLabel() const {
    return {};
}

void BaseVideoImpl::handleAction(TransportAction action) {
    switch (action) {
    case TransportAction::play:
        play();
        break;
    case TransportAction::pause:
        pause();
        break;
    case TransportAction::previous:
    case TransportAction::next:
    case TransportAction::beginning:
    case TransportAction::end:
        break;
    }
}

bool BaseVideoImpl::equalToStream(const BaseStreamImpl& other) const {
    if (!BaseVisibleImpl::equalToStream(other))
        return false;
    if (this == &other)
        return true;
    const auto& o = static_cast<const BaseVideoImpl&>(other);
    return wantedFps_.load() == o.wantedFps_.load() && autoPlay_ == o.autoPlay_;
}

BaseStreamImpl::PrintedFields BaseVideoImpl::fieldsToPrint() const {
    auto fields = BaseVisibleImpl::fieldsToPrint();
    fields.emplace_back(QStringLiteral("fps"), printed(wantedFps_.load()));
    fields.emplace_back(QStringLiteral("autoPlay"), printed(autoPlay_));
    return fields;
}

void BaseVideoImpl::readJSON(const Json& object) {
    // The base runs a read left from an earlier form before it takes new keys, so that read cannot
    // overwrite the rate read below.
    BaseVisibleImpl::readJSON(object);
    // Through the setter: a document is outside data, and a rate out of range would reach the capturers.
    if (auto fps = json::number(object, "wantedFps"))
        setWantedFps(*fps);
    if (auto autoPlay = json::boolean(object, "autoPlay"))
        autoPlay_ = *autoPlay;
}

void BaseVideoImpl::writeJSON(Json& object) const {
    BaseVisibleImpl::writeJSON(object);
    // Loaded directly and not through wantedFps(), so that writing does not start a source read.
    object["wantedFps"] = wantedFps_.load();
    object["autoPlay"] = autoPlay_;
}

} // namespace mbw
