// The delegate's menu actions: recording, the scene sets, the storyboard layout, the window menu, and the edit and
// view commands with menu validation. Every action runs on the main thread and does nothing before the main start
// has made what it needs.
#include "app/Delegate/AppDelegate.h"

#include "app/Delegate/StoryboardLayout.h"
#include "app/Logging/AppLogging.h"
#include "app/Model/Store/AnalyticsEvents.h"
#include "app/Model/Store/Debugging/CapturerDebug.h"
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Model/Store/Slices.h"
#include "app/Model/Store/StoreDefaults.h"
#include "app/Views/Helpers/WorldDataView.h"
#include "app/Views/Transport/RecordingNotice.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Utils/MBWError.h"
#include "MBWShared2/Utils/Paths.h"
#include "MBWVideo2/BinPacking/Zudored.h"
#include "MBWVideo2/Buffers/MediaTimeExtensions.h"
#include "MBWVideo2/Writing/VideoWriter.h"
#include "MBWVideo2/Writing/VideoWriterErrors.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/StandardFolders.h"
#include "Platform/Movie/MovieFinishing.h"
#include "Platform/Movie/MovieWriter.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace mbw {

namespace {

// ---- Recording

// What the user reads of a refusal of the file system: why, in words, and what can be done about it (empty when
// nothing can). `otherwise` when the system gave no reason.
struct DiskRefusal {
    QString reason;
    QString remedy;
};
DiskRefusal diskRefusal(int error, const QString& otherwise) {
    switch (error) {
    case ENOSPC:
        return {QStringLiteral("the disk is full"), QStringLiteral("Make room on the disk, then start a new recording.")};
    case EDQUOT:
        return {QStringLiteral("your share of the disk is used up"),
                QStringLiteral("Make room on the disk, then start a new recording.")};
    case EROFS:
        return {QStringLiteral("the disk can only be read"),
                QStringLiteral("Recordings need a disk that can be written to.")};
    case EACCES:
    case EPERM:
        return {QStringLiteral("there is no permission to write in that folder"),
                QStringLiteral("Allow writing in it, then start a new recording.")};
    case 0:
        return {otherwise, {}};
    default:
        return {QString::fromLocal8Bit(std::strerror(error)), {}};
    }
}

QString withRemedy(QString text, const QString& remedy) {
    return remedy.isEmpty() ? text : text + u' ' + remedy;
}

// What the user reads when the movie at `url` cannot start.
QString describeStartFailure(const QUrl& url, const std::exception& failure) {
    const QFileInfo file(url.toLocalFile());
    const QString name = file.fileName();
    const QString folder = QDir::toNativeSeparators(file.absolutePath());
    const auto cannotMake = [&](int error, const std::string& otherwise) {
        const DiskRefusal refusal = diskRefusal(error, QString::fromStdString(otherwise));
        return withRemedy(
            QStringLiteral("The movie “%1” could not be made in the folder “%2”: %3.").arg(name, folder, refusal.reason),
            refusal.remedy);
    };
    if (const auto* writerError = dynamic_cast<const VideoWriterErrors*>(&failure)) {
        switch (writerError->errorCase()) {
        case VideoWriterErrors::Case::moviePathAlreadyExists:
            return QStringLiteral("The file “%1” already exists.").arg(QFileInfo(writerError->path()).fileName());
        case VideoWriterErrors::Case::couldNotStartWriting:
            return cannotMake(writerError->systemError(), writerError->platformError().empty()
                                                              ? std::string("it could not be started")
                                                              : writerError->platformError());
        default:
            // The tracks could not be set up: what the platform said, not the case's name.
            return QStringLiteral("The movie “%1” could not be set up: %2.")
                .arg(name, QString::fromStdString(writerError->platformError().empty() ? writerError->what()
                                                                                       : writerError->platformError()));
        }
    }
    if (const auto* movieError = dynamic_cast<const platform::MovieError*>(&failure);
        movieError && (movieError->kind() == platform::MovieError::Kind::CannotCreateFile ||
                       movieError->kind() == platform::MovieError::Kind::CannotStart))
        return cannotMake(movieError->systemError(), movieError->what());
    if (const auto* fileError = dynamic_cast<const FileSystemError*>(&failure)) {
        // Made before the movie opens: the folder (otherwise the listing, which names its folder itself).
        const MBWError& error = fileError->error();
        if (url.isEmpty() || error.domain() != QLatin1String(MBWError::kPosixDomain))
            return error.localizedDescription();
        const DiskRefusal refusal = diskRefusal(error.code(), error.localizedDescription());
        return withRemedy(QStringLiteral("The folder “%1” could not be made: %2.").arg(folder, refusal.reason),
                          refusal.remedy);
    }
    return QString::fromUtf8(failure.what());
}

// A start that could not open its movie: what went wrong, in the user's words, with the movie it was for. Logged as
// what went wrong.
class StartFailure final : public std::runtime_error {
public:
    StartFailure(const QUrl& url, const std::exception& failure)
        : std::runtime_error(failure.what()), text_(describeStartFailure(url, failure)) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

void presentStartFailure(const std::exception& failure) {
    Alert alert;
    alert.messageText = QStringLiteral("The recording could not be started.");
    const auto* described = dynamic_cast<const StartFailure*>(&failure);
    alert.informativeText = described ? described->text() : describeStartFailure(QUrl(), failure);
    alert.style = AlertStyle::critical;
    AlertPresenter::current()->present(std::move(alert), {});
}

// Below this much of a busy picture's recording that can be finished, the start says how much room the disk has.
constexpr double kLittleRoomSeconds = 15 * 60;

QString aboutHowLong(double seconds) {
    if (seconds < 1)
        return QStringLiteral("less than a second");
    if (seconds < 90)
        return QStringLiteral("about %1 seconds").arg(qlonglong(std::llround(seconds)));
    if (seconds < 90 * 60)
        return QStringLiteral("about %1 minutes").arg(qlonglong(std::llround(seconds / 60)));
    return QStringLiteral("about %1 hours").arg(qlonglong(std::llround(seconds / 3600)));
}

// A start on a disk with little room: up to what size the recording can be finished at the stop (its finished copy
// takes as much room again), beside the record button, for as long as nothing else is told. In bytes, which are
// sure: how fast a movie grows depends on its picture (a still screen takes a tiny part of what a camera's grain
// takes), so the time is only the tooltip's, for a busy picture.
void tellLittleRoom(const RecordingWriter::Room& room, const QUrl& url) {
    const double finishable = room.finishableSeconds();
    if (!(finishable < kLittleRoomSeconds))
        return;
    const QString folder = QDir::toNativeSeparators(QFileInfo(url.toLocalFile()).absolutePath());
    const QString limit = QLocale().formattedDataSize(room.freeBytes / 2);
    RecordingNotices::Notice notice;
    notice.text = QStringLiteral("Little room on the disk: this recording can be finished at the stop while it is "
                                 "under %1.")
                      .arg(limit);
    notice.toolTip =
        QStringLiteral("The folder “%1” has %2 free. A recording is finished at the stop by a copy as large as itself, "
                       "so one larger than %3 is kept in fragments: it plays as it is, and is finished at a later "
                       "start once there is room. A busy picture at this size fills %3 in %4; a still one takes far "
                       "longer.")
            .arg(folder, QLocale().formattedDataSize(room.freeBytes), limit, aboutHowLong(finishable));
    AppLogging::app()->warning("Told during the recording: {}", notice.text.toStdString());
    RecordingNotices::shared()->show(std::move(notice));
}

// The recording's notice, and what it follows, end with the recording.
void endNotices(AppDelegate& delegate) {
    delegate.microphoneListener.reset();
    RecordingNotices::shared()->clear();
}

// A device's name as a notice shows it, at most `longest` long. The name is the device's own text (a headset names
// itself): line breaks and other control characters become spaces, so that the line stays one; explicit direction
// controls (overrides, embeddings, isolates) are dropped, so that the name cannot turn the sentence around it. A long
// name is shortened in the middle, cut between the characters the user sees, never inside one.
QString shownName(const QString& name, qsizetype longest) {
    QString line;
    line.reserve(name.size());
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
            continue;
        line += c.category() == QChar::Other_Control ? QChar(u' ') : c;
    }
    line = line.simplified();
    if (line.size() <= longest)
        return line;
    const qsizetype tail = (longest - 1) * 2 / 5;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line);
    characters.setPosition(longest - 1 - tail);
    const qsizetype headEnd = characters.isAtBoundary() ? characters.position() : characters.toPreviousBoundary();
    characters.setPosition(line.size() - tail);
    const qsizetype tailStart = characters.isAtBoundary() ? characters.position() : characters.toNextBoundary();
    return line.left(std::max<qsizetype>(headEnd, 0)) + QChar(0x2026) + line.mid(std::max(tailStart, headEnd));
}

