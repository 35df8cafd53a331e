// The helper tool's service hosted over a temporary root, on a private system-like bus carrying the shipped bus
// policy, asking a scripted polkit authority.
#include "MBWAudioHelperTool/HelperTool/HelperTool.h"

#include "HelperCommon/Authorization/Common.h"
#include "HelperCommon/Authorization/HelperToolProtocol.h"
#include "MBWAudioHelperTool/HelperTool/CaptureSinkSnippets.h"
#include "MBWAudioHelperTool/HelperTool/SnippetFiles.h"
#include "MBWAudioHelperTool/HelperTool/tests/PolicyFile.h"
#include "MBWAudioHelperTool/HelperTool/tests/PrivateSystemBus.h"
#include "MBWAudioHelperTool/HelperTool/tests/ScriptedAuthority.h"
#include "testing/FolderContents.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::ScriptedAuthority;
using Answer = ScriptedAuthority::Answer;

const QString kPulseTarget = "/etc/pulse/default.pa.d/mbw-audio-capture.pa";
const QString kPipeWireTarget = "/etc/pipewire/pipewire-pulse.conf.d/mbw-audio-capture.conf";

using testing_support::readFile;
using testing_support::writeFile;

// Everything under a folder: each entry with what it is and holds (links by where they point, not followed).
std::map<QString, QByteArray> snapshot(const QString& folder) {
    std::map<QString, QByteArray> entries;
    for (const QString& path : testing_support::everythingUnder(folder)) {
        const QFileInfo info(path);
        if (info.isSymLink())
            entries[path] = "link to " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            entries[path] = "folder";
        else
            entries[path] = readFile(path);
    }
    return entries;
}

// Waits, running the event loop, until the call is answered.
QDBusMessage callAndWait(const QDBusConnection& client, const QDBusMessage& call) {
    QDBusPendingCallWatcher watcher(client.asyncCall(call, mbw::kAuthorizationPromptTimeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return watcher.reply();
}

QDBusMessage helperCall(const char* method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(mbw::kHelperToolServiceName, mbw::kHelperToolObjectPath,
                                                       mbw::kHelperToolInterface, method);
    call.setArguments(arguments);
    return call;
}

class HelperToolBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(bus_.start(&error)) << error.toStdString();
        authority_ = std::make_unique<ScriptedAuthority>();
        ASSERT_TRUE(authority_->attach(connection("authority")));
        // The package's folder, as the build made it.
        for (const char* name : {mbw::kPulseAudioSnippetName, mbw::kPipeWirePulseSnippetName}) {
            const QByteArray shipped = readFile(QString(MBW_SNIPPET_BUILD_FOLDER "/") + name);
            ASSERT_FALSE(shipped.isEmpty()) << name;
            writeFile(package_.path() + "/" + name, shipped);
        }
        const QDBusConnection helper = connection("helper");
        helperConnection_ = helper.name();
        tool_ = std::make_unique<mbw::HelperTool>(helper, root_.path(), package_.path(), std::chrono::minutes(1));
        // Callers the test gives a user of their own; the bus's word for the others.
        tool_->setCallerUser([this, helper](const QString& sender) -> std::optional<uint> {
            if (const auto given = users_.find(sender); given != users_.end())
                return given->second;
            const QDBusReply<uint> user = helper.interface()->serviceUid(sender);
            return user.isValid() ? std::optional<uint>(user.value()) : std::nullopt;
        });
        ASSERT_TRUE(tool_->run(&error)) << error.toStdString();
    }

    void TearDown() override {
        tool_.reset();
        authority_.reset();
        bus_.disconnectAll();
    }

    QDBusConnection connection(const QString& role) { return bus_.connect(role); }

    void installServers(bool pulseAudio, bool pipeWire) {
        if (pulseAudio)
            writeFile(root_.path() + "/usr/bin/pulseaudio", "");
        if (pipeWire)
            writeFile(root_.path() + "/usr/bin/pipewire-pulse", "");
    }

    QByteArray shipped(const char* name) const { return readFile(package_.path() + "/" + name); }

    testing_support::PrivateSystemBus bus_{testing_support::currentUserName()};
    QTemporaryDir root_;
    QTemporaryDir package_;
    std::unique_ptr<ScriptedAuthority> authority_;
    std::unique_ptr<mbw::HelperTool> tool_;
    QString helperConnection_;
    // By unique name.
    std::map<QString, uint> users_;
};

