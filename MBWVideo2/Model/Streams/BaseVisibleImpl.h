#pragma once
// The base of every stream with a picture: the source picture's size and backing scale, and the one algorithm
// that sizes and places a picture on the canvas from a ResizeParams request. Abstract: only its subclasses have
// a type tag.

#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace mbw {

class BaseVisibleImpl : public BaseStreamImpl, public virtual StreamVisible {
public:
    static constexpr QSizeF kDefaultSize{1280, 720};

    // Size 1280 x 720, backing scale 1.0, then the base's defaults.
    explicit BaseVisibleImpl(QString name);
    explicit BaseVisibleImpl(FromJSONTag);

    // In the source's own units (a screen's frame in points, beside its backing scale factor). Both run a pending
    // source read first (below), so a size set here is never overwritten by it.
    QSizeF size() const override;
    void setSize(QSizeF size);
    double backingScale() const override { return backingScale_; }
    void setBackingScale(double backingScale) { backingScale_ = backingScale; }

    // What the packer places: the size.
    QSizeF packingSize() const { return size(); }
    // The edge a request with the default position places the stream against: the centre here.
    virtual EdgeBoundPositioner::Edges defaultPosition() const;
    // Nothing reads it.
    virtual QSizeF defaultScale() const;
    // The request with its percentage replaced by 0.3.
    ResizeParams paramsForScaleAndPositionAssumingCamera(const ResizeParams& params) const;

    // Sizing (scaleOnly, scaleAndPosition): one factor on both axes that fits `size` into percentage × canvas.
    // Placing (positionOnly, scaleAndPosition, after sizing): against the request's edge, or defaultPosition()
    // for the default one, inside the padding; offset is the drawn centre as a fraction of the canvas from its
    // centre, y downwards. `none` changes nothing.
    void resetScaleAndPositionUsing(const ResizeParams& params) override;

    // The base's equality and, exactly, equal size and backing scale.
    bool equalToStream(const BaseStreamImpl& other) const override;
    PrintedFields fieldsToPrint() const override;

    // Adds "size" (JSON text in a string) and "backingScale" (a number).
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

    // ---- Values taken from the source file (a picture's size, a movie's tracks). Reading a stream from JSON
    // does not open its file: the stream keeps the values the document stored, and the kind defers the file's
    // read. The JSON form writes the values held and never reads. A pending read runs once, on the first use of
    // a value it may change (size, rate, equality, the page or playback state), on whichever thread comes first;
    // a second thread waits for it. A copy of a stream whose read is done reads nothing again.
    //
    // An owner that wants the files read off its own thread (the start, which shows every scene at once) takes
    // the read with awaitSourceValues(): the stream then keeps its stored values, opening nothing, until the
    // read's result is delivered; copies made meanwhile wait on the same read. The first use after delivery
    // applies it; a value set before that wins, and the stream then takes nothing from the file.
    class SourceRead;
    void readDeferredSourceValues() const;
    bool hasDeferredSourceValues() const { return deferredPending_.load(std::memory_order_acquire); }
    // The pending read, now awaited (null when none is pending, or it is awaited already).
    std::shared_ptr<SourceRead> awaitSourceValues();

    // A copy through the JSON form, waiting on this stream's read or, once it is done, reading nothing.
    std::shared_ptr<BaseStreamImpl> deepCopy() const override;

protected:
    // What a read sets on a stream of the kind: run on the main thread or wherever the read was asked for.
    using SourceApply = std::function<void(BaseVisibleImpl&)>;
    // Reads the file, on any thread, touching no stream; what to set, or nothing to set.
    using SourceProbe = std::function<SourceApply()>;
    // Replaces a pending source read (a new read of the JSON form supersedes the last). The probe gets what it
    // needs by value; its result sets the stream's values through their ordinary setters.
    void deferSourceValues(SourceProbe probe);
    // Before a setter of a file's value: a read still pending runs first, and an awaited one not yet delivered
    // is given up, so that the value set stays.
    void settleSourceValuesBeforeSet();

private:
    // Capture threads read the size while the main thread may take it from the device or the file.
    class GuardedSize {
    public:
        explicit GuardedSize(QSizeF value) : value_(value) {}
        QSizeF load() const {
            std::lock_guard lock(mutex_);
            return value_;
        }
        void store(QSizeF value) {
            std::lock_guard lock(mutex_);
            value_ = value;
        }

    private:
        mutable std::mutex mutex_;
        QSizeF value_;
    };
    GuardedSize size_{kDefaultSize};
    double backingScale_ = 1.0;

    // The deferred read: pending while the flag is set. Recursive: the read itself sets values, whose setters
    // ask for it again.
    mutable std::recursive_mutex deferredMutex_;
    mutable std::shared_ptr<SourceRead> deferred_;
    mutable std::atomic<bool> deferredPending_{false};
};

// One read of a stream's file, shared by the stream and the copies made while it is awaited. The awaiting owner
// runs probe() on a background queue and deliver() on the main thread; the streams apply the result at their next
// use.
class BaseVisibleImpl::SourceRead {
public:
    explicit SourceRead(SourceProbe probe) : probe_(std::move(probe)) {}
    // Reads the file; any thread, once (later calls find nothing to do).
    void probe();
    // Main thread, after probe(): the streams waiting on this read take its result at their next use.
    void deliver();

private:
    friend class BaseVisibleImpl;
    std::mutex mutex_;
    SourceProbe probe_;
    SourceApply probed_;
    SourceApply result_;
    // Set by awaitSourceValues(): no use of a value reads the file, only a delivery settles it.
    bool awaited_ = false;
    std::atomic<bool> delivered_{false};
};

} // namespace mbw