// On the notice's line: short. In its tooltip: in full, as far as a tooltip can be read.
QString shortName(const QString& name) { return shownName(name, 24); }
QString fullName(const QString& name) { return shownName(name, 256); }

// The controller's movie side: the delegate's renderer as it is when a movie opens or completes (tests give the
// delegate theirs after it is made).
class RendererMovieSide final : public RecordingController::MovieSide {
public:
    explicit RendererMovieSide(AppDelegate& delegate) : delegate_(&delegate) {}

    bool canOpen() const override {
        const AppDelegate* delegate = delegate_;
        return delegate && delegate->offscreenRenderer && delegate->store && delegate->videoSettingsSlice;
    }

    void open(const QUrl& url) override {
        AppDelegate* delegate = delegate_;
        if (!canOpen())
            throw std::runtime_error("nothing renders the program output");
        const auto renderer = delegate->offscreenRenderer;
        const AudioRecordingState audioSettings = recordingSlice(delegate->store)->state();
        const VideoRecordingState videoSettings = delegate->videoSettingsSlice->state();
        // The sessions follow the selected microphone themselves; the recording only takes its buffers, and hears
        // whether they carry sound (from the start: a microphone silent already is told at once).
        if (const auto& sessions = renderer->sessions()) {
            delegate->microphoneListener = sessions->microphoneReports().sink(
                [self = QPointer<AppDelegate>(delegate)](const MicrophoneReport& report) {
                    if (self)
                        self->microphoneReported(report);
                });
            sessions->listenForMicrophoneBuffers();
        }
        // A write that fails while recording stops the recording at once; frames lost are told as they are.
        renderer->recorder()->setFailureHandler(
            [self = QPointer<AppDelegate>(delegate)](const QUrl& movie, const platform::MovieWriterFailure& failure) {
                if (self)
                    self->recordingFailed(movie, failure);
            });
        renderer->recorder()->setMissedFramesHandler(
            [self = QPointer<AppDelegate>(delegate)](const QUrl& movie, const RecordingWriter::FrameCount& count) {
                if (self)
                    self->framesMissed(movie, count);
            });
        try {
            renderer->createWriter(url, audioSettings, videoSettings);
        } catch (const std::exception& failure) {
            if (const auto& sessions = renderer->sessions())
                sessions->stopListeningForMicrophoneBuffers();
            endNotices(*delegate);
            throw StartFailure(url, failure);
        }
        tellLittleRoom(renderer->recorder()->room(), url);
    }

