/*
 * Turns slider fractions into seek targets, moves the playhead when the player reports a seek
 * done, keeps page indexes inside a document, and hands out one playback state per URL. A drag
 * runs through setSeekPosition(), which stores a pending target that seekCompleted() later moves
 * into the playhead; seekEnded() only drops the seeking flag. The playback fields carry no lock of
 * their own, whereas the URL map is guarded by a mutex.
 */
#include "MBWVideo2/Model/Streams/PlaybackState.h"

#include "MBWVideo2/Buffers/MediaTimeExtensions.h"
#include "MBWVideo2/Logging/V2Logging.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <algorithm>
#include <cmath>

namespace mbw {

using platform::MediaTime;

// ObservableSeekableVideo

std::shared_ptr<ObservableSeekableVideo> ObservableSeekableVideo::create() {
    return std::make_shared<ObservableSeekableVideo>(Passkey{});
}

ObservableSeekableVideo::ObservableSeekableVideo(Passkey) {}

QString ObservableSeekableVideo::hhmmssLabel() const {
    return MediaTimeExtensions::hhmmssLabel(playheadPosition.get()) + QStringLiteral(" / ") +
           MediaTimeExtensions::hhmmssLabel(duration.get());
}

void ObservableSeekableVideo::seekCompleted() {
    // The player reports from its own thread; the fields' observers update views, which live on the main thread.
    // The target reached is the one pending now; the slider may set a newer one before the main queue runs.
    const MediaTime reached = nextSeekPosition.get();
    if (platform::DispatchQueue::isMainThread()) {
        takeOverSeekTarget(reached);
        return;
    }
    platform::DispatchQueue::main()->async(
        [self = shared_from_this(), reached] { self->takeOverSeekTarget(reached); });
}

// `reached` was copied before the hop to the main queue, so it can differ from the target now
// pending. If 10 s was reached while the slider moved on to 20 s, the playhead becomes 10 s and 20
// s stays pending.
void ObservableSeekableVideo::takeOverSeekTarget(const MediaTime& reached) {
    // A completion with no target pending leaves the playhead as it is.
    if (reached == MediaTime::indefinite())
        return;
    playheadPosition.set(reached);
    // A newer target is still to be reached.
    if (nextSeekPosition.get() == reached)
        nextSeekPosition.set(MediaTime::indefinite());
}

double ObservableSeekableVideo::playheadPositionAsNormalized() const {
    const MediaTime playhead = playheadPosition.get();
    if (!playhead.isValid())
        return 0.0;
    const MediaTime length = duration.get();
    if (!length.isValid() || length.value() <= 0)
        V2Logging::video()->emergency("We might have NaN");
    if (length.isPositiveInfinity() || length.isNegativeInfinity())
        V2Logging::video()->emergency("We might have NaN because of infinity");
    return playhead.seconds() / length.seconds();
}

MediaTime ObservableSeekableVideo::positionPercentageToTime(double position) const {
    // NaN is caught first because std::clamp would pass it through.
    const double fraction = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
    const MediaTime length = duration.get();
    // An indefinite or infinite duration has no fraction either: no seek is started to a time the player would
    // refuse.
    if (!length.isNumeric()) {
        V2Logging::video()->severe("Could not set the position using %age time, the duration is invalid, so we "
                                   "cannot work out what a %age means.");
        return MediaTime::indefinite();
    }
    // With a 120 s duration, 0.25 gives 30 s.
    return MediaTime::makeWithSeconds(length.seconds() * fraction, length.timescale());
}

void ObservableSeekableVideo::setSeekPosition(double position) {
    // set() announces even an unchanged value, so without this test observers would hear of a new
    // drag at each slider move.
    if (!isSeeking.get())
        isSeeking.set(true);
    // With a non-numeric duration this stores indefinite, which also drops an earlier pending
    // target.
    nextSeekPosition.set(positionPercentageToTime(position));
}

void ObservableSeekableVideo::seekEnded() {
    if (isSeeking.get())
        isSeeking.set(false);
}

// ObservablePageable

std::int64_t ObservablePageable::effectivePageCount() const {
    // At least 1, so the upper bound in clampedPageIndex() never falls below its lower bound, as
    // std::clamp requires.
    return std::max<std::int64_t>(numberOfPages.get(), 1);
}

std::int64_t ObservablePageable::clampedPageIndex(std::int64_t index) const {
    // With 5 pages, 7 becomes 4 and -1 becomes 0.
    return std::clamp<std::int64_t>(index, 0, effectivePageCount() - 1);
}

QString ObservablePageable::pageLabel() const {
    return QStringLiteral("%1/%2").arg(clampedPageIndex(currentPageNumber.get()) + 1).arg(effectivePageCount());
}

// ObservablesForURLCache

ObservablesForURLCache& ObservablesForURLCache::shared() {
    static ObservablesForURLCache* const instance = new ObservablesForURLCache; // lives as long as the process
    return *instance;
}

std::shared_ptr<ObservableSeekableVideo> ObservablesForURLCache::observableFor(const std::optional<QUrl>& url,
                                                                               bool create) {
    // Held over both lookup and insertion, so two threads asking for a new URL at once get the
    // same object.
    std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(url); found != entries_.end())
        return found->second;
    if (!create)
        return nullptr;
    auto made = ObservableSeekableVideo::create();
    entries_.emplace(url, made);
    return made;
}

std::size_t ObservablesForURLCache::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace mbw
