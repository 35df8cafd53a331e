#pragma once
// "settings.json": the workspace document, the users' data. It lives in the application's data folder
// ($XDG_DATA_HOME or ~/.local/share, then the display name); it is written atomically (a failed write leaves the
// previous document as it was) and read as UTF-8 with or without a byte-order mark.
//
//   auto [state, warnings, parsed] = WorldDocument::read(bytes);   // bytes in, state and warnings out
//   std::optional<QByteArray> text = WorldDocument::write(state);  // state in, bytes out
//
//   auto loaded = WorldDocument::load();        // at start-up, once (or loadInBackground, below)
//   if (loaded.movedAsideTo) tell the user once where the unreadable document now is
//   if (loaded.keptOriginalAt) tell the user once what was not read and where the original is
//   if (!loaded.autosaveAllowed()) keep the store from saving this run
//   WorldDocumentOnDisk onDisk = loaded.onDisk;  // then, for each save, on one thread at a time:
//   WorldSaveResult saved = WorldDocument::save(state, onDisk);
//   if (saved.keptAt) tell the user where the document another program had put there is now
//
// A document that exists is never overwritten unless it was read whole: one that is not a JSON object is first
// moved aside to a name with a time stamp beside it; one that was read with anything left out or replaced (a kind of
// input this version does not know, a value of the wrong type or out of range) is copied beside it first; one that
// cannot be read at all (permissions, a folder, a FIFO) is left alone and saving stays off for the run; and one that
// another program put there after the start's read or the last save is copied beside it before a save replaces it.
// A save is atomic and durable: a new file in the folder, flushed to the disk, renamed over the document, and the
// folder flushed, so that neither a kill nor a power cut leaves less than the previous document or the new one.
// No state between calls but what the caller keeps in a WorldDocumentOnDisk; load() on any one thread (the program's
// start runs it on a thread of its own, so that the window answers and a quit is heard while a large document is
// read), save() on any one thread at a time.

#include "app/Model/Store/WorldState.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

struct WorldDocumentReadResult {
    WorldState state;
    // What was left out or ignored, one text each.
    ReadWarnings warnings;
    // False when the bytes are not a JSON object (the state is then the default state).
    bool parsed = false;
    // Why a JSON object was not read at all: more than the workspace can open (the state is the default state).
    std::optional<QString> refused;
};

// The document a save last found or left at the path, or that the start read there: a later save that finds another
// file there (another program wrote it, or a user put a copy back) keeps that one beside before it replaces it.
struct WorldDocumentOnDisk {
    // False: nothing is known, and the document there is replaced unchecked (WorldState::saveToAppStorage).
    bool known = false;
    // False when there was no document (a first run, or one moved aside).
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    // Its bytes: a file rewritten with the same bytes (a sync client, a backup put back unchanged) is no other
    // document.
    QByteArray bytes;
};

struct WorldSaveResult {
    bool saved = false;
    // Why not, for the user.
    QString error;
    // A document another program had put at the path, kept here before the save replaced it.
    std::optional<QString> keptAt;
};

enum class WorldLoadOutcome {
    // The document was read (perhaps with warnings).
    loaded,
    // There is no document: a first run.
    firstRun,
    // The document was not a JSON object; it now lies at movedAsideTo and a save may write a new one.
    movedAside,
    // The document exists but cannot be read (or could not be moved aside): it is left alone, saving stays off.
    unreadable,
};

struct WorldLoadResult {
    WorldLoadOutcome outcome = WorldLoadOutcome::firstRun;
    // Present only when loaded.
    std::optional<WorldState> state;
    // The full path of "settings.json".
    QString path;
    // Where a document that could not be read as JSON now lies.
    std::optional<QString> movedAsideTo;
    // Why reading failed, for the user (movedAside and unreadable).
    QString error;
    ReadWarnings warnings;
    // Loaded, but saving would not write back all it holds: the document as it was is kept here, beside it.
    std::optional<QString> keptOriginalAt;
    // Loaded, not whole, and no copy could be kept: saving stays off, so that it is not overwritten.
    QString keepError;
    // What the path holds now, for the saves that follow.
    WorldDocumentOnDisk onDisk;