    void finish(std::function<void(std::shared_ptr<VideoWriter>)> completed) override {
        const auto renderer = delegate_ ? delegate_->offscreenRenderer : nullptr;
        const auto movie = renderer ? renderer->writer() : nullptr;
        if (!movie) {
            // Nothing to complete: told all the same, as a completion would be.
            platform::DispatchQueue::main()->async([completed = std::move(completed)] { completed(nullptr); });
            return;
        }
        renderer->finishWriting([completed = std::move(completed), movie] { completed(movie); });
    }

private:
    QPointer<AppDelegate> delegate_;
};

// A movie whose writing failed on the way (a full disk, a lost folder) is no recording: the user is told, as at
// a failed start. True when it was complete.
bool movieWasComplete(const std::shared_ptr<VideoWriter>& movie) {
    if (!movie || movie->status() == platform::MovieWriterStatus::Completed)
        return true;
    const QString name = QFileInfo(movie->url().toLocalFile()).fileName();
    AppLogging::recording()->severe("The movie {} could not be completed (status {})", name,
                                    int(movie->status()));
    Alert alert;
    alert.messageText = QStringLiteral("The recording could not be completed.");
    alert.informativeText = QStringLiteral("Writing the movie “%1” failed; it is damaged or incomplete.").arg(name);
    alert.style = AlertStyle::critical;
    AlertPresenter::current()->present(std::move(alert), {});
    return false;
}

// A movie completed but left in fragments, as a disk without room for its finished copy leaves it: it plays as
// it is, and the next start finishes it. The user is told where it is, once no recording runs.
void tellKeptInFragments(AppDelegate& delegate, const std::shared_ptr<VideoWriter>& movie) {
    if (!movie)
        return;
    const std::string why = movie->finishingError();
    if (why.empty())
        return;
    const QFileInfo file(movie->url().toLocalFile());
    AppLogging::recording()->warning("The movie {} is kept in fragments, to be finished at the next start: {}",
                                     file.filePath().toStdString(), why);
    Alert alert;
    if (file.isFile()) {
        alert.messageText = QStringLiteral("The recording is kept, but it could not be finished.");
        alert.informativeText =
            QStringLiteral("The movie “%1” is in the folder “%2”. It plays as it is; it could not be finished (%3). "
                           "It will be finished at the next start when there is room on the disk.")
                .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath()), QString::fromStdString(why));
    } else {
        // Moved or removed while it was recorded (its folder with it): nothing plays at its name.
        alert.messageText = QStringLiteral("The recording could not be finished.");
        alert.informativeText =
            QStringLiteral("The movie “%1” is no longer in the folder “%2”: it was moved or removed while it was "
                           "recorded (%3).")
                .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath()), QString::fromStdString(why));
    }
    alert.style = AlertStyle::warning;
    delegate.presentWhenNotRecording(std::move(alert));
}

void endSteps(double durationInSeconds) {
    AppLogging::recording()->info("Recording done");
    trackRecordingFinished(durationInSeconds);
}

// ---- Scene sets and edit commands

// The selected scene as the delegate's store has it, with the process's store to send its action to; none before
// the main start or without a selected scene.
struct SceneTarget {
    std::shared_ptr<OveltaVidmixStore> store;
    Scene scene;
};

std::optional<SceneTarget> selectedSceneToActOn(const AppDelegate& delegate) {
    const auto shared = OveltaVidmixStore::shared();
    if (!delegate.store || !shared)
        return std::nullopt;
    auto selected = delegate.store->state().scenes.selectedScene();
    if (!selected)
        return std::nullopt;
    return SceneTarget{shared, std::move(*selected)};
}

// ---- Storyboard layout

storyboard_layout::AttemptPacker& attemptPacker() {
    static storyboard_layout::AttemptPacker packer; // main thread
    return packer;
}

// What the rectangle packer places: a proxy with the cell read when the run started, so that packing reads
// nothing of the main thread's state.
struct PackedProxy {
    std::shared_ptr<LayoutProxy> proxy;
    QSizeF cell;
    QSizeF packingSize() const { return cell; }
    bool operator==(const PackedProxy& other) const { return proxy == other.proxy; }
};

// One layout run, shared by its attempts' completions.
struct LayoutRun {
    explicit LayoutRun(int attempts) : expected(attempts) {}
    const int expected;
    std::mutex mutex;
    int reported = 0;                                                        // guarded by mutex
    std::vector<std::pair<int, std::vector<std::shared_ptr<LayoutProxy>>>> successes; // guarded by mutex
};

int columnCount(double width, double cellWidth) {
    if (!(width > 0) || !(cellWidth > 0) || !std::isfinite(width) || !std::isfinite(cellWidth))
        return 0;
    return std::max(1, int(std::min(std::floor(width / cellWidth), 4096.0)));
}

// ---- Window menu

bool presentationIsVisible() {
    const auto controller = PresentationWindowController::shared();
    return controller && controller->window() && controller->window()->isVisible();
}

