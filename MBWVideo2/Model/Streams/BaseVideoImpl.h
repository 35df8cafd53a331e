#pragma once
// The base of moving-picture streams (screens, cameras, windows, applications, web pages, movie files): the frame
// rate the stream asks its capturer for, whether a movie starts by itself, and a default transport.

#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"
#include "MBWVideo2/Model/Streams/Transport.h"

namespace mbw {

class BaseVideoImpl : public BaseVisibleImpl, public virtual PlayableVideo, public Transportable {
public:
    static constexpr double kDefaultFps = 30.0;
    static constexpr double kMaximumFps = 240.0;

    // wantedFps 30, autoPlay false, then the visible base's defaults.
    explicit BaseVideoImpl(QString name);
    // As above, then setWantedFps(wantedFps), so the rate is checked. The concrete kinds do not offer it.
    BaseVideoImpl(QString name, double wantedFps);
    explicit BaseVideoImpl(FromJSONTag);

    // Both run a pending source read first (see BaseVisibleImpl).
    double wantedFps() const override;
    // NaN gives 30 (emergency line on the video channel); below 0 or above 240 is clamped into 0...240 (info line).
    void setWantedFps(double newFPS);
    bool autoPlay() const { return autoPlay_; }
    void setAutoPlay(bool autoPlay) { autoPlay_ = autoPlay; }
    // Seconds per frame; 0 while the rate is 0. Nothing reads it.
    double frameDuration() const;

    // ---- Transport: beginning and end are offered and ignored; play and pause reach play() and pause().
    virtual void play();
    virtual void pause();
    std::vector<TransportAction> transportParts() const override;
    QString positionLabel() const override;
    void handleAction(TransportAction action) override;

    // The visible base's equality and, exactly, equal wantedFps and autoPlay.
    bool equalToStream(const BaseStreamImpl& other) const override;
    PrintedFields fieldsToPrint() const override;

    // Adds "wantedFps" (a number, read through setWantedFps) and "autoPlay" (a JSON boolean).
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

private:
    // Capture threads read the rate while the main thread may take it from the device.
    std::atomic<double> wantedFps_{kDefaultFps};
    bool autoPlay_ = false;
};

} // namespace mbw
