#pragma once
// The base of sound streams (microphones): a volume between 0 and 1 and the label the transport bar shows.

#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"
#include "MBWVideo2/Model/Streams/Transport.h"

namespace mbw {

class BaseAudioImpl : public BaseStreamImpl, public PlayableAudio, public Transportable {
public:
    static const QString& microphoneImageName();

    // Volume 0, empty position label, then the base's defaults.
    explicit BaseAudioImpl(QString name);
    explicit BaseAudioImpl(FromJSONTag);

    double volume() const override { return volume_; }
    // Clamped to 0...1 (NaN gives 0), silently.
    void setVolume(double newVol);

    // ---- Transport: play and pause are offered; every action is ignored.
    std::vector<TransportAction> transportParts() const override;
    QString positionLabel() const override { return positionLabel_; }
    void setPositionLabel(QString label) { positionLabel_ = std::move(label); }
    virtual void play();
    virtual void pause();
    void handleAction(TransportAction action) override;

    // "Stream/Microphone".
    QString defaultImageName() const override;
    // The base's equality and exactly equal volumes: a tolerance would hide a real change from the store.
    bool equalToStream(const BaseStreamImpl& other) const override;
    PrintedFields fieldsToPrint() const override;

    // Adds "volume" (a number, read through setVolume). The position label has no key.
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

private:
    double volume_ = 0.0;
    QString positionLabel_;
};

} // namespace mbw