// A plain inspection window around `content`: its frame first at `frame`, then at the frame saved under `frameName`
// when there is one. It lives as long as the delegate.
QWidget* makeInspectionWindow(AppDelegate& delegate, QWidget* content, const QRect& frame, const QString& frameName) {
    auto* window = new QWidget(nullptr, Qt::Window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    const QVariant saved = QSettings().value(frameName);
    // A frame saved on a taller screen, or taken as the content before the decorations were known, would reach below
    // the screen: the whole frame is kept within the usable area.
    if (saved.isValid() && restoreSavedFrame(window, saved.toByteArray()))
        keepWithinUsableArea(window);
    else
        placeFrame(window, frameWithinUsableArea(frame));
    QObject::connect(&delegate, &QObject::destroyed, [guarded = QPointer<QWidget>(window)] { delete guarded.data(); });
    return window;
}

void bringForward(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

void dispatchUI(const std::shared_ptr<OveltaVidmixStore>& store, const UIActions& action) {
    if (store)
        store->dispatch(WorldActions::Ui{action});
}

} // namespace

// ---- Recording

QString AppDelegate::recordingsFolder() {
    return platform::StandardFolders::movies() + QStringLiteral("/Ovelta Vidmixer");
}

const std::shared_ptr<RecordingController>& AppDelegate::recordingController() {
    MBW_ASSERT_MAIN_QUEUE();
    if (recording_)
        return recording_;
    recording_ = RecordingController::create(std::make_shared<RendererMovieSide>(*this), [] {
        return QUrl::fromLocalFile(uniquelyNumbered(AppDelegate::recordingsFolder(), QStringLiteral("Recording.mov")));
    });
    RecordingController::Listener listener;
    listener.startFailed = [](const std::exception& failure) { presentStartFailure(failure); };
    listener.completed = [self = QPointer<AppDelegate>(this)](const RecordingController::Movie& movie,
                                                             RecordingController::Ending ending,
                                                             const std::shared_ptr<VideoWriter>& writer) {
        if (self)
            self->movieCompleted(movie, ending, writer);
    };
    // A quit waiting for the movie ends the program now: the next start's recovery tells of it.
    listener.mayQuit = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->replyToApplicationShouldTerminate(true);
    };
    recording_->setListener(std::move(listener));
    return recording_;
}

// The controller's answers: the menu's items, their shortcuts and the record button (which asks the controller
// itself) offer the same in every phase.
bool AppDelegate::canStartRecording() const { return recording_ && recording_->canStart(); }

bool AppDelegate::canStopRecording() const { return recording_ && recording_->canStop(); }

void AppDelegate::startRecording() {
    MBW_ASSERT_MAIN_QUEUE();
    // Nothing is written without a renderer, and a start while the next one waits for a movie to complete adds
    // nothing.
    if (!canStartRecording())
        return;
    endNotices(*this);
    recordingController()->start();
}

void AppDelegate::stopRecording() {
    MBW_ASSERT_MAIN_QUEUE();
    if (!canStopRecording())
        return;
    endNotices(*this);
    recording_->stop();
}

void AppDelegate::movieCompleted(const RecordingController::Movie& movie, RecordingController::Ending ending,
                                 const std::shared_ptr<VideoWriter>& writer) {
    MBW_ASSERT_MAIN_QUEUE();
    using Ending = RecordingController::Ending;
    if (ending == Ending::quit) {
        AppLogging::recording()->info("Recording finished up!");
        return;
    }
    // A failed movie was told of when it failed: its completion only closes what was written.
    const bool completed = ending == Ending::failed || movieWasComplete(writer);
    if (completed && ending == Ending::stopped)
        endSteps((movie.stopTime - movie.startTime).seconds());
    if (quitWaitsForMovies())
        return;
    // A movie that follows holds what is told until it has ended too (the alert must hold neither its start nor
    // the show).
    presentHeldAlerts();
    if (completed && ending != Ending::failed)
        tellKeptInFragments(*this, writer);
}

void AppDelegate::recordingFailed(const QUrl& url, const platform::MovieWriterFailure& failure) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!recording_ || recording_->state.get().phase != RecordingController::Phase::running ||
        recording_->state.get().movie.url != url)
        return;
    const QFileInfo file(url.toLocalFile());
    const QString name = file.fileName();
    const QString folder = QDir::toNativeSeparators(file.absolutePath());
    endNotices(*this);
    // The interface is idle at once, and the alert here says what happened.
    recording_->fail(url, failure.text);
    Alert alert;
    alert.messageText = QStringLiteral("The recording stopped.");
    if (failure.cause == platform::MovieWriterFailure::Cause::Deleted) {
        // Nothing of it is left to keep: the next recording makes the folder anew where it is gone.
        alert.informativeText =
            QFileInfo(file.absolutePath()).isDir()
                ? QStringLiteral("The movie “%1” was deleted from the folder “%2” while it was being recorded, and "
                                 "what it held with it. Start a new recording to record again.")
                      .arg(name, folder)
                : QStringLiteral("The folder “%2” was removed while the movie “%1” was being recorded in it, and the "
                                 "movie with it. Start a new recording to record again: the folder is made anew.")
                      .arg(name, folder);
    } else {
        const DiskRefusal refusal = failure.cause == platform::MovieWriterFailure::Cause::Disk
                                        ? diskRefusal(failure.systemError, QString::fromStdString(failure.text))
                                        : DiskRefusal{QString::fromStdString(failure.text), {}};
        alert.informativeText =
            withRemedy(QStringLiteral("The movie “%1” could not be written in the folder “%2”: %3. What was recorded "
                                      "until then is kept.")
                           .arg(name, folder, refusal.reason),
                       refusal.remedy);
    }
    alert.style = AlertStyle::critical;
    AlertPresenter::current()->present(std::move(alert), {});
    presentHeldAlerts();
}