// Runs the event loop until `done` holds or a minute has passed (far above the bus's usual milliseconds, for a loaded
// machine); whether it holds.
template <typename Condition>
bool runUntil(Condition done) {
    const QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// A round trip to the bus on `connection`: what it sent before has been routed, and what was routed to it before
// has been read (and handed to the objects' thread).
void roundTrip(const QDBusConnection& connection) {
    connection.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId"));
}

enum class Plant {
    Nothing = 1,
    OldSnippets,
    LinksAtTargets,
    PackageMissingOne,
    PipeInPackage,
    FolderAtPipeWireTarget,
    // The drop-in folder itself a link to a folder of someone else's (holding a file of the snippet's name).
    LinkAtPulseFolder,
    // A folder above it a link.
    LinkAtPulseParent,
    // A drop-in folder anyone could change.
    PulseFolderWritableByOthers,
};
enum class Expect { Unchanged = 1, BothShipped, PulseAudioOnlyShipped, Removed, PipeWireWriteFailed };

struct CommandCase {
    const char* name;
    Answer answer;
    const char* method;
    QVariantList arguments;
    Plant plant;
    bool pulseAudio;
    bool pipeWire;
    // Empty: success.
    QString error;
    Expect expect;
    bool authorityAsked;
};

TEST_F(HelperToolBusTest, CommandsAsTheAuthorityAnswers) {
    using mbw::kInstallHALDriverMethod;
    using mbw::kUninstallHALDriverMethod;
    const QString denied = mbw::kHelperToolErrorNotAuthorized;
    const QString cancelled = mbw::kHelperToolErrorCancelled;
    const QString noAuthority = mbw::kHelperToolErrorAuthorizationFailed;
    const QString failed = mbw::kHelperToolErrorFailed;
    const QString bySignature = "org.freedesktop.DBus.Error.UnknownMethod";
    const CommandCase cases[] = {
        {"granted install", Answer::Grant, kInstallHALDriverMethod, {}, Plant::Nothing, true, true, {},
         Expect::BothShipped, true},
        {"granted install over old snippets", Answer::Grant, kInstallHALDriverMethod, {}, Plant::OldSnippets, true,
         true, {}, Expect::BothShipped, true},
        {"denied install", Answer::Deny, kInstallHALDriverMethod, {}, Plant::OldSnippets, true, true, denied,
         Expect::Unchanged, true},
        {"dismissed install", Answer::Dismiss, kInstallHALDriverMethod, {}, Plant::Nothing, true, true, cancelled,
         Expect::Unchanged, true},
        {"authority failing", Answer::Fail, kInstallHALDriverMethod, {}, Plant::OldSnippets, true, true, noAuthority,
         Expect::Unchanged, true},
        {"links at the targets", Answer::Grant, kInstallHALDriverMethod, {}, Plant::LinksAtTargets, true, true, {},
         Expect::BothShipped, true},
        {"only PulseAudio installed", Answer::Grant, kInstallHALDriverMethod, {}, Plant::Nothing, true, false, {},
         Expect::PulseAudioOnlyShipped, true},
        {"no audio server installed", Answer::Grant, kInstallHALDriverMethod, {}, Plant::Nothing, false, false,
         failed, Expect::Unchanged, true},
        {"package missing a snippet", Answer::Grant, kInstallHALDriverMethod, {}, Plant::PackageMissingOne, true,
         true, failed, Expect::Unchanged, true},
        // A pipe in place of a snippet would block a plain open for good, and with it every caller.
        {"package with a pipe for a snippet", Answer::Grant, kInstallHALDriverMethod, {}, Plant::PipeInPackage, true,
         true, failed, Expect::Unchanged, true},
        {"a target that cannot be replaced", Answer::Grant, kInstallHALDriverMethod, {},
         Plant::FolderAtPipeWireTarget, true, true, failed, Expect::PipeWireWriteFailed, true},
        {"install carrying a path", Answer::Grant, kInstallHALDriverMethod, {QString("/tmp/elsewhere")},
         Plant::OldSnippets, true, true, bySignature, Expect::Unchanged, false},
        {"link at the drop-in folder", Answer::Grant, kInstallHALDriverMethod, {}, Plant::LinkAtPulseFolder, true,
         true, failed, Expect::Unchanged, true},
        {"link above the drop-in folder", Answer::Grant, kInstallHALDriverMethod, {}, Plant::LinkAtPulseParent, true,
         true, failed, Expect::Unchanged, true},
        {"drop-in folder writable by others", Answer::Grant, kInstallHALDriverMethod, {},
         Plant::PulseFolderWritableByOthers, true, true, failed, Expect::Unchanged, true},
        {"granted uninstall", Answer::Grant, kUninstallHALDriverMethod, {}, Plant::OldSnippets, true, true, {},
         Expect::Removed, true},
        {"uninstall through a link at the drop-in folder", Answer::Grant, kUninstallHALDriverMethod, {},
         Plant::LinkAtPulseFolder, true, true, failed, Expect::Unchanged, true},
        {"uninstall through a link above the drop-in folder", Answer::Grant, kUninstallHALDriverMethod, {},
         Plant::LinkAtPulseParent, true, true, failed, Expect::Unchanged, true},
        {"uninstall with nothing installed", Answer::Grant, kUninstallHALDriverMethod, {}, Plant::Nothing, true,
         true, {}, Expect::Unchanged, true},
        {"uninstall of links", Answer::Grant, kUninstallHALDriverMethod, {}, Plant::LinksAtTargets, true, true, {},
         Expect::Removed, true},
        {"denied uninstall", Answer::Deny, kUninstallHALDriverMethod, {}, Plant::OldSnippets, true, true, denied,
         Expect::Unchanged, true},
        {"dismissed uninstall", Answer::Dismiss, kUninstallHALDriverMethod, {}, Plant::OldSnippets, true, true,
         cancelled, Expect::Unchanged, true},
        {"uninstall carrying an authorization blob", Answer::Grant, kUninstallHALDriverMethod,
         {QByteArray(32, '\x01')}, Plant::OldSnippets, true, true, bySignature, Expect::Unchanged, false},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine per row.
        QDir(root_.path()).removeRecursively();
        QDir().mkpath(root_.path());
        installServers(c.pulseAudio, c.pipeWire);
        // What a link at a target points at: a file the tool must never write or remove.
        const QString victim = root_.path() + "/victim";
        writeFile(victim, "not for the helper");
        if (c.plant == Plant::OldSnippets || c.plant == Plant::PackageMissingOne) {
            writeFile(root_.path() + kPulseTarget, "old pulse snippet");
            writeFile(root_.path() + kPipeWireTarget, "old pipewire snippet");
        } else if (c.plant == Plant::FolderAtPipeWireTarget) {
            // A folder that is not empty: the rename over it fails after the new file was written.
            writeFile(root_.path() + kPipeWireTarget + "/kept", "kept");
        } else if (c.plant == Plant::LinkAtPulseFolder || c.plant == Plant::LinkAtPulseParent) {
            // Someone else's folder, holding a file by the snippet's name; the other server's snippet is ours.
            const QString elsewhere = root_.path() + "/elsewhere";
            writeFile(elsewhere + "/default.pa.d/mbw-audio-capture.pa", "not the helper's");
            writeFile(root_.path() + kPipeWireTarget, "old pipewire snippet");
            QDir().mkpath(root_.path() + "/etc");
            if (c.plant == Plant::LinkAtPulseFolder) {
                QDir().mkpath(root_.path() + "/etc/pulse");
                ASSERT_TRUE(QFile::link(elsewhere + "/default.pa.d", root_.path() + "/etc/pulse/default.pa.d"));
            } else {
                ASSERT_TRUE(QFile::link(elsewhere, root_.path() + "/etc/pulse"));
            }
        } else if (c.plant == Plant::PulseFolderWritableByOthers) {
            writeFile(root_.path() + kPulseTarget, "old pulse snippet");
            ASSERT_EQ(::chmod(QFile::encodeName(root_.path() + "/etc/pulse/default.pa.d").constData(), 0777), 0);
        } else if (c.plant == Plant::LinksAtTargets) {
            for (const QString& target : {kPulseTarget, kPipeWireTarget}) {
                QDir().mkpath(QFileInfo(root_.path() + target).path());
                ASSERT_TRUE(QFile::link(victim, root_.path() + target));
            }
        }
        // The package missing its PipeWire snippet, for that row only.
        const QString packaged = package_.path() + "/" + mbw::kPipeWirePulseSnippetName;
        const QByteArray pipeWireSnippet = readFile(packaged);
        if (c.plant == Plant::PackageMissingOne || c.plant == Plant::PipeInPackage) {
            ASSERT_TRUE(QFile::remove(packaged));
        }
        if (c.plant == Plant::PipeInPackage) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(packaged).constData(), 0644), 0);
        }
        const auto restorePackage = qScopeGuard([&] {
            QFile::remove(packaged);
            writeFile(packaged, pipeWireSnippet);
        });
        const auto before = snapshot(root_.path());
        authority_->setAnswer(c.answer);
        const size_t askedBefore = authority_->questions().size();
        const QDBusConnection caller = connection("caller");

        const QDBusMessage reply = callAndWait(caller, helperCall(c.method, c.arguments));

        if (c.error.isEmpty()) {
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        } else {
            EXPECT_EQ(reply.errorName(), c.error) << reply.errorMessage().toStdString();
        }
        EXPECT_EQ(readFile(victim), "not for the helper");
        const auto after = snapshot(root_.path());
        const auto regularFile = [&](const QString& target) {
            const QFileInfo info(root_.path() + target);
            return info.isFile() && !info.isSymLink();
        };
        switch (c.expect) {
        case Expect::Unchanged: EXPECT_EQ(after, before); break;
        case Expect::BothShipped:
            EXPECT_TRUE(regularFile(kPulseTarget) && regularFile(kPipeWireTarget));
            EXPECT_EQ(readFile(root_.path() + kPulseTarget), shipped(mbw::kPulseAudioSnippetName));
            EXPECT_EQ(readFile(root_.path() + kPipeWireTarget), shipped(mbw::kPipeWirePulseSnippetName));
            // No temporary file left beside them.
            EXPECT_EQ(QDir(root_.path() + "/etc/pulse/default.pa.d").entryList(QDir::AllEntries | QDir::Hidden |
                                                                              QDir::NoDotAndDotDot).size(), 1);
            EXPECT_EQ(QDir(root_.path() + "/etc/pipewire/pipewire-pulse.conf.d")
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
            EXPECT_EQ(QFileInfo(root_.path() + kPulseTarget).permissions() & 0x7777,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                          QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
            break;
        case Expect::PulseAudioOnlyShipped:
            EXPECT_EQ(readFile(root_.path() + kPulseTarget), shipped(mbw::kPulseAudioSnippetName));
            EXPECT_FALSE(QFileInfo::exists(root_.path() + "/etc/pipewire"));
            break;
        case Expect::PipeWireWriteFailed:
            EXPECT_EQ(readFile(root_.path() + kPulseTarget), shipped(mbw::kPulseAudioSnippetName));
            EXPECT_EQ(readFile(root_.path() + kPipeWireTarget + "/kept"), "kept");
            // The file written for the rename is gone again.
            EXPECT_EQ(QDir(root_.path() + "/etc/pipewire/pipewire-pulse.conf.d")
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList({"mbw-audio-capture.conf"}));
            break;
        case Expect::Removed:
            EXPECT_FALSE(QFileInfo(root_.path() + kPulseTarget).exists() ||
                         QFileInfo(root_.path() + kPulseTarget).isSymLink());
            EXPECT_FALSE(QFileInfo(root_.path() + kPipeWireTarget).exists() ||
                         QFileInfo(root_.path() + kPipeWireTarget).isSymLink());
            break;
        }
        if (c.authorityAsked) {
            ASSERT_EQ(authority_->questions().size(), askedBefore + 1);
            const auto question = authority_->questions().back();
            EXPECT_EQ(question.subjectKind, "system-bus-name");
            EXPECT_EQ(question.subjectName, caller.baseService());
            EXPECT_EQ(question.action, mbw::Common::authorizationRightForCommand(c.method).value());
            EXPECT_EQ(question.flags, mbw::kPolkitAllowUserInteraction);
        } else {
            EXPECT_EQ(authority_->questions().size(), askedBefore);
        }
    }
}

