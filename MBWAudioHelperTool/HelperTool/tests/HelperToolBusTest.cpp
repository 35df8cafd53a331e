// The helper tool's service hosted over a temporary root, on a private system-like bus carrying the shipped bus
// policy, asking a scripted polkit authority.
#include "MBWAudioHelperTool/HelperTool/HelperTool.h"

#include "HelperCommon/Authorization/Common.h"
#include "HelperCommon/Authorization/HelperToolProtocol.h"
#include "MBWAudioHelperTool/HelperTool/CaptureSinkSnippets.h"
#include "MBWAudioHelperTool/HelperTool/tests/PolicyFile.h"
#include "MBWAudioHelperTool/HelperTool/tests/PrivateSystemBus.h"
#include "MBWAudioHelperTool/HelperTool/tests/ScriptedAuthority.h"
#include "testing/FolderContents.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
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

#include <map>
#include <memory>
#include <set>

#include <sys/stat.h>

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
        tool_ = std::make_unique<mbw::HelperTool>(connection("helper"), root_.path(), package_.path(),
                                                  std::chrono::minutes(1));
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
};

enum class Plant { Nothing = 1, OldSnippets, LinksAtTargets, PackageMissingOne, PipeInPackage, FolderAtPipeWireTarget };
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
        {"granted uninstall", Answer::Grant, kUninstallHALDriverMethod, {}, Plant::OldSnippets, true, true, {},
         Expect::Removed, true},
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

        if (c.error.isEmpty())
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        else
            EXPECT_EQ(reply.errorName(), c.error) << reply.errorMessage().toStdString();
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
    const QDeadlineTimer deadline(10000);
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

// The unit a package installs is one systemd takes as it stands (its program path aside, pointed at a program that
// exists here), and the bus activation file hands the name to that unit.
TEST(HelperToolPackage, ActivationFileAndUnitAreWhatSystemdTakes) {
    QTemporaryDir folder;
    const QString unitName = QString(mbw::kHelperToolServiceName) + ".service";
    QString unit = QString::fromUtf8(readFile(MBW_HELPER_BUILD_FOLDER "/systemd/" + unitName));
    ASSERT_TRUE(unit.contains("ExecStart=")) << unit.toStdString();
    unit.replace(QRegularExpression("ExecStart=\\S+"), "ExecStart=" + QCoreApplication::applicationFilePath());
    writeFile(folder.path() + "/" + unitName, unit.toUtf8());
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start("systemd-analyze", {"verify", folder.path() + "/" + unitName});
    ASSERT_TRUE(verify.waitForFinished(30000));
    EXPECT_EQ(verify.exitCode(), 0);
    EXPECT_EQ(verify.readAll(), QByteArray());

    const QString activation = QString::fromUtf8(readFile(MBW_HELPER_BUILD_FOLDER "/dbus/" + unitName));
    EXPECT_TRUE(activation.startsWith("[D-BUS Service]\n")) << activation.toStdString();
    EXPECT_TRUE(activation.contains("\nName=" + QString(mbw::kHelperToolServiceName) + "\n"));
    EXPECT_TRUE(activation.contains("\nUser=root\n"));
    EXPECT_TRUE(activation.contains("\nSystemdService=" + unitName + "\n"));
}

} // namespace