void AppDelegate::framesMissed(const QUrl& url, const RecordingWriter::FrameCount& count) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!recording_ || recording_->state.get().phase != RecordingController::Phase::running ||
        recording_->state.get().movie.url != url || (count.missed <= 0 && count.repeated <= 0))
        return;
    if (url != toldMovie_) {
        toldMovie_ = url;
        toldMissed_ = toldRepeated_ = 0;
    }
    const QLocale locale;
    const QString expected = locale.toString(qlonglong(count.expected));
    QStringList texts;
    QStringList tips;
    struct Told {
        qlonglong frames;
        QString text;
        QString tip;
    };
    const Told told[] = {
        {qlonglong(count.missed), QStringLiteral("%1 of %2 frames missed: the movie skips there."),
         QStringLiteral("The program output could not give the movie %1 of its %2 frames so far. The recording goes "
                        "on; the movie jumps over the missing frames.")},
        {qlonglong(count.repeated),
         QStringLiteral("%1 of %2 frames repeated a playing movie's picture: it stands still there."),
         QStringLiteral("In %1 of the %2 frames so far a playing movie input showed the picture of the frame before: "
                        "its next picture was not decoded in time. The recording goes on.")},
    };
    for (const Told& one : told) {
        if (one.frames <= 0)
            continue;
        const QString frames = locale.toString(one.frames);
        texts << one.text.arg(frames, expected);
        tips << one.tip.arg(frames, expected);
    }
    RecordingNotices::Notice notice;
    notice.text = texts.join(QLatin1Char(' '));
    notice.toolTip = tips.join(QLatin1Char(' '));
    // A movie that stands still grows its count frame by frame: the log takes the missed frames as they grow and
    // the first repeated one; the stop logs the totals.
    if (count.missed != toldMissed_ || (count.repeated > 0 && toldRepeated_ == 0))
        AppLogging::app()->warning("Told during the recording: {}", notice.text.toStdString());
    toldMissed_ = count.missed;
    toldRepeated_ = count.repeated;
    RecordingNotices::shared()->show(std::move(notice));
}

void AppDelegate::presentWhenNotRecording(Alert alert) {
    MBW_ASSERT_MAIN_QUEUE();
    if (recording_ && recording_->isRecording()) {
        AppLogging::recording()->info("Told once the recording has ended: {}", alert.messageText.toStdString());
        heldAlerts_.push_back(std::move(alert));
        return;
    }
    AlertPresenter::current()->present(std::move(alert), {});
}

void AppDelegate::presentHeldAlerts() {
    MBW_ASSERT_MAIN_QUEUE();
    // In order, each once the one before was answered; a recording started or a quit asked meanwhile holds the rest
    // (a quit for good: the next start's recovery tells of the movies again).
    while (!heldAlerts_.empty() && !(recording_ && recording_->isRecording()) && !terminating_) {
        Alert alert = std::move(heldAlerts_.front());
        heldAlerts_.erase(heldAlerts_.begin());
        AlertPresenter::current()->present(std::move(alert), {});
    }
}

void AppDelegate::microphoneReported(const MicrophoneReport& report) {
    MBW_ASSERT_MAIN_QUEUE();
    const QString name = shortName(report.microphoneName);
    RecordingNotices::Notice notice;
    switch (report.kind) {
    case MicrophoneReport::Kind::soundLost:
        if (report.microphoneName.isEmpty()) {
            // Its device was never found: there is no name to give.
            notice.text = QStringLiteral("The chosen microphone is not connected: the recording goes on without it.");
            notice.toolTip = QStringLiteral("The microphone chosen in the recording settings is not connected. The "
                                            "recording goes on without its sound until it is plugged in.");
            break;
        }
        notice.text = QStringLiteral("No sound from the microphone “%1”: the recording goes on without it.").arg(name);
        notice.toolTip = QStringLiteral("No sound comes from the microphone “%1”. The recording goes on without "
                                        "its sound until it is heard again.")
                             .arg(fullName(report.microphoneName));
        break;
    case MicrophoneReport::Kind::noAudioServer:
        notice.text = QStringLiteral("No audio server runs: the recording has no sound.");
        notice.toolTip = QStringLiteral("No audio server runs, so no microphone can be heard. The recording goes "
                                        "on; its microphone's sound comes in once an audio server starts.");
        break;
    case MicrophoneReport::Kind::muted:
        notice.text = QStringLiteral("The microphone “%1” is muted in the system: the recording has no sound from it.")
                          .arg(name);
        notice.toolTip = QStringLiteral("The microphone “%1” is muted in the system's sound settings (or a mixer), "
                                        "so the recording has silence from it. Unmute it there to be heard again.")
                             .arg(fullName(report.microphoneName));
        break;
    case MicrophoneReport::Kind::audioServerGone:
        notice.text = QStringLiteral("The audio server stopped: the recording goes on without sound.");
        notice.toolTip = QStringLiteral("The audio server stopped, and with it the microphone “%1”. The recording "
                                        "goes on without its sound until the server is back.")
                             .arg(fullName(report.microphoneName));
        break;
    case MicrophoneReport::Kind::soundBack:
        notice.text = QStringLiteral("The microphone “%1” is heard again.").arg(name);
        notice.kind = RecordingNotices::Kind::passing;
        break;
    }
    // In the program's log as told (the recording channel, which has the details, is off unless asked for).
    if (notice.kind == RecordingNotices::Kind::lasting)
        AppLogging::app()->warning("Told during the recording: {}", notice.text.toStdString());
    else
        AppLogging::app()->info("Told during the recording: {}", notice.text.toStdString());
    RecordingNotices::shared()->show(std::move(notice));
}

