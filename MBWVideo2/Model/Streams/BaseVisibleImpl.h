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
    // the read with awaitSourceValues(): the stream, and every copy made of it meanwhile, then keeps its stored
    // values and opens nothing. The owner reads on its own queue and applies the result to a stream of its choice
    // (a copy it then hands to its store as a change); the awaiting streams keep their stored values, so that a
    // state holding them still differs from one holding the changed copy.
    class SourceRead;
    void readDeferredSourceValues() const;
    bool hasDeferredSourceValues() const { return deferredPending_.load(std::memory_order_acquire); }
    // The pending read, now awaited (null when none is pending, or it is awaited already).
    std::shared_ptr<SourceRead> awaitSourceValues();
    // The read this stream still holds, when it holds one (a copy made while it was awaited holds it until its
    // first use after the read was applied, or until a set value gives it up): such a copy kept its stored values,
    // and the owner hands it the result too. Only compared, never used.
    const SourceRead* heldSourceRead() const;

    // A copy through the JSON form, awaiting this stream's read with it or, once its read is done, reading nothing.
    std::shared_ptr<BaseStreamImpl> deepCopy() const override;

protected:
    // What a read sets on a stream of the kind: run on the main thread or wherever the read was asked for.
    using SourceApply = std::function<void(BaseVisibleImpl&)>;
    // Reads the file, on any thread, touching no stream; what to set, or nothing to set.
    using SourceProbe = std::function<SourceApply()>;
    // Replaces a pending source read (a new read of the JSON form supersedes the last). The probe gets what it
    // needs by value; its result sets the stream's values through their ordinary setters. Reads of one key (the
    // kind, the file and what else the probe takes) give the same result, so an owner reads the file once.
    void deferSourceValues(SourceProbe probe, QString key = {});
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
// runs probe() on a background queue and applyTo() on the main thread.
class BaseVisibleImpl::SourceRead {
public:
    SourceRead(SourceProbe probe, QString key) : probe_(std::move(probe)), key_(std::move(key)) {}
    // Empty when the kind gave none.
    const QString& key() const { return key_; }
    // Reads the file; any thread, once (later calls find nothing to do).
    void probe();
    // In place of probe(), for a read of the same key: takes what `other` read (after its probe()).
    void takeResultOf(SourceRead& other);
    // Main thread, after probe(): sets what the file gave on `stream` (a stream of the kind read), and ends the
    // read: the streams that awaited it keep their values and read nothing.
    void applyTo(BaseVisibleImpl& stream);
    // applyTo() in two steps, for an owner that applies many reads over several turns and ends them together: until
    // end(), the streams that await the read still hold it (a use of their values lets go of nothing).
    void applyWithoutEnding(BaseVisibleImpl& stream);
    void end() { finished_.store(true, std::memory_order_release); }

private:
    friend class BaseVisibleImpl;
    std::mutex mutex_;
    SourceProbe probe_;
    const QString key_;
    SourceApply probed_;
    // Set by awaitSourceValues(): no use of a value reads the file.
    bool awaited_ = false;
    std::atomic<bool> finished_{false};
};

} // namespace mbw