// Nothing a caller was granted carries over: each call is asked about, for the caller that makes it.
TEST_F(HelperToolBusTest, EveryCallIsAskedAfreshForItsOwnCaller) {
    installServers(true, true);
    authority_->setScript({Answer::Grant, Answer::Deny, Answer::Deny});
    const QDBusConnection first = connection("first");
    const QDBusConnection second = connection("second");

    EXPECT_EQ(callAndWait(first, helperCall(mbw::kInstallHALDriverMethod)).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(callAndWait(second, helperCall(mbw::kUninstallHALDriverMethod)).errorName(),
              mbw::kHelperToolErrorNotAuthorized);
    EXPECT_EQ(callAndWait(first, helperCall(mbw::kUninstallHALDriverMethod)).errorName(),
              mbw::kHelperToolErrorNotAuthorized);

    ASSERT_EQ(authority_->questions().size(), 3u);
    EXPECT_EQ(authority_->questions()[0].subjectName, first.baseService());
    EXPECT_EQ(authority_->questions()[1].subjectName, second.baseService());
    EXPECT_EQ(authority_->questions()[2].subjectName, first.baseService());
    EXPECT_EQ(readFile(root_.path() + kPulseTarget), shipped(mbw::kPulseAudioSnippetName));
}

// While a password prompt waits the tool neither counts down to its exit nor stops serving others.
TEST_F(HelperToolBusTest, WaitingPromptHoldsOffTheIdleExit) {
    installServers(true, true);
    EXPECT_TRUE(tool_->isIdleCountdownRunning());
    authority_->setAnswer(Answer::Hold);
    const QDBusConnection caller = connection("caller");
    QDBusPendingCallWatcher install(caller.asyncCall(helperCall(mbw::kInstallHALDriverMethod),
                                                     mbw::kAuthorizationPromptTimeoutMs));
    const QDeadlineTimer deadline(60000);
    while (authority_->heldCount() == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_EQ(authority_->heldCount(), 1);
    EXPECT_FALSE(tool_->isIdleCountdownRunning());

    // Another caller is answered meanwhile, with no authorization asked.
    const QDBusMessage version = callAndWait(connection("other"), helperCall(mbw::kGetVersionMethod));
    EXPECT_EQ(version.arguments().value(0).toString(), mbw::kHelperToolVersion);
    EXPECT_EQ(authority_->questions().size(), 1u);
    EXPECT_FALSE(install.isFinished());

    authority_->release(Answer::Grant);
    if (!install.isFinished()) {
        QEventLoop loop;
        QObject::connect(&install, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_FALSE(install.isError()) << install.error().message().toStdString();
    EXPECT_EQ(readFile(root_.path() + kPulseTarget), shipped(mbw::kPulseAudioSnippetName));
    EXPECT_TRUE(tool_->isIdleCountdownRunning());
}

// A link swapped in for a drop-in folder while the password prompt waits is refused, for install and uninstall
// alike: nothing is written or removed, there or in the other server's folder.
TEST_F(HelperToolBusTest, FolderSwappedForALinkDuringThePromptIsRefused) {
    for (const char* method : {mbw::kInstallHALDriverMethod, mbw::kUninstallHALDriverMethod}) {
        SCOPED_TRACE(method);
        QDir(root_.path()).removeRecursively();
        QDir().mkpath(root_.path());
        installServers(true, true);
        writeFile(root_.path() + kPulseTarget, "old pulse snippet");
        writeFile(root_.path() + kPipeWireTarget, "old pipewire snippet");
        const QString elsewhere = root_.path() + "/elsewhere";
        writeFile(elsewhere + "/mbw-audio-capture.pa", "not the helper's");
        authority_->setAnswer(Answer::Hold);
        const QDBusConnection caller = connection("caller");
        QDBusPendingCallWatcher call(caller.asyncCall(helperCall(method), mbw::kAuthorizationPromptTimeoutMs));
        ASSERT_TRUE(runUntil([&] { return authority_->heldCount() == 1; }));

        const QString folder = root_.path() + "/etc/pulse/default.pa.d";
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QFile::link(elsewhere, folder));
        const auto before = snapshot(root_.path());
        authority_->release(Answer::Grant);
        ASSERT_TRUE(runUntil([&] { return call.isFinished(); }));

        EXPECT_EQ(call.reply().errorName(), mbw::kHelperToolErrorFailed);
        EXPECT_TRUE(call.reply().errorMessage().contains("is a link")) << call.reply().errorMessage().toStdString();
        EXPECT_EQ(snapshot(root_.path()), before);
    }
}

// What Qt and the tool log while it lives, from any thread.
class CapturedLog {
public:
    CapturedLog() {
        {
            std::lock_guard lock(mutex_);
            lines_.clear();
        }
        previous_ = qInstallMessageHandler(&CapturedLog::handle);
    }
    ~CapturedLog() { qInstallMessageHandler(previous_); }

    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex_);
        lines_.append(message);
    }
    static inline std::mutex mutex_;
    static inline QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

// An authority that fails the check, or answers with something other than its result, is read as what it sent: the
// caller learns that the check could not be made, nothing is written, and the tool's log names polkit's error (its
// name and text) or the shape of what came, once, with no complaint from Qt about the reply.
TEST_F(HelperToolBusTest, AnAuthorityErrorIsReadAndLoggedAsWhatItIs) {
    struct Case {
        const char* name;
        Answer answer;
        QStringList named; // in the caller's error and in the log line
    };
    const Case cases[] = {
        {"polkit's error", Answer::Fail, {"org.freedesktop.PolicyKit1.Error.Failed", "scripted failure"}},
        {"a reply that is not the result", Answer::Misshapen, {"\"b\"", "(bba{ss})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root_.path()).removeRecursively();
        QDir().mkpath(root_.path());
        installServers(true, true);
        writeFile(root_.path() + kPulseTarget, "old pulse snippet");
        const auto before = snapshot(root_.path());
        authority_->setAnswer(c.answer);
        QStringList logged;
        QDBusMessage reply;
        {
            const CapturedLog log;
            reply = callAndWait(connection("caller"), helperCall(mbw::kInstallHALDriverMethod));
            logged = log.lines();
        }
        EXPECT_EQ(reply.errorName(), mbw::kHelperToolErrorAuthorizationFailed);
        for (const QString& part : c.named)
            EXPECT_TRUE(reply.errorMessage().contains(part)) << reply.errorMessage().toStdString();
        EXPECT_EQ(snapshot(root_.path()), before);
        const QStringList naming = logged.filter("com.mossbrookware.MBWAH.installHALDriver");
        ASSERT_EQ(naming.size(), 1) << logged.join('\n').toStdString();
        for (const QString& part : c.named)
            EXPECT_TRUE(naming[0].contains(part)) << naming[0].toStdString();
        EXPECT_TRUE(logged.filter("invalid type").isEmpty()) << logged.join('\n').toStdString();
    }
}

// One caller holding commands at a prompt nobody answers (or sending hundreds of them) neither takes the other
// callers' places nor exhausts the tool's pending calls to polkit: its further commands are refused at once, and
// another caller is asked about and served at once.
TEST_F(HelperToolBusTest, OneCallerHoldingCommandsDoesNotCrowdOutAnother) {
    installServers(true, true);
    authority_->setAnswer(Answer::Hold);
    const QDBusConnection greedy = connection("greedy");
    constexpr int kCalls = 200;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> calls;
    for (int index = 0; index < kCalls; ++index)
        calls.push_back(std::make_unique<QDBusPendingCallWatcher>(
            greedy.asyncCall(helperCall(mbw::kInstallHALDriverMethod), mbw::kAuthorizationPromptTimeoutMs)));
    const auto answered = [&] {
        return std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call->isFinished(); });
    };
    ASSERT_TRUE(runUntil([&] { return answered() + authority_->heldCount() == kCalls; }))
        << answered() << " answered, " << authority_->heldCount() << " held";
    EXPECT_EQ(authority_->heldCount(), 1);
    // Refused by the tool, or (past the bus's own limit of calls awaiting answers) by the bus.
    const QStringList refusals{mbw::kHelperToolErrorBusy, "org.freedesktop.DBus.Error.LimitsExceeded"};
    for (const auto& call : calls) {
        if (call->isFinished()) {
            EXPECT_TRUE(refusals.contains(call->reply().errorName())) << call->reply().errorName().toStdString();
        }
    }

    authority_->setAnswer(Answer::Grant);
    const QDBusConnection other = connection("other");
    users_[other.baseService()] = 4242;
    QDBusPendingCallWatcher install(other.asyncCall(helperCall(mbw::kInstallHALDriverMethod), 5000));
    ASSERT_TRUE(runUntil([&] { return install.isFinished(); }));
    EXPECT_EQ(install.reply().type(), QDBusMessage::ReplyMessage) << install.reply().errorMessage().toStdString();
    EXPECT_EQ(readFile(root_.path() + kPulseTarget), shipped(mbw::kPulseAudioSnippetName));
    ASSERT_EQ(authority_->questions().size(), 2u);
    EXPECT_EQ(authority_->questions()[0].subjectName, greedy.baseService());
    EXPECT_EQ(authority_->questions()[1].subjectName, other.baseService());
}

// The tool takes only so many commands at once, from different callers too; the rest are refused at once.
TEST_F(HelperToolBusTest, CommandsBeyondTheToolsPlacesAreRefusedAtOnce) {
    installServers(true, true);
    authority_->setAnswer(Answer::Hold);
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> calls;
    for (int index = 0; index <= mbw::kHelperToolMaxCommandsInProgress; ++index) {
        const QDBusConnection caller = connection("caller");
        users_[caller.baseService()] = 5000 + index;
        calls.push_back(std::make_unique<QDBusPendingCallWatcher>(
            caller.asyncCall(helperCall(mbw::kUninstallHALDriverMethod), mbw::kAuthorizationPromptTimeoutMs)));
    }
    ASSERT_TRUE(runUntil([&] { return authority_->heldCount() == mbw::kHelperToolMaxCommandsInProgress; }));
    ASSERT_TRUE(runUntil([&] { return calls.back()->isFinished(); }));
    EXPECT_EQ(calls.back()->reply().errorName(), mbw::kHelperToolErrorBusy);
    // A place freed is a place taken again.
    authority_->release(Answer::Deny);
    ASSERT_TRUE(runUntil([&] {
        return std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call->isFinished(); }) == 2;
    }));
    const QDBusConnection againCaller = connection("again");
    users_[againCaller.baseService()] = 6000;
    QDBusPendingCallWatcher again(againCaller.asyncCall(helperCall(mbw::kUninstallHALDriverMethod),
                                                        mbw::kAuthorizationPromptTimeoutMs));
    EXPECT_TRUE(runUntil([&] { return authority_->heldCount() == mbw::kHelperToolMaxCommandsInProgress; }));
    EXPECT_FALSE(again.isFinished());
}