void AppDelegate::recoverUnfinishedRecordings(std::function<void()> done) {
    MBW_ASSERT_MAIN_QUEUE();
    platform::DispatchQueue::global()->async([self = QPointer<AppDelegate>(this), folder = recordingsFolder(),
                                              done = std::move(done)]() mutable {
        auto recovered = platform::recoverUnfinishedMovies(folder);
        platform::DispatchQueue::main()->async([self, folder, recovered = std::move(recovered),
                                                done = std::move(done)] {
            const auto finally = qScopeGuard([&done] {
                if (done)
                    done();
            });
            // A movie that could not be finished stays as it is and is found again at every start: the user hears
            // of it once, as long as it is not changed.
            const QString toldKey = QStringLiteral("recording/unfinishedMoviesTold");
            const QStringList toldBefore = QSettings().value(toldKey).toStringList();
            QStringList kept;
            QStringList lines;
            for (const auto& movie : recovered) {
                const QFileInfo file(movie.path);
                const QString name = file.fileName();
                if (movie.madeOrdinary) {
                    AppLogging::recording()->info("Finished the recording {} left unfinished", name.toStdString());
                    lines << QStringLiteral("“%1” has been finished; it plays up to where it stopped.").arg(name);
                    continue;
                }
                const QString identity = QStringLiteral("%1|%2|%3")
                                             .arg(name)
                                             .arg(file.size())
                                             .arg(file.lastModified().toSecsSinceEpoch());
                kept << identity;
                if (toldBefore.contains(identity))
                    continue;
                AppLogging::recording()->warning("The recording {} left unfinished is kept as it is: {}",
                                                 name.toStdString(), movie.error);
                lines << QStringLiteral("“%1” is kept as it is (%2).").arg(name, QString::fromStdString(movie.error));
            }
            if (kept != toldBefore)
                QSettings().setValue(toldKey, kept);
            if (lines.isEmpty())
                return;
            // A folder of many leftovers would make an alert taller than the screen, its buttons out of reach: the
            // first few are named, the log file has every one.
            constexpr qsizetype kListed = 5;
            if (lines.size() > kListed) {
                const qsizetype more = lines.size() - kListed;
                lines.erase(lines.begin() + kListed, lines.end());
                lines << QStringLiteral("And %1 more (see the log file).").arg(more);
            }
            // The folder once, above the names.
            lines.prepend(QStringLiteral("In the folder “%1”:").arg(QDir::toNativeSeparators(folder)));
            Alert alert;
            alert.messageText = QStringLiteral("A recording was not finished when the program last stopped.");
            alert.informativeText = lines.join(QLatin1Char('\n'));
            alert.style = AlertStyle::warning;
            // A recording may have started before the movies were finished: not over the show.
            if (self)
                self->presentWhenNotRecording(std::move(alert));
            else
                AlertPresenter::current()->present(std::move(alert), {});
        });
    });
}

// ---- Scene sets

void AppDelegate::deselectAllScenes() {
    if (const auto shared = OveltaVidmixStore::shared())
        shared->dispatch(WorldActions::Scenes{SceneListActions::DeselectAll{}});
}

void AppDelegate::deselectAll() {
    if (const auto target = selectedSceneToActOn(*this))
        target->store->dispatch(
            WorldActions::Scenes{SceneListActions::SceneAction{target->scene, SceneActions::DeselectAll{}}});
}

void AppDelegate::resetScenesToDefaults() {
    if (!sceneListSlice || !videoSettingsSlice)
        return;
    sceneListSlice->dispatch(SceneListActions::ClearAll{}, QStringLiteral("Clear all Scenes"));
    StoreDefaults::newUserDefaults(sceneListSlice, videoSettingsSlice->state().targetFrameSize());
    layoutStoryboard();
}

void AppDelegate::resetToZorvansDefaults() {
    if (sceneListSlice && videoSettingsSlice)
        StoreDefaults::rebuildZorvansDefaultScenes(sceneListSlice, videoSettingsSlice->state().targetFrameSize());
}

void AppDelegate::addAllConnectedScreens() {
    if (sceneListSlice && videoSettingsSlice)
        StoreDefaults::addAllConnectedScreens(sceneListSlice, videoSettingsSlice->state().targetFrameSize());
}

void AppDelegate::resetToClearAllScenes() {
    if (sceneListSlice)
        sceneListSlice->dispatch(SceneListActions::ClearAll{}, QStringLiteral("Clear all Scenes"));
}

// ---- Storyboard layout

LayoutProxy::LayoutProxy(Scene scene, QPointF origin, int attempt)
    : scene(std::move(scene)), origin(origin), attempt(attempt) {}

QSizeF LayoutProxy::cell() {
    return storyboardCell();
}

QString LayoutProxy::description() const {
    return QStringLiteral("LayoutProxy(origin: ") + action_text::point(origin) + QLatin1Char(')');
}

bool LayoutProxy::operator==(const LayoutProxy& other) const {
    return this == &other || scene == other.scene;
}

AppDelegate::AnAttempt AppDelegate::AnAttempt::make(int attemptNumber,
                                                    std::vector<std::shared_ptr<LayoutProxy>> result) {
    const QSizeF cell = LayoutProxy::cell();
    double maxX = 0;
    double maxY = 0;
    for (const auto& proxy : result) {
        maxX = std::max(maxX, proxy->origin.x());
        maxY = std::max(maxY, proxy->origin.y());
    }
    AnAttempt attempt;
    attempt.attemptNumber = attemptNumber;
    attempt.result = std::move(result);
    attempt.rows = std::ceil(maxY / cell.height()) + 1;
    attempt.cols = std::ceil(maxX / cell.width()) + 1;
    return attempt;
}

