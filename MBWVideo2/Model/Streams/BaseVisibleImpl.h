#pragma once
// The base of every stream with a picture: the source picture's size and backing scale, and the one algorithm
// that sizes and places a picture on the canvas from a ResizeParams request. Abstract: only its subclasses have
// a type tag.

#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"

#include <atomic>
#include <functional>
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
    // does not open its file: the kind defers that read, and it runs once, on the first use of any value of the
    // stream that it may change (size, rate, equality, the JSON form, the page or playback state), on whichever
    // thread comes first; a second thread waits for it. An owner that wants the files read off its own thread
    // calls this from a background queue. Nothing happens when no read is pending.
    void readDeferredSourceValues() const;
    bool hasDeferredSourceValues() const { return deferredPending_.load(std::memory_order_acquire); }

protected:
    // Replaces a pending source read (a new read of the JSON form supersedes the last). The work sets the
    // stream's values through its ordinary setters.
    void deferSourceValues(std::function<void()> read);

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
    mutable std::function<void()> deferred_;
    mutable std::atomic<bool> deferredPending_{false};
};

} // namespace mbw