// One user opening many connections (an authentication agent that never answers holds the first command) holds one
// place: the bus's uid for each connection counts, and its other commands are refused at once. Another user is
// served meanwhile; as root the test calls as a real second user, through the bus's own uid lookup.
TEST_F(HelperToolBusTest, OneUserOverManyConnectionsHoldsOnePlace) {
    installServers(true, true);
    // The tool as shipped: the bus's answer alone.
    tool_->setCallerUser({});
    authority_->setScript({Answer::Hold});
    authority_->setAnswer(Answer::Grant);
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> calls;
    for (int index = 0; index < mbw::kHelperToolMaxCommandsInProgress; ++index)
        calls.push_back(std::make_unique<QDBusPendingCallWatcher>(connection("same-user").asyncCall(
            helperCall(mbw::kInstallHALDriverMethod), mbw::kAuthorizationPromptTimeoutMs)));
    ASSERT_TRUE(runUntil([&] {
        return std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call->isFinished(); }) ==
               mbw::kHelperToolMaxCommandsInProgress - 1;
    })) << authority_->heldCount() << " held";
    EXPECT_EQ(authority_->heldCount(), 1);
    EXPECT_EQ(authority_->questions().size(), 1u);
    for (std::size_t index = 1; index < calls.size(); ++index)
        EXPECT_EQ(calls[index]->reply().errorName(), mbw::kHelperToolErrorBusy);
    EXPECT_FALSE(calls[0]->isFinished());

    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user's call needs root to take another uid";
    // The bus's socket, reachable by the other user.
    const QString address = bus_.address();
    const QRegularExpression socketPath("unix:path=([^,]+)");
    const auto match = socketPath.match(address);
    ASSERT_TRUE(match.hasMatch()) << address.toStdString();
    const QString folder = QFileInfo(match.captured(1)).absolutePath();
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "dbus-send", "--bus=" + address,
                            "--print-reply", "--reply-timeout=60000", QString("--dest=") + mbw::kHelperToolServiceName,
                            mbw::kHelperToolObjectPath,
                            QString(mbw::kHelperToolInterface) + "." + mbw::kInstallHALDriverMethod});
    ASSERT_TRUE(runUntil([&] { return other.state() == QProcess::NotRunning; }));
    EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_EQ(authority_->questions().size(), 2u);
    EXPECT_EQ(readFile(root_.path() + kPulseTarget), shipped(mbw::kPulseAudioSnippetName));
    EXPECT_EQ(authority_->heldCount(), 1);
}