namespace storyboard_layout {

AttemptPacker zudoredAttemptPacker() {
    return [](AttemptRequest request, std::function<void(AttemptResult)> done) {
        std::vector<PackedProxy> items;
        items.reserve(request.proxies.size());
        for (auto& proxy : request.proxies)
            items.push_back(PackedProxy{std::move(proxy), request.cell});
        Zudored::Packer<PackedProxy>().pack(
            std::move(items), [](PackedProxy& item, QPointF origin) { item.proxy->origin = origin; }, request.area,
            platform::DispatchQueue::global(), [done = std::move(done)](Zudored::Packer<PackedProxy>::Result result) {
                if (!result.isSuccess()) {
                    done(std::nullopt);
                    return;
                }
                std::vector<std::shared_ptr<LayoutProxy>> placed;
                placed.reserve(result.placed.size());
                for (auto& item : result.placed)
                    placed.push_back(std::move(item.proxy));
                done(std::move(placed));
            });
    };
}

void setAttemptPacker(AttemptPacker packer) {
    MBW_ASSERT_MAIN_QUEUE();
    attemptPacker() = std::move(packer);
}

} // namespace storyboard_layout

void AppDelegate::layoutStoryboard() {
    MBW_ASSERT_MAIN_QUEUE();
    if (!store)
        return;
    const std::vector<Scene> scenes = store->state().scenes.scenes;
    const double width = GeneralUIState::shared()->workspaceSize.width();
    const QSizeF cell = LayoutProxy::cell();
    const int attempts = columnCount(width, cell.width());
    if (attempts == 0)
        return;

    const auto packer = attemptPacker() ? attemptPacker() : storyboard_layout::zudoredAttemptPacker();
    const auto run = std::make_shared<LayoutRun>(attempts);
    const QPointer<AppDelegate> self(this);
    for (int k = 1; k <= attempts; ++k) {
        storyboard_layout::AttemptRequest request;
        request.attempt = k;
        for (const Scene& scene : scenes)
            request.proxies.push_back(std::make_shared<LayoutProxy>(scene, scene.offsetOnDesk, k));
        request.cell = cell;
        request.area = QSizeF(k * cell.width(), cell.height() * double(scenes.size() + 1));
        // Every attempt reports, overflowing or not: the choice is made once the last one is in.
        packer(std::move(request), [run, self, k](storyboard_layout::AttemptResult placed) {
            decltype(run->successes) successes;
            {
                std::lock_guard lock(run->mutex);
                if (placed)
                    run->successes.emplace_back(k, std::move(*placed));
                if (++run->reported != run->expected)
                    return;
                successes = std::move(run->successes);
            }
            platform::DispatchQueue::main()->async([self, successes = std::move(successes)]() mutable {
                if (!self)
                    return;
                std::vector<AnAttempt> finished;
                for (auto& [attempt, proxies] : successes)
                    finished.push_back(AnAttempt::make(attempt, std::move(proxies)));
                self->applyBestAttempt(std::move(finished));
            });
        });
    }
}

void AppDelegate::applyBestAttempt(std::vector<AnAttempt> attempts) {
    std::sort(attempts.begin(), attempts.end(),
              [](const AnAttempt& a, const AnAttempt& b) { return a.attemptNumber < b.attemptNumber; });
    auto best = std::find_if(attempts.begin(), attempts.end(), [](const AnAttempt& a) { return a.rows <= a.cols; });
    // A storyboard too narrow for a square-ish block still gets a tidy one: the most columns that fit, scrolled
    // down. Leaving the tiles where they were left them all on one spot at a first start in a narrow window.
    if (best == attempts.end() && !attempts.empty())
        best = std::prev(attempts.end());
    if (best != attempts.end())
        _layoutUsing(best->result);
}

void AppDelegate::_layoutUsing(const std::vector<std::shared_ptr<LayoutProxy>>& packed) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!store)
        return;
    const QSizeF cell = LayoutProxy::cell();
    // The union of the cells with the zero rectangle at the origin.
    double left = 0, top = 0, right = 0, bottom = 0;
    for (const auto& proxy : packed) {
        left = std::min(left, proxy->origin.x());
        top = std::min(top, proxy->origin.y());
        right = std::max(right, proxy->origin.x() + cell.width());
        bottom = std::max(bottom, proxy->origin.y() + cell.height());
    }
    const QPointF half((right - left) * 0.5, (bottom - top) * 0.5);
    const QPointF halfCell(cell.width() * 0.5, cell.height() * 0.5);
    for (const auto& proxy : packed) {
        const QPointF offset = proxy->origin - half + halfCell;
        store->dispatch(WorldActions::Scenes{
            SceneListActions::SceneAction{proxy->scene, SceneActions::SetDeskOffset{offset}}});
    }
}

// ---- Window menu

