#include "app/Model/Store/DocumentSourceValues.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/OveltaVidmixStore.h"

#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

#include "Platform/Dispatch/Scheduler.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace mbw {

namespace {

struct Pending {
    std::shared_ptr<BaseVisibleImpl> stream;
    std::shared_ptr<BaseVisibleImpl::SourceRead> read;
};

std::optional<double> rateOf(const BaseVisibleImpl& stream) {
    if (const auto* video = dynamic_cast<const BaseVideoImpl*>(&stream))
        return video->wantedFps();
    return std::nullopt;
}

// How long one turn of the main loop compares streams with what their files gave before it lets the rest wait for
// the next: each takes a copy through the JSON form, a workspace at the bounds holds ten thousand, and a count per
// turn that suits a free machine held the window for most of a second on a busy one.
constexpr platform::Duration kComparingPerTurn = std::chrono::milliseconds(12);

// Counts the calls of stopPending(): a comparing begun before the latest is dropped. Main thread.
std::uint64_t& stops() {
    static std::uint64_t count = 0;
    return count;
}

struct Comparing {
    std::shared_ptr<std::vector<Pending>> pending;
    DocumentSourceValues::Done done;
    std::uint64_t stopsAtStart = 0;
    std::vector<DocumentSourceValues::Changed> changed;

    bool stopped() const { return stopsAtStart != stops(); }
};

// Compares pending[from ...], at least one and then as many as kComparingPerTurn allows (by the default scheduler's
// clock), and queues the rest for the main queue's next turn.
// The reads end together after the last, in the turn that tells `done`: until then a stream used in between (a
// view drawing it) still holds its read, so the store's copies that took no value since are still found by it.
void compareFrom(std::shared_ptr<Comparing> comparing, std::size_t from) {
    if (comparing->stopped())
        return;
    const std::vector<Pending>& pending = *comparing->pending;
    const auto clock = platform::Scheduler::defaultScheduler();
    const platform::Instant until = platform::saturatingAdd(clock->now(), kComparingPerTurn);
    std::size_t to = from;
    while (to < pending.size()) {
        const Pending& one = pending[to++];
        // A copy takes the file's values: the stream (and the store's copies of it) keeps those stored, so that
        // the store sees the change as one. The stored ones are taken first: the stream then still holds the
        // read, which tells the store's copies that set none of its values since.
        const QSizeF storedSize = one.stream->size();
        const std::optional<double> storedFps = rateOf(*one.stream);
        const auto copy = std::static_pointer_cast<BaseVisibleImpl>(one.stream->deepCopy());
        one.read->applyWithoutEnding(*copy);
        const QSizeF size = copy->size();
        const std::optional<double> fps = rateOf(*copy);
        if (size != storedSize || fps != storedFps)
            comparing->changed.push_back({one.stream, size, fps, one.read});
        if (clock->now() >= until)
            break;
    }
    if (to < pending.size()) {
        platform::DispatchQueue::main()->async(
            [comparing = std::move(comparing), to] { compareFrom(comparing, to); });
        return;
    }
    // In a turn of its own: telling thousands of changes is a turn's work by itself.
    platform::DispatchQueue::main()->async([comparing = std::move(comparing)] {
        if (comparing->stopped())
            return;
        for (const Pending& one : *comparing->pending)
            one.read->end();
        if (comparing->done)
            comparing->done(std::move(comparing->changed));
    });
}

} // namespace

std::size_t DocumentSourceValues::readInBackground(const WorldState& state, Done done,
                                                   std::shared_ptr<platform::DispatchQueue> queue) {
    MBW_ASSERT_MAIN_QUEUE();
    auto pending = std::make_shared<std::vector<Pending>>();
    for (const Scene& scene : state.scenes.scenes)
        for (const StreamRef& stream : scene.streams)
            if (auto visible = std::dynamic_pointer_cast<BaseVisibleImpl>(stream))
                if (auto read = visible->awaitSourceValues())
                    pending->push_back({std::move(visible), std::move(read)});
    if (pending->empty())
        return 0;
    if (!queue)
        queue = platform::DispatchQueue::makeSerial("document source values");
    const std::uint64_t stopsAtStart = stops();
    // One task for all: the files are small reads of headers, and one hop back shows them all at once.
    queue->async([pending, done = std::move(done), stopsAtStart]() mutable {
        // A file that many inputs name (a logo in every scene) is read once.
        QHash<QString, BaseVisibleImpl::SourceRead*> read;
        for (const Pending& one : *pending) {
            const QString& key = one.read->key();
            if (auto* earlier = key.isEmpty() ? nullptr : read.value(key)) {
                one.read->takeResultOf(*earlier);
                continue;
            }
            one.read->probe();
            if (!key.isEmpty())
                read.insert(key, one.read.get());
        }
        platform::DispatchQueue::main()->async([pending, done = std::move(done), stopsAtStart]() mutable {
            compareFrom(std::make_shared<Comparing>(Comparing{pending, std::move(done), stopsAtStart, {}}), 0);
        });
    });
    return pending->size();
}