// A check that outlives the tool's own wait for polkit is withdrawn under the id it was asked with (its prompt would
// otherwise stay open); the caller hears that the check failed and its place is free again.
TEST_F(HelperToolBusTest, ACheckOutlivingTheToolsWaitIsWithdrawn) {
    installServers(true, true);
    tool_->setAuthorizationTimeout(std::chrono::seconds(1));
    authority_->setHonourCancellations(false);
    authority_->setAnswer(Answer::Hold);
    const QDBusConnection caller = connection("patient");
    QDBusPendingCallWatcher install(caller.asyncCall(helperCall(mbw::kInstallHALDriverMethod), 60000));
    ASSERT_TRUE(runUntil([&] { return authority_->heldCount() == 1; }));
    const QString asked = authority_->questions().back().cancellationId;
    const auto before = snapshot(root_.path());
    ASSERT_TRUE(runUntil([&] { return install.isFinished(); }));
    EXPECT_EQ(install.reply().errorName(), mbw::kHelperToolErrorAuthorizationFailed);
    ASSERT_TRUE(runUntil([&] { return authority_->cancellations().size() == 1u; }));
    EXPECT_EQ(authority_->cancellations().back(), asked);
    EXPECT_TRUE(runUntil([&] { return tool_->isIdleCountdownRunning(); }));
    // Granted too late: nothing is written.
    authority_->release(Answer::Grant);
    roundTrip(caller);
    roundTrip(connection("later"));
    EXPECT_EQ(snapshot(root_.path()), before);
}