void AppDelegate::showPresentation() {
    if (!offscreenRenderer)
        return;
    PresentationWindowController::showPresentation(offscreenRenderer->renderingPreview(), sceneListSlice);
    if (const auto controller = PresentationWindowController::shared()) {
        // However the window goes (its close button, the Close item, the strip going with it), the Present button
        // and the saved state follow it.
        const QPointer<AppDelegate> self(this);
        presentationVisibility_ = controller->isVisiblePublisher->sink([self](const bool& visible) {
            if (visible)
                return;
            GeneralUIState::shared()->isPresenting.set(false);
            // Windows closing as the program quits leave the presentation to come back at the next start.
            if (self && !self->terminating_ && self->store && self->store->state().ui.presentationShowing)
                dispatchUI(self->store, UIActions::SetPresentationShowing{false});
        });
    }
    // Shown from the menu too: the Present button lights up with the window.
    if (!GeneralUIState::shared()->isPresenting.get())
        GeneralUIState::shared()->isPresenting.set(true);
    dispatchUI(store, UIActions::SetPresentationShowing{true});
}

void AppDelegate::hidePresentation() {
    if (!PresentationWindowController::shared())
        return;
    PresentationWindowController::hidePresentation();
    dispatchUI(store, UIActions::SetPresentationShowing{false});
}

void AppDelegate::followPresentingFlag() {
    const QPointer<AppDelegate> self(this);
    subscriptions.insert(GeneralUIState::shared()->isPresenting.publisher().sink([self](const bool& presenting) {
        // Never inside the code that changed the flag.
        platform::DispatchQueue::main()->async([self, presenting] {
            if (!self)
                return;
            const bool visible = presentationIsVisible();
            if (presenting && !visible)
                self->showPresentation();
            else if (!presenting && visible)
                self->hidePresentation();
        });
    }));
}

void AppDelegate::showWorkspace() {
    if (!store)
        return;
    WorkspaceController::showWorkspace(store, videoSettingsSlice, undoManager, GeneralUIState::shared(),
                                       capturerFactory);
    if (store->state().scenes.itemsNotLaidOut())
        layoutStoryboard();
}

void AppDelegate::showStoreDataViewWindow() {
    if (!storeDataViewWindow) {
        const auto shared = OveltaVidmixStore::shared();
        if (!shared)
            return;
        QRect frame(0, 0, 300, 480);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // A quarter of the screen wide, as tall as it, against its right edge (panels left free).
            const QRect area = screen->availableGeometry();
            const int width = area.width() / 4;
            frame = QRect(area.x() + area.width() - width, area.y(), width, area.height());
        }
        storeDataViewWindow = makeInspectionWindow(*this, new WorldDataView(shared->worldSlice()), frame,
                                                   QStringLiteral("Ovelta Vidmixer DataMgr"));
    }
    bringForward(storeDataViewWindow);
}

void AppDelegate::toggleDebugMode() {
    dispatchUI(store, UIActions::ToggleDebugMode{});
}

void AppDelegate::showCapturerVisualizer() {
    if (!capVisualizerWindow) {
        if (!capturerFactory)
            return;
        auto* content = new CapturerDebug(ObservableCapturerFactory<WorldState>::create(capturerFactory));
        capVisualizerWindow =
            makeInspectionWindow(*this, content, QRect(0, 0, 700, 400), QStringLiteral("Ovelta Vidmixer Cap"));
    }
    bringForward(capVisualizerWindow);
}

// ---- Edit and view

void AppDelegate::delete_() {
    AppLogging::deleteKey()->debug("AppDelegate: delete:");
    if (store)
        removeSelectedScene(mbw::sceneListSlice(store));
}

void AppDelegate::duplicate() {
    if (const auto target = selectedSceneToActOn(*this))
        target->store->actionHandler()->dispatch(WorldActions::Scenes{SceneListActions::Duplicate{target->scene}},
                                                 QStringLiteral("Duplicate"));
}

namespace {

// Flips one panel flag, one undo step under `undoName`.
template <typename Action>
void flipPanel(const std::shared_ptr<OveltaVidmixStore>& store, bool UIState::*flag, const QString& undoName) {
    if (!store)
        return;
    const auto ui = uiStateSlice(store);
    ui->dispatch(Action{!(ui->state().*flag)}, undoName);
}

} // namespace

void AppDelegate::showHideRecordingSettings() {
    flipPanel<UIActions::SetRecordingSettingsShowing>(store, &UIState::recordPropertiesShowing,
                                                      QStringLiteral("Show/Hide Recording Settings"));
}

void AppDelegate::showHideScenesList() {
    flipPanel<UIActions::SetSceneListShowing>(store, &UIState::scenesListShowing,
                                              QStringLiteral("Show/Hide Scene List"));
}

void AppDelegate::showHideProperties() {
    flipPanel<UIActions::SetPropertiesShowing>(store, &UIState::propertiesShowing,
                                               QStringLiteral("Show/Hide Properties"));
}

void AppDelegate::checkForUpdates() {
    updater->setSendProfile(true);
    updater->setCheckBetaUpdates(true);
    updater->checkForUpdates(true);
}

bool AppDelegate::validateMenuItem(int tag) const {
    const auto shared = OveltaVidmixStore::shared();
    return validateMenuItem(tag, shared ? shared->state().scenes.selectedScene() : std::nullopt);
}

bool AppDelegate::validateMenuItem(int tag, const std::optional<Scene>& selectedScene) const {
    const auto shared = OveltaVidmixStore::shared();
    if (tag >= 181 && tag <= 184)
        return shared && selectedScene && selectedScene->selectedStream();
    if (tag == 110) {
        if (!shared)
            return false;
        if (selectedScene)
            return selectedScene->selectedStreamID.has_value();
    }
    if (tag == 160) {
        const auto workspace = WorkspaceController::shared();
        return workspace && workspace->window() && workspace->window()->isVisible();
    }
    if (tag == 170 || tag == 140)
        return workspaceWindow && workspaceWindow->focusWidget() && selectedScene.has_value();
    return true;
}

} // namespace mbw