namespace {

// A stream of the store's state to be told what a file gave.
struct Target {
    StreamRef stream;
    const DocumentSourceValues::Changed* values;
    bool rateToo;
};

// The streams of the store's state to tell, found in one pass before any change, as toSharedStore() says. Only
// then does holding the read tell them apart: once the file's values are out, any use of an awaiting stream's
// values (a view drawing it, a state compared) lets go of it, so after a change, streams nobody set a value on
// would look like ones the user had.
std::vector<Target> findTargets(const WorldState& now, const std::vector<DocumentSourceValues::Changed>& changed) {
    using Changed = DocumentSourceValues::Changed;
    // The streams that still hold the read take what the file gave: the stream as loaded, the store's copies of it
    // and copies under ids of their own (a duplicated scene, a copied input), in one pass over the state however
    // many inputs changed. One that let go of it had a value set since (the user's rate, say), which is newer than
    // the file's: it takes only the size, which nobody but the file sets.
    std::vector<Target> targets;
    QHash<const BaseVisibleImpl::SourceRead*, const Changed*> byRead;
    for (const Changed& one : changed) {
        if (one.read)
            byRead.insert(one.read.get(), &one);
        else
            targets.push_back({one.stream, &one, true});
    }
    if (byRead.isEmpty())
        return targets;
    QSet<const Changed*> held;
    for (const Scene& scene : now.scenes.scenes)
        for (const StreamRef& stream : scene.streams) {
            const auto* visible = dynamic_cast<const BaseVisibleImpl*>(stream.get());
            const auto* read = visible ? visible->heldSourceRead() : nullptr;
            if (const Changed* one = read ? byRead.value(read) : nullptr) {
                targets.push_back({stream, one, true});
                if (stream->id() == one->stream->id())
                    held.insert(one);
            }
        }
    for (const Changed* one : std::as_const(byRead))
        if (!held.contains(one))
            targets.push_back({one->stream, one, false});
    return targets;
}

// The inputs told, in one line: a line each for thousands of inputs held the window for a long moment.
void logChanged(const std::vector<Target>& targets) {
    constexpr int kNamed = 20;
    QStringList named;
    int count = 0;
    for (const Target& target : targets) {
        if (target.stream->id() != target.values->stream->id())
            continue;
        if (++count <= kNamed)
            named.append(QStringLiteral("%1 (%2 x %3)")
                             .arg(target.values->stream->name())
                             .arg(target.values->size.width())
                             .arg(target.values->size.height()));
    }
    if (count == 0)
        return;
    if (count > kNamed)
        named.append(QStringLiteral("and %1 more").arg(count - kNamed));
    AppLogging::store()->info("{} changed since {} saved, as {} file gives: {}",
                              count == 1 ? QStringLiteral("An input") : QStringLiteral("%1 inputs").arg(count),
                              count == 1 ? "it was" : "they were", count == 1 ? "its" : "each",
                              named.join(QStringLiteral(", ")));
}

// Tells the shared store of every changed stream in one change: each change is a new state that every view of it
// hears, and a workspace of many scenes can have thousands (a first start after its files were replaced).
void tellSharedStore(const std::vector<DocumentSourceValues::Changed>& changed) {
    const auto store = OveltaVidmixStore::shared();
    if (!store)
        return;
    const WorldState now = store->state();
    const std::vector<Target> targets = findTargets(now, changed);
    logChanged(targets);
    // Each action goes to the scene that holds the stream, with the state's own copy of it, as worldAction(stream)
    // finds them: looked up once here, not in a copy of the state per action.
    QHash<QUuid, std::pair<const Scene*, StreamRef>> owners;
    for (const Scene& scene : now.scenes.scenes)
        for (const StreamRef& stream : scene.streams)
            if (stream && !owners.contains(stream->id()))
                owners.insert(stream->id(), {&scene, stream});
    std::vector<WorldActions> actions;
    actions.reserve(2 * targets.size());
    for (const Target& target : targets) {
        const auto owner = owners.constFind(target.stream->id());
        if (owner == owners.cend())
            continue;
        const auto& [scene, stream] = *owner;
        const bool rateToo = target.rateToo && target.values->fps;
        // A size the stream has already changes no value; each action copies its stream, and the rate's copy
        // follows anyway (most often the rate alone changed: a movie's file gives 29.97 where 30 was stored).
        const auto* visible = dynamic_cast<const BaseVisibleImpl*>(stream.get());
        if (!rateToo || !visible || visible->size() != target.values->size)
            actions.push_back(
                OveltaVidmixStore::worldAction(*scene, stream, StreamActions::SetSize{target.values->size}));
        if (rateToo)
            actions.push_back(
                OveltaVidmixStore::worldAction(*scene, stream, StreamActions::ChangeFPS{*target.values->fps}));
    }
    store->dispatchAll(std::move(actions), ActionSource::here(QStringLiteral("source values read")));
}

} // namespace

void DocumentSourceValues::stopPending() {
    MBW_ASSERT_MAIN_QUEUE();
    ++stops();
}

DocumentSourceValues::Done DocumentSourceValues::toSharedStore() {
    return [](std::vector<Changed> changed) { tellSharedStore(changed); };
}

} // namespace mbw