// A caller that leaves while its command waits at the prompt has its check withdrawn from polkit under the id it was
// asked with; should polkit grant it all the same, nothing is written for a caller that is gone.
TEST_F(HelperToolBusTest, ACommandWhoseCallerLeftIsWithdrawnAndWritesNothing) {
    for (const bool honoured : {true, false}) {
        SCOPED_TRACE(honoured ? "polkit lets go" : "polkit grants anyway");
        QDir(root_.path()).removeRecursively();
        QDir().mkpath(root_.path());
        installServers(true, true);
        authority_->setHonourCancellations(honoured);
        authority_->setAnswer(Answer::Hold);
        const size_t cancelledBefore = authority_->cancellations().size();
        QString callerName;
        {
            // No copy of the connection outlives this block: the disconnection below then closes it.
            const QDBusConnection caller = connection("leaving");
            callerName = caller.name();
            caller.asyncCall(helperCall(mbw::kInstallHALDriverMethod), mbw::kAuthorizationPromptTimeoutMs);
        }
        ASSERT_TRUE(runUntil([&] { return authority_->heldCount() == 1; }));
        const QString asked = authority_->questions().back().cancellationId;
        EXPECT_FALSE(asked.isEmpty());
        const auto before = snapshot(root_.path());

        QDBusConnection::disconnectFromBus(callerName);
        ASSERT_TRUE(runUntil([&] { return authority_->cancellations().size() == cancelledBefore + 1; }));
        EXPECT_EQ(authority_->cancellations().back(), asked);
        if (!honoured)
            authority_->release(Answer::Grant);
        // Its place is free again once polkit has let go.
        ASSERT_TRUE(runUntil([&] { return tool_->isIdleCountdownRunning(); }));
        EXPECT_EQ(authority_->heldCount(), 0);
        EXPECT_EQ(snapshot(root_.path()), before);
    }
}

// Calls that reach the tool as its idle countdown ends are answered: it gives up its name first (later calls make
// the bus start a fresh tool), serves what it already has, and only then ends.
TEST_F(HelperToolBusTest, CallsArrivingAsTheIdleExitFiresAreAnswered) {
    installServers(true, true);
    authority_->setAnswer(Answer::Grant);
    bool ended = false;
    QObject::connect(tool_.get(), &mbw::HelperTool::idle, [&] { ended = true; });
    const QDBusConnection client = connection("client");
    const QDBusConnection installer = connection("installer");
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> versions;
    for (int index = 0; index < 20; ++index)
        versions.push_back(
            std::make_unique<QDBusPendingCallWatcher>(client.asyncCall(helperCall(mbw::kGetVersionMethod), 10000)));
    QDBusPendingCallWatcher install(installer.asyncCall(helperCall(mbw::kInstallHALDriverMethod), 10000));
    // Every call has reached the tool's connection, and none has been served yet.
    roundTrip(client);
    roundTrip(installer);
    roundTrip(QDBusConnection(helperConnection_));

    tool_->idleTimedOut();
    ASSERT_TRUE(runUntil([&] { return ended; }));
    // The process ends: the tool and its connection go.
    tool_.reset();
    QDBusConnection::disconnectFromBus(helperConnection_);
    ASSERT_TRUE(runUntil([&] {
        return install.isFinished() &&
               std::all_of(versions.begin(), versions.end(), [](const auto& call) { return call->isFinished(); });
    }));

    for (const auto& call : versions)
        EXPECT_EQ(call->reply().arguments().value(0).toString(), mbw::kHelperToolVersion)
            << call->reply().errorName().toStdString();
    EXPECT_EQ(install.reply().type(), QDBusMessage::ReplyMessage) << install.reply().errorName().toStdString();
    EXPECT_EQ(readFile(root_.path() + kPulseTarget), shipped(mbw::kPulseAudioSnippetName));
    // A later call finds no one holding the name: the system bus would start a fresh tool for it.
    const QDBusMessage later = callAndWait(client, helperCall(mbw::kGetVersionMethod));
    EXPECT_EQ(later.errorName(), "org.freedesktop.DBus.Error.ServiceUnknown");
}