    bool autosaveAllowed() const { return outcome != WorldLoadOutcome::unreadable && keepError.isEmpty(); }
};

// A load under way, which a quit stops. Once stop() has returned the load writes nothing more beside the document
// (no copy kept, nothing moved aside; a write under way is waited for) and hands over nothing: what is left of it
// only reads, and the process may end without waiting for it.
class WorldLoadStop {
public:
    // From any thread; a stop after the hand-over changes nothing.
    void stop();
    bool stopped() const;
    // Runs `write` unless stopped: false when stopped. A stop waits for a write under way.
    bool unlessStopped(const std::function<void()>& write);
    // The result is the taker's from now on: false when stopped first.
    bool handOver();

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    bool handedOver_ = false;
};

class WorldDocument {
public:
    WorldDocument() = delete;

    static constexpr const char* kFileName = "settings.json";

    // Bounds that keep the start within seconds; a document beyond them is refused, left as it is, and not saved
    // over. Each is far beyond any workspace a person builds (a hundred scenes of eight inputs take about 400 KB).
    static constexpr qint64 kLargestDocument = qint64(16) << 20;
    // Every scene is a tile on the storyboard.
    static constexpr std::size_t kMostScenes = 1000;
    // Inputs of all scenes together: each is an object of its own, read, checked and written back at every save, so
    // their number, not the file's size, sets the time a start takes.
    static constexpr std::size_t kMostInputs = 10000;
    // A longer name of a scene or an input is cut to this many characters when read (a copy of the document as it
    // was is kept): a name is laid out whole wherever it is shown.
    static constexpr qsizetype kLongestName = 1000;
    // The folder name when no display name is known.
    static constexpr const char* kDefaultApplicationName = "Ovelta Vidmix";

    // ---- Bytes.
    static WorldDocumentReadResult read(QByteArrayView bytes);
    // Pretty-printed UTF-8; absent when no text can be made (a number that JSON cannot hold).
    static std::optional<QByteArray> write(const WorldState& state);

    // ---- The file. The data folder of the application (not created here) and the document's path in it.
    static QString folder();
    static QString path();

    // Also removes what a save cut short by a kill left in the folder. With `stop`, a stop before it finished gives
    // an unreadable outcome that says so, and leaves the folder as a stop found it.
    static WorldLoadResult load(WorldLoadStop* stop = nullptr);
    // load() on a thread of its own (a dedicated queue: under a test's VirtualClock, a manual queue it drains);
    // `done` gets the result on the main queue unless the load is stopped first.
    static std::shared_ptr<WorldLoadStop> loadInBackground(std::function<void(WorldLoadResult)> done);
    // Whether a load was stopped before it handed over its result: its thread may still be reading, and the process
    // ends without the libraries' ends at exit, which would go from under it.
    static bool loadsStoppedUnfinished();
    // Creates the folder when needed and replaces the document atomically and durably, keeping beside it first a
    // document at the path that `onDisk` does not know (when it knows anything), and updates `onDisk`. Not saved,
    // with `error` set, on failure (also when no text can be made); the previous document is then untouched.
    static WorldSaveResult save(const WorldState& state, WorldDocumentOnDisk& onDisk);
    // The same, replacing whatever document is there unchecked. False with `error` set on failure.
    static bool save(const WorldState& state, QString* error = nullptr);

    // The prefix of the new file a save writes before it takes the document's place.
    static constexpr const char* kSavingPrefix = ".settings.json.saving-";

private:
    // For a loaded document that was not read whole (warnings, or a state whose text would not hold all of it):
    // a copy of `bytes` beside it, or keepError.
    // False when `stop` stopped the load first.
    static bool keepOriginalIfChanged(WorldLoadResult& result, const QByteArray& bytes, const Json& tree,
                                      WorldLoadStop* stop);
    // read(), also giving the JSON object read (when one was) in `tree`.
    static WorldDocumentReadResult read(QByteArrayView bytes, Json* tree);
};

} // namespace mbw
