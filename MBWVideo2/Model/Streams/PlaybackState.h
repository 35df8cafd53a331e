#pragma once
// The observable playback state of a movie file and the page state of a still picture or document, kept outside
// the stream objects so that views, stream actions and capturers share one state per source.
//
//   auto state = ObservablesForURLCache::shared().observableFor(url);   // one per file, for the process's life
//   state->setSeekPosition(0.5);                                          // the slider, on the main thread
//   state->seekCompleted();                                               // the player, from its own thread
//
// Every field is a Published value: writing it announces the change on objectWillChange() and then publishes it,
// also when the value does not change. Views and stream actions write on the main thread; the movie capturer
// writes the playhead from the main queue too. seekCompleted() may be called from any thread: its change is made
// on the main queue, so observers of the fields always run on the main thread.

#include "Platform/Media/MediaTime.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

class ObservableSeekableVideo final : public platform::ObservableObject,
                                      public std::enable_shared_from_this<ObservableSeekableVideo> {
    struct Passkey {};

public:
    // Always owned by a shared_ptr: seekCompleted() keeps the object alive until the main queue has run it.
    static std::shared_ptr<ObservableSeekableVideo> create();
    explicit ObservableSeekableVideo(Passkey);

    // The position last reported by the player or reached by a seek; zero at first.
    platform::Published<platform::MediaTime> playheadPosition{*this, platform::MediaTime::zero()};
    // The movie's duration, written by the movie stream when it reads the file; zero at first.
    platform::Published<platform::MediaTime> duration{*this, platform::MediaTime::zero()};
    // Whether the movie is to play.
    platform::Published<bool> isPlaying{*this, false};
    // True while the user drags the position slider.
    platform::Published<bool> isSeeking{*this, false};
    // The seek target not yet reached; indefinite when none is pending.
    platform::Published<platform::MediaTime> nextSeekPosition{*this, platform::MediaTime::indefinite()};

    // "<playhead> / <duration>", each as MediaTimeExtensions::hhmmssLabel gives it.
    QString hhmmssLabel() const;

    // The player finished a seek: the target pending at the call becomes the playhead, and is cleared unless a
    // newer one has been set since. Any thread: off the main thread the change is queued to the main queue, and
    // observers see it there.
    void seekCompleted();

    // The playhead as a fraction of the duration, not clamped: NaN while the duration is zero. A duration that
    // is zero, negative, invalid or infinite is logged on every read.
    double playheadPositionAsNormalized() const;

    // The time at `position` (clamped to 0...1, NaN as 0) of the duration, in the duration's timescale.
    // Indefinite, with a severe log line, when the duration is not a number of seconds: no seek starts then.
    platform::MediaTime positionPercentageToTime(double position) const;

    // The slider moved to `position`: seeking starts (once) and the target follows the slider.
    void setSeekPosition(double position);

    // The drag ended: seeking stops; a pending target stays.
    void seekEnded();

private:
    void takeOverSeekTarget(const platform::MediaTime& reached);
};

// The page state of a still picture (one page) or a document (many).
//
// numberOfPages is the page COUNT, as the capturer learns it from the document; 0 means not known yet and counts
// as one page. The page index is always held within 0 ... count-1, and the label reads "<index+1>/<count>", so
// the stepping, the label and the capturer agree on the last page.
class ObservablePageable final : public platform::ObservableObject {
public:
    ObservablePageable() = default;

    // Zero-based index of the page shown.
    platform::Published<std::int64_t> currentPageNumber{*this, 0};
    // How many pages the source has; 0 until the capturer has read it.
    platform::Published<std::int64_t> numberOfPages{*this, 0};

    // The count the clamp and the label use: numberOfPages, at least 1.
    std::int64_t effectivePageCount() const;
    // `index` held within 0 ... effectivePageCount()-1.
    std::int64_t clampedPageIndex(std::int64_t index) const;
    // "<index+1>/<count>" of the clamped index and the effective count: "1/1" for a single picture.
    QString pageLabel() const;
};

// One ObservableSeekableVideo per movie file for the life of the process, keyed by the file's URL; an absent URL
// is a key of its own. Entries are never removed. Safe from any thread.
class ObservablesForURLCache {
public:
    static ObservablesForURLCache& shared();

    // The object stored under `url`; when there is none, a new one stored first when `create` is true, else
    // null.
    std::shared_ptr<ObservableSeekableVideo> observableFor(const std::optional<QUrl>& url, bool create);

    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::map<std::optional<QUrl>, std::shared_ptr<ObservableSeekableVideo>> entries_;
};

} // namespace mbw