// The tool as built, stopped with SIGTERM as systemd stops it (as soon as it gives up its name, and at shutdown)
// while commands wait for polkit: each caller is answered, each check is withdrawn under the id it was asked with,
// and the tool then ends by itself. As root a second user's command is in flight too, from a process of its own.
TEST(HelperToolProgram, SigtermAnswersAndWithdrawsEveryCallInFlight) {
    testing_support::PrivateSystemBus bus(testing_support::currentUserName());
    QString error;
    ASSERT_TRUE(bus.start(&error)) << error.toStdString();
    const auto disconnect = qScopeGuard([&] { bus.disconnectAll(); });
    ScriptedAuthority authority;
    ASSERT_TRUE(authority.attach(bus.connect("authority")));
    authority.setAnswer(Answer::Hold);

    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
#if defined(__SANITIZE_THREAD__)
    // The tool's own ThreadSanitizer: libdbus and Qt are not built for it, and QtDBus handing its connection
    // between its thread and the main thread looks like races on memory they allocate and lock. Calls made from
    // inside them go untracked; the tool's own code stays checked.
    QTemporaryDir sanitizerFolder;
    ASSERT_TRUE(sanitizerFolder.isValid());
    const QString suppressions = sanitizerFolder.filePath("tsan.supp");
    {
        QFile file(suppressions);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6DBus.so.6\n"
                   "called_from_lib:libdbus-1.so.3\ncalled_from_lib:libglib-2.0.so.0\n");
    }
    environment.insert("TSAN_OPTIONS", environment.value("TSAN_OPTIONS") + " suppressions=" + suppressions);
#endif
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(MBW_HELPER_TOOL_PROGRAM, QStringList{});
    const auto end = qScopeGuard([&] {
        tool.kill();
        tool.waitForFinished(60000);
    });
    ASSERT_TRUE(tool.waitForStarted(60000)) << tool.errorString().toStdString();
    const QDBusConnection caller = bus.connect("caller");
    ASSERT_TRUE(runUntil([&] {
        const QDBusReply<bool> owned = caller.interface()->isServiceRegistered(mbw::kHelperToolServiceName);
        return owned.isValid() && owned.value();
    })) << "the tool did not take its name in 10 s";

    QDBusPendingCallWatcher install(caller.asyncCall(helperCall(mbw::kInstallHALDriverMethod), 60000));
    int inFlight = 1;
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    const auto endOther = qScopeGuard([&] {
        other.kill();
        other.waitForFinished(60000);
    });
    if (::geteuid() == 0) {
        // The bus's socket, reachable by the other user.
        const QRegularExpressionMatch match = QRegularExpression("unix:path=([^,]+)").match(bus.address());
        ASSERT_TRUE(match.hasMatch()) << bus.address().toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(match.captured(1)).absolutePath()).constData(), 0711), 0);
        other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "dbus-send",
                                "--bus=" + bus.address(), "--print-reply", "--reply-timeout=60000",
                                QString("--dest=") + mbw::kHelperToolServiceName, mbw::kHelperToolObjectPath,
                                QString(mbw::kHelperToolInterface) + "." + mbw::kUninstallHALDriverMethod});
        inFlight = 2;
    }
    ASSERT_TRUE(runUntil([&] { return authority.heldCount() == inFlight; }))
        << authority.heldCount() << " of " << inFlight << " commands reached polkit in 10 s";
    std::vector<QString> asked;
    for (const ScriptedAuthority::Question& question : authority.questions())
        asked.push_back(question.cancellationId);

    ASSERT_EQ(::kill(pid_t(tool.processId()), SIGTERM), 0);
    ASSERT_TRUE(runUntil([&] { return tool.state() == QProcess::NotRunning; })) << "the tool did not end in 10 s";
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << "the signal ended the tool";
    EXPECT_EQ(tool.exitCode(), 0);
    ASSERT_TRUE(runUntil([&] { return install.isFinished(); })) << "the caller was not answered in 10 s";
    EXPECT_EQ(install.reply().errorName(), mbw::kHelperToolErrorBusy) << install.reply().errorMessage().toStdString();
    if (inFlight == 2) {
        ASSERT_TRUE(runUntil([&] { return other.state() == QProcess::NotRunning; }))
            << "the second user's caller was not answered in 10 s";
        const QString output = QString::fromUtf8(other.readAll());
        EXPECT_TRUE(output.contains(mbw::kHelperToolErrorBusy)) << output.toStdString();
    }
    ASSERT_TRUE(runUntil([&] { return authority.cancellations().size() == asked.size(); }))
        << authority.cancellations().size() << " of " << asked.size() << " checks withdrawn in 10 s";
    std::vector<QString> withdrawn = authority.cancellations();
    std::sort(withdrawn.begin(), withdrawn.end());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(withdrawn, asked);
    EXPECT_EQ(authority.heldCount(), 0);
}

// The command table, the polkit policy the package installs and the methods the tool serves name the same
// commands and rights: a right missing from the policy would leave polkit refusing that command for everyone.
TEST_F(HelperToolBusTest, TablePolicyFileAndServiceAgree) {
    QString error;
    std::map<QString, testing_support::PolicyAction> actions = testing_support::shippedPolicyActions(&error);
    ASSERT_FALSE(actions.empty()) << error.toStdString();

    // The service's methods, as the bus introspects them.
    QDBusMessage introspect = QDBusMessage::createMethodCall(mbw::kHelperToolServiceName, mbw::kHelperToolObjectPath,
                                                             "org.freedesktop.DBus.Introspectable", "Introspect");
    const QDBusMessage reply = callAndWait(connection("caller"), introspect);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QXmlStreamReader served(reply.arguments().value(0).toString());
    std::map<QString, QStringList> methodArguments;
    QString interface, method;
    while (!served.atEnd()) {
        served.readNext();
        if (!served.isStartElement())
            continue;
        if (served.name() == u"interface")
            interface = served.attributes().value("name").toString();
        else if (served.name() == u"method" && interface == mbw::kHelperToolInterface)
            methodArguments[method = served.attributes().value("name").toString()];
        else if (served.name() == u"arg" && interface == mbw::kHelperToolInterface)
            methodArguments[method] << served.attributes().value("direction").toString();
    }

    std::set<QString> rights;
    for (const auto& [command, right] : mbw::Common::commandInfo()) {
        SCOPED_TRACE(command.toStdString());
        rights.insert(right.authRightName);
        ASSERT_TRUE(methodArguments.count(command));
        // A disk command takes nothing from its caller.
        EXPECT_TRUE(methodArguments[command].isEmpty()) << methodArguments[command].join(",").toStdString();
        ASSERT_TRUE(actions.count(right.authRightName));
        const testing_support::PolicyAction& declared = actions[right.authRightName];
        EXPECT_EQ(declared.message, right.authRightDescription);
        const std::map<QString, QString> expected{{"allow_any", right.authRightDefault},
                                                  {"allow_inactive", right.authRightDefault},
                                                  {"allow_active", right.authRightDefault}};
        EXPECT_EQ(declared.defaults, expected);
    }
    std::set<QString> declared;
    for (const auto& entry : actions)
        declared.insert(entry.first);
    EXPECT_EQ(declared, rights);
    // Besides the table's commands, only the version, which changes nothing.
    EXPECT_EQ(methodArguments.size(), mbw::Common::commandInfo().size() + 1);
    EXPECT_EQ(methodArguments[mbw::kGetVersionMethod], QStringList({"out"}));
}

