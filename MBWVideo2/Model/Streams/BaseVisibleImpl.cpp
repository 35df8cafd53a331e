/*
 * Keeps the size and backing scale of visible streams and lets source values arrive after
 * construction. A deferred probe is run by the first getter or setter that needs it, unless an
 * owner claims it through awaitSourceValues; getters then return the stored values until that read
 * is finished. A setter drops a claimed read, so a late result does not replace a newer value
 * through the getters. The pending flag lets readers skip the mutex, and where both locks are
 * held, the stream's is taken before the read's.
 */
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"

#include "MBWShared2/Geometry/GeometryUtils.h"

#include <cmath>

namespace mbw {

BaseVisibleImpl::BaseVisibleImpl(QString name) : BaseStreamImpl(std::move(name)) {}

BaseVisibleImpl::BaseVisibleImpl(FromJSONTag tag) : BaseStreamImpl(tag) {}

QSizeF BaseVisibleImpl::size() const {
    readDeferredSourceValues();
    return size_.load();
}

void BaseVisibleImpl::setSize(QSizeF size) {
    settleSourceValuesBeforeSet();
    size_.store(size);
}

void BaseVisibleImpl::deferSourceValues(SourceProbe probe, QString key) {
    std::lock_guard lock(deferredMutex_);
    // A null probe clears whatever was pending.
    deferred_ = probe ? std::make_shared<SourceRead>(std::move(probe), std::move(key)) : nullptr;
    // The flag follows the pointer, and its release store pairs with the acquire load in
    // readDeferredSourceValues.
    deferredPending_.store(bool(deferred_), std::memory_order_release);
}

void BaseVisibleImpl::readDeferredSourceValues() const {
    // The common case takes no lock. A thread that sees false after a read also sees the values
    // that read stored.
    if (!deferredPending_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(deferredMutex_);
    // Empty while the read runs on this thread: its own setters come back here.
    if (!deferred_)
        return;
    const std::shared_ptr<SourceRead> read = deferred_;
    SourceApply apply;
    SourceProbe probe;
    {
        std::lock_guard readLock(read->mutex_);
        // A claimed read is not run here, so a getter does not wait for its owner. If it is
        // finished, both function objects stay empty and the steps below only clear the pointer
        // and the flag.
        if (read->awaited_) {
            // The stored values stand; once the owner has applied the read elsewhere, nothing is left to do.
            if (!read->finished_.load(std::memory_order_acquire))
                return;
        } else {
            // Moving the probe out under the read's lock means it runs once, even if
            // SourceRead::probe() is called at the same time.
            probe = std::move(read->probe_);
            read->probe_ = nullptr;
        }
    }
    // Emptied before the probe and its result run, so setters called by the result find nothing
    // pending and do not start the read again. The flag stays true meanwhile, which makes other
    // threads wait at the mutex instead of returning old values.
    deferred_ = nullptr;
    if (probe)
        apply = probe();
    if (apply)
        apply(const_cast<BaseVisibleImpl&>(*this));
    deferredPending_.store(false, std::memory_order_release);
}

std::shared_ptr<BaseVisibleImpl::SourceRead> BaseVisibleImpl::awaitSourceValues() {
    std::lock_guard lock(deferredMutex_);
    if (!deferred_)
        return nullptr;
    std::lock_guard readLock(deferred_->mutex_);
    // A read can be claimed once; later callers get null until another read is deferred.
    if (deferred_->awaited_)
        return nullptr;
    deferred_->awaited_ = true;
    return deferred_;
}

const BaseVisibleImpl::SourceRead* BaseVisibleImpl::heldSourceRead() const {
    std::lock_guard lock(deferredMutex_);
    // The pointer carries no ownership: the read lives only as long as a shared_ptr holds it.
    return deferred_.get();
}

void BaseVisibleImpl::settleSourceValuesBeforeSet() {
    // An unclaimed read is run now, so its values land before the caller's new value and not over
    // it.
    readDeferredSourceValues();
    std::lock_guard lock(deferredMutex_);
    // Still there: awaited and not applied. What is set now is newer than the file's value to come.
    if (deferred_) {
        deferred_ = nullptr;
        deferredPending_.store(false, std::memory_order_release);
    }
}

std::shared_ptr<BaseStreamImpl> BaseVisibleImpl::deepCopy() const {
    // The JSON form carries the values held at this moment, since writing does not run a pending
    // read.
    std::shared_ptr<BaseStreamImpl> copy = BaseStreamImpl::deepCopy();
    // The base checked the copy's class.
    auto& visible = static_cast<BaseVisibleImpl&>(*copy);
    std::shared_ptr<SourceRead> read;
    {
        std::lock_guard lock(deferredMutex_);
        read = deferred_;
    }
    bool awaited = false;
    if (read) {
        std::lock_guard readLock(read->mutex_);
        awaited = read->awaited_;
    }
    // With nothing pending here, a read the copy set up for itself while being built from JSON is
    // dropped, so the source is not asked again. With a claimed read, the copy shares the same
    // object in place of its own.
    if (!read) {
        // Done: the file's values came with the JSON form.
        visible.deferSourceValues(nullptr);
    } else if (awaited) {
        std::lock_guard lock(visible.deferredMutex_);
        // Sharing alone does not deliver the values: a getter that finds the read finished just
        // lets go of it. The result reaches the copy through applyTo or applyWithoutEnding called
        // on the copy.
        visible.deferred_ = read;
        visible.deferredPending_.store(true, std::memory_order_release);
    }
    // A read pending here and not awaited: the copy has its own, from its JSON form.
    return copy;
}

void BaseVisibleImpl::SourceRead::probe() {
    SourceProbe probe;
    {
        std::lock_guard lock(mutex_);
        // The probe is taken out under the lock but run outside it, so getters checking the claim
        // are not held up by the source. A second call finds no probe and leaves the stored result
        // alone.
        probe = std::move(probe_);
        probe_ = nullptr;
    }
    if (!probe)
        return;
    SourceApply result = probe();
    std::lock_guard lock(mutex_);
    probed_ = std::move(result);
}

void BaseVisibleImpl::SourceRead::takeResultOf(SourceRead& other) {
    // Taking from itself would discard a probe that has not run yet.
    if (&other == this)
        return;
    SourceApply result;
    {
        // The two locks are held one after the other, never together, so two reads taking from
        // each other cannot deadlock.
        std::lock_guard lock(other.mutex_);
        result = other.probed_;
    }
    std::lock_guard lock(mutex_);
    // Its own probe is dropped so that it cannot run later and replace the result taken over.
    probe_ = nullptr;
    probed_ = std::move(result);
}

void BaseVisibleImpl::SourceRead::applyTo(BaseVisibleImpl& stream) {
    end();
    applyWithoutEnding(stream);
}

void BaseVisibleImpl::SourceRead::applyWithoutEnding(BaseVisibleImpl& stream) {
    SourceApply apply;
    {
        std::lock_guard lock(mutex_);
        // Copied and not moved, so one result can be applied to several streams, such as an
        // original and the deep copies sharing its read.
        apply = probed_;
    }
    // The stream's own setters let go of this read first (when it shares it), then set what the file gave.
    if (apply)
        apply(stream);
    // With an empty result no setter has run, and this call is then what lets go of a finished
    // read.
    stream.readDeferredSourceValues();
}

EdgeBoundPositioner::Edges BaseVisibleImpl::defaultPosition() const {
    return EdgeBoundPositioner::Edges::center;
}

QSizeF BaseVisibleImpl::defaultScale() const {
    return QSizeF(1, 1);
}

ResizeParams BaseVisibleImpl::paramsForScaleAndPositionAssumingCamera(const ResizeParams& params) const {
    ResizeParams camera = params;
    // Only the share of the canvas changes, in a copy; action, padding and position stay as the
    // caller gave them.
    camera.percentage = 0.3;
    return camera;
}

void BaseVisibleImpl::resetScaleAndPositionUsing(const ResizeParams& params) {
    if (params.action == ResizeAction::none)
        return;
    // The steps below load the size directly, so a pending read has to run first.
    readDeferredSourceValues();
    const double cw = params.canvasSize.width();
    const double ch = params.canvasSize.height();
    if (params.action == ResizeAction::scaleOnly || params.action == ResizeAction::scaleAndPosition) {
        // The picture is fitted into a share of the canvas: 0.5 of 1920 by 1080 gives a box of 960
        // by 540.
        const QSizeF box(cw * params.percentage, ch * params.percentage);
        const double s = GeometryUtils::scaleNeededToFitSource(size_.load(), box);
        setScale(QSizeF(s, s));
    }
    if (params.action == ResizeAction::positionOnly || params.action == ResizeAction::scaleAndPosition) {
        const auto edge = params.newPosition == EdgeBoundPositioner::Edges::defaultEdge ? defaultPosition()
                                                                                          : params.newPosition;
        const EdgeBoundPositioner positioner(params.padding, edge);
        const QSizeF source = size_.load();
        // Scaling comes before positioning because the drawn size uses the scale just set; the
        // other order would place the picture by its old size.
        const QSizeF drawn(source.width() * scale().width(), source.height() * scale().height());
        const QPointF origin = positioner.originFor(drawn, params.canvasSize);
        const double cx = origin.x() + drawn.width() / 2;
        const double cy = origin.y() + drawn.height() / 2;
        // The offset is the distance of the picture's centre from the canvas centre, as a fraction
        // of the canvas, with the vertical axis flipped. On a canvas of 1000 by 500, a centre at
        // (750, 125) gives (0.25, 0.25).
        setOffset(QSizeF(cx / cw - 0.5, (ch - cy) / ch - 0.5));
    }
}

bool BaseVisibleImpl::equalToStream(const BaseStreamImpl& other) const {
    if (!BaseStreamImpl::equalToStream(other))
        return false;
    if (this == &other)
        return true;
    const auto& o = static_cast<const BaseVisibleImpl&>(other);
    // Both sides run their pending reads first, otherwise a stream that has its source's size
    // would differ from a twin that has not asked yet.
    readDeferredSourceValues();
    o.readDeferredSourceValues();
    return size_.load().width() == o.size_.load().width() && size_.load().height() == o.size_.load().height() &&
           backingScale_ == o.backingScale_;
}

BaseStreamImpl::PrintedFields BaseVisibleImpl::fieldsToPrint() const {
    auto fields = BaseStreamImpl::fieldsToPrint();
    fields.emplace_back(QStringLiteral("bs"), printed(backingScale_));
    // Going through size() runs a pending read, so printing can reach the source where writing
    // does not.
    fields.emplace_back(QStringLiteral("size"), printed(size()));
    return fields;
}

void BaseVisibleImpl::readJSON(const Json& object) {
    // A read still pending from an earlier form comes first, as it would have then.
    readDeferredSourceValues();
    BaseStreamImpl::readJSON(object);
    // Stored directly and not through setSize, which would let go of a claimed read that is still
    // to be applied.
    if (auto size = MBWCodableTransform<QSizeF>::fromJSON(json::member(object, "size")))
        size_.store(*size);
    if (auto backingScale = json::number(object, "backingScale"))
        backingScale_ = *backingScale;
}

void BaseVisibleImpl::writeJSON(Json& object) const {
    // The values held: writing reads no file.
    BaseStreamImpl::writeJSON(object);
    if (auto size = MBWCodableTransform<QSizeF>::toJSON(size_.load()))
        object["size"] = std::move(*size);
    // A JSON number cannot hold a non-finite value; the key is then left out and reads back as 1.0.
    if (std::isfinite(backingScale_))
        object["backingScale"] = backingScale_;
}

} // namespace mbw
