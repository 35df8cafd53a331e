#include "app/Model/Store/DocumentSourceValues.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/OveltaVidmixStore.h"

#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

#include <QHash>
#include <QSet>

#include <algorithm>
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

// Streams compared with what their files gave in one turn of the main loop: each takes a copy through the JSON
// form, and a workspace at the bounds holds ten thousand, which took most of a second in one turn.
constexpr std::size_t kComparedPerTurn = 400;

struct Comparing {
    std::shared_ptr<std::vector<Pending>> pending;
    DocumentSourceValues::Done done;
    std::vector<DocumentSourceValues::Changed> changed;
};

// Compares pending[from ...], up to kComparedPerTurn of them, and queues the rest for the main queue's next turn.
// The reads end together after the last, in the turn that tells `done`: until then a stream used in between (a
// view drawing it) still holds its read, so the store's copies that took no value since are still found by it.
void compareFrom(std::shared_ptr<Comparing> comparing, std::size_t from) {
    const std::vector<Pending>& pending = *comparing->pending;
    const std::size_t to = std::min(pending.size(), from + kComparedPerTurn);
    for (std::size_t index = from; index < to; ++index) {
        const Pending& one = pending[index];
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
    }
    if (to < pending.size()) {
        platform::DispatchQueue::main()->async(
            [comparing = std::move(comparing), to] { compareFrom(comparing, to); });
        return;
    }
    for (const Pending& one : pending)
        one.read->end();
    if (comparing->done)
        comparing->done(std::move(comparing->changed));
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
    // One task for all: the files are small reads of headers, and one hop back shows them all at once.
    queue->async([pending, done = std::move(done)]() mutable {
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
        platform::DispatchQueue::main()->async([pending, done = std::move(done)]() mutable {
            compareFrom(std::make_shared<Comparing>(Comparing{pending, std::move(done), {}}), 0);
        });
    });
    return pending->size();
}

namespace {

// Changed streams told to the store in one turn of the main loop. Each change is a new state that every view of it
// hears, and a workspace of many scenes can have thousands (a first start after its files were replaced): the rest
// follow in later turns, so that the window answers, and a quit is heard, meanwhile.
constexpr std::size_t kChangesPerTurn = 10;

// A stream of the store's state to be told what a file gave.
struct Target {
    StreamRef stream;
    const DocumentSourceValues::Changed* values;
    bool rateToo;
    // Its rate when the targets were found: one changed by a later turn is the user's, and stays.
    std::optional<double> rateThen;
};

struct Telling {
    std::vector<DocumentSourceValues::Changed> changed;
    std::vector<Target> targets;
};

// The streams of the store's state to tell, found in one pass before the first change, as toSharedStore() says.
// Only then does holding the read tell them apart: once the file's values are out, any use of an awaiting stream's
// values (a view drawing it, a state compared) lets go of it, so after a first change, streams nobody set a value
// on would look like ones the user had.
std::vector<Target> findTargets(const OveltaVidmixStore& store,
                                const std::vector<DocumentSourceValues::Changed>& changed) {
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
            targets.push_back({one.stream, &one, true, {}});
    }
    if (!byRead.isEmpty()) {
        const WorldState now = store.state();
        QSet<const Changed*> held;
        for (const Scene& scene : now.scenes.scenes)
            for (const StreamRef& stream : scene.streams) {
                const auto* visible = dynamic_cast<const BaseVisibleImpl*>(stream.get());
                const auto* read = visible ? visible->heldSourceRead() : nullptr;
                if (const Changed* one = read ? byRead.value(read) : nullptr) {
                    targets.push_back({stream, one, true, {}});
                    if (stream->id() == one->stream->id())
                        held.insert(one);
                }
            }
        for (const Changed* one : std::as_const(byRead))
            if (!held.contains(one))
                targets.push_back({one->stream, one, false, {}});
    }
    // Read once all are found: reading a value lets go of the read.
    for (Target& target : targets)
        if (const auto* visible = dynamic_cast<const BaseVisibleImpl*>(target.stream.get()))
            target.rateThen = rateOf(*visible);
    return targets;
}

// Tells the shared store of targets[from ...], up to kChangesPerTurn of them, and queues the rest for the main
// queue's next turn.
void tellSharedStore(std::shared_ptr<Telling> telling, std::size_t from) {
    const auto store = OveltaVidmixStore::shared();
    if (!store)
        return;
    if (from == 0)
        telling->targets = findTargets(*store, telling->changed);
    const std::vector<Target>& targets = telling->targets;
    const std::size_t to = std::min(targets.size(), from + kChangesPerTurn);
    // A rate set between the turns is the user's.
    std::optional<WorldState> now;
    for (std::size_t index = from; index < to; ++index) {
        const Target& target = targets[index];
        // Told as it reaches the store: a line each for thousands of inputs, written in the one turn that finds
        // them, held the window for a long moment.
        if (target.stream->id() == target.values->stream->id())
            AppLogging::store()->info("{} changed since it was saved: its file gives {} x {}",
                                      target.values->stream->name(), target.values->size.width(),
                                      target.values->size.height());
        bool rateToo = target.rateToo && target.values->fps;
        if (rateToo && from > 0) {
            if (!now)
                now = store->state();
            const auto current = std::dynamic_pointer_cast<BaseVisibleImpl>(now->latestOf(*target.stream));
            rateToo = current && rateOf(*current) == target.rateThen;
        }
        if (auto action = store->worldAction(target.stream, StreamActions::SetSize{target.values->size}))
            store->dispatch(*action, ActionSource::here(QStringLiteral("source values read")));
        if (rateToo)
            if (auto action = store->worldAction(target.stream, StreamActions::ChangeFPS{*target.values->fps}))
                store->dispatch(*action, ActionSource::here(QStringLiteral("source values read")));
    }
    if (to < targets.size())
        platform::DispatchQueue::main()->async([telling = std::move(telling), to] { tellSharedStore(telling, to); });
}

} // namespace

DocumentSourceValues::Done DocumentSourceValues::toSharedStore() {
    return [](std::vector<Changed> changed) {
        tellSharedStore(std::make_shared<Telling>(Telling{std::move(changed), {}}), 0);
    };
}

} // namespace mbw