// The shipped bus policy lets only its owner rule's user take the tool's name: pointed at another user, the tool
// (running as the test's user) cannot.
TEST(HelperToolBusPolicy, OnlyTheOwnerRulesUserTakesTheName) {
    testing_support::PrivateSystemBus bus("nobody");
    QString error;
    ASSERT_TRUE(bus.start(&error)) << error.toStdString();
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "helper-policy-test");
        ASSERT_TRUE(connection.isConnected());
        mbw::HelperTool tool(connection, "/nonexistent", "/nonexistent", std::chrono::minutes(1));
        EXPECT_FALSE(tool.run(&error));
        EXPECT_TRUE(error.contains(mbw::kHelperToolServiceName)) << error.toStdString();
    }
    QDBusConnection::disconnectFromBus("helper-policy-test");
}

// The unit as shipped, its program path pointed at a program that exists here, in a folder of its own.
QString shippedUnitCopy(const QTemporaryDir& folder) {
    const QString unitName = QString(mbw::kHelperToolServiceName) + ".service";
    QString unit = QString::fromUtf8(readFile(MBW_HELPER_BUILD_FOLDER "/systemd/" + unitName));
    unit.replace(QRegularExpression("ExecStart=\\S+"), "ExecStart=" + QCoreApplication::applicationFilePath());
    writeFile(folder.path() + "/" + unitName, unit.toUtf8());
    return folder.path() + "/" + unitName;
}

// Each value the unit gives `key`, its words split apart, in order.
QStringList unitValues(const QString& unit, const QString& key) {
    QStringList values;
    for (const QString& line : unit.split('\n')) {
        if (line.startsWith(key + "="))
            values += line.mid(key.size() + 1).split(' ', Qt::SkipEmptyParts);
    }
    return values;
}

// The unit a package installs is one systemd takes as it stands (its program path aside, pointed at a program that
// exists here), and the bus activation file hands the name to that unit.
TEST(HelperToolPackage, ActivationFileAndUnitAreWhatSystemdTakes) {
    QTemporaryDir folder;
    const QString unitName = QString(mbw::kHelperToolServiceName) + ".service";
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start("systemd-analyze", {"verify", shippedUnitCopy(folder)});
    ASSERT_TRUE(verify.waitForFinished(30000));
    EXPECT_EQ(verify.exitCode(), 0);
    EXPECT_EQ(verify.readAll(), QByteArray());

    const QString activation = QString::fromUtf8(readFile(MBW_HELPER_BUILD_FOLDER "/dbus/" + unitName));
    EXPECT_TRUE(activation.startsWith("[D-BUS Service]\n")) << activation.toStdString();
    EXPECT_TRUE(activation.contains("\nName=" + QString(mbw::kHelperToolServiceName) + "\n"));
    EXPECT_TRUE(activation.contains("\nUser=root\n"));
    EXPECT_TRUE(activation.contains("\nSystemdService=" + unitName + "\n"));
}

// The tool runs as root: its unit confines it as far as it still works, as systemd's own assessment rates it.
TEST(HelperToolPackage, UnitIsConfinedToAnExposureOfTwoAtMost) {
    QTemporaryDir folder;
    const QString unit = shippedUnitCopy(folder);
    QProcess security;
    security.setProcessChannelMode(QProcess::MergedChannels);
    security.start("systemd-analyze", {"security", "--offline=true", unit});
    ASSERT_TRUE(security.waitForFinished(60000));
    const QString report = QString::fromUtf8(security.readAll());
    const QRegularExpressionMatch level =
        QRegularExpression("Overall exposure level for \\S+: (\\d+\\.\\d+)").match(report);
    ASSERT_TRUE(level.hasMatch()) << report.toStdString();
    EXPECT_LE(level.captured(1).toDouble(), 2.0) << report.toStdString();
}

// What the confined tool may write is exactly the drop-in folders it writes snippets into: the whole system
// read-only but those, no folder of its own granted, homes and temporary files out of sight.
TEST(HelperToolPackage, UnitLetsTheToolWriteOnlyItsDropInFolders) {
    const QString unit = QString::fromUtf8(
        readFile(MBW_HELPER_BUILD_FOLDER "/systemd/" + QString(mbw::kHelperToolServiceName) + ".service"));
    ASSERT_FALSE(unit.isEmpty());
    EXPECT_EQ(unitValues(unit, "ProtectSystem"), QStringList{"strict"});
    EXPECT_EQ(unitValues(unit, "ProtectHome"), QStringList{"yes"});
    EXPECT_EQ(unitValues(unit, "PrivateTmp"), QStringList{"yes"});
    std::set<QString> writable;
    for (QString path : unitValues(unit, "ReadWritePaths"))
        writable.insert(path.remove(QRegularExpression("^[-+]+")));
    std::set<QString> written;
    for (const mbw::SnippetTarget& target : mbw::snippetTargets())
        written.insert(target.dropInFolder);
    EXPECT_EQ(writable, written);
    for (const char* grant : {"StateDirectory", "RuntimeDirectory", "CacheDirectory", "LogsDirectory",
                              "ConfigurationDirectory", "BindPaths", "ReadWriteDirectories", "TemporaryFileSystem"})
        EXPECT_TRUE(unitValues(unit, grant).isEmpty()) << grant;
    // No capability a root process could write past a folder's owner and modes with.
    EXPECT_TRUE(unit.contains("\nCapabilityBoundingSet=\n"));
}

} // namespace
