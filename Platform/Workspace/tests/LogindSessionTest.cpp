// The login session's activity against a stand-in logind on a private bus, served by this test on the main thread
// (answered while the test waits for what it expects). Waits are for events, with generous guards; that nothing
// came is shown by a later change arriving alone, since the stand-in's messages arrive in the order sent.
#include "Platform/Workspace/LogindSession.h"

#include "testing/PrivateSessionBus.h"
#include "testing/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

using platform::LogindSession;
using testing_support::PrivateSessionBus;
using testing_support::ScopedEnvironment;

namespace {

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_33");
const QString kAutoPath = QStringLiteral("/org/freedesktop/login1/session/auto");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

template <typename Predicate>
bool waitUntil(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The lines of the session's log category.
std::mutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void keepLoginLines(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "platform.workspace.login") {
        std::lock_guard lock(logMutex);
        logLines << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

QStringList loginLines() {
    std::lock_guard lock(logMutex);
    return logLines;
}

} // namespace

class StandInSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ active)
    Q_PROPERTY(QString Id READ id)

public:
    bool activeValue = true;
    int activeReads = 0;
    bool active() {
        ++activeReads;
        return activeValue;
    }
    QString id() const { return QStringLiteral("33"); }
};

class StandInManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    bool knowsOurProcess = true;
    QStringList calls;

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid) {
        calls << QStringLiteral("GetSessionByPID");
        if (!knowsOurProcess || pid != uint(::getpid()))
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("no session"));
        return QDBusObjectPath(kSessionPath);
    }
    QDBusObjectPath GetSession(const QString& id) {
        calls << QStringLiteral("GetSession ") + id;
        if (id != QLatin1String("33"))
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), QStringLiteral("no such session"));
        return QDBusObjectPath(kSessionPath);
    }
};

namespace {

class LogindSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { previousHandler = qInstallMessageHandler(keepLoginLines); }
    static void TearDownTestSuite() { qInstallMessageHandler(previousHandler); }

    // QtDBus's thread looks the stand-ins up for every call that reaches the bus, until the connection has closed
    // (later, on that thread): they leave the connection before they go.
    ~LogindSessionTest() override {
        for (const QString& path : {QStringLiteral("/org/freedesktop/login1"), kSessionPath, kAutoPath})
            service.unregisterObject(path);
    }

    void SetUp() override {
        {
            std::lock_guard lock(logMutex);
            logLines.clear();
        }
        QString error;
        ASSERT_TRUE(bus.start(&error)) << error.toStdString();
    }

    // The stand-in logind on the bus.
    void serveLogind() {
        service = bus.connect(QStringLiteral("logind"));
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerObject(kSessionPath, &session, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(service.registerObject(kAutoPath, &session, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));
    }

    // A session that follows the stand-in, once it has read the state to start from.
    std::unique_ptr<LogindSession> follow() {
        const int reads = session.activeReads;
        auto made = std::make_unique<LogindSession>(bus.connect(QStringLiteral("session")));
        EXPECT_TRUE(waitUntil([&] { return session.activeReads > reads; }));
        return made;
    }

    void signalChange(const QVariantMap& changed, const QStringList& invalidated = {},
                      const QString& interface = kSessionInterface, const QString& path = kSessionPath) {
        auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                 QStringLiteral("PropertiesChanged"));
        signal << interface << changed << invalidated;
        ASSERT_TRUE(service.send(signal));
    }

    platform::LoginSession::Observer recordInto(std::vector<bool>& reports) {
        return [&reports](bool active) { reports.push_back(active); };
    }

    PrivateSessionBus bus;
    QDBusConnection service{QString()};
    StandInManager manager;
    StandInSession session;
};

TEST_F(LogindSessionTest, EachChangeOfActiveIsReportedOnceAndNothingElse) {
    serveLogind();
    auto login = follow();
    std::vector<bool> reports;
    auto token = login->observeActivity(recordInto(reports));
    signalChange({{"Active", false}});
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }));
    // The same value again, another property, and another interface's Active: none is a change.
    signalChange({{"Active", false}});
    signalChange({{"IdleHint", true}});
    signalChange({{"Active", true}}, {}, QStringLiteral("org.freedesktop.login1.User"));
    signalChange({{"Active", true}});
    ASSERT_TRUE(waitUntil([&] { return reports.size() >= 2; }));
    signalChange({{"Active", false}});
    ASSERT_TRUE(waitUntil([&] { return reports.size() >= 3; }));
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
}

TEST_F(LogindSessionTest, AnActiveThatIsOnlyInvalidatedIsReadBack) {
    serveLogind();
    auto login = follow();
    std::vector<bool> reports;
    auto token = login->observeActivity(recordInto(reports));
    session.activeValue = false;
    signalChange({}, {QStringLiteral("Active")});
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
    // Read back and unchanged: nothing.
    signalChange({}, {QStringLiteral("Active")});
    session.activeValue = true;
    signalChange({{"Active", true}});
    ASSERT_TRUE(waitUntil([&] { return reports.size() >= 2; }));
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

TEST_F(LogindSessionTest, AnActiveThatIsNotABooleanOrFromAnotherSenderIsNoChange) {
    serveLogind();
    auto login = follow();
    std::vector<bool> reports;
    auto token = login->observeActivity(recordInto(reports));
    signalChange({{"Active", 0}});
    signalChange({{"Active", QStringLiteral("false")}});
    signalChange({{"Active", QVariantMap{{"Active", false}}}});
    auto stranger = bus.connect(QStringLiteral("stranger"));
    auto forged = QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                             QStringLiteral("PropertiesChanged"));
    forged << kSessionInterface << QVariantMap{{"Active", false}} << QStringList();
    ASSERT_TRUE(stranger.send(forged));
    // The bus answers after routing what this connection sent before: the forged signal is ahead of the rest.
    const auto ping = stranger.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage) << ping.errorMessage().toStdString();
    // The read this asks for is made once everything before it was taken in.
    const int reads = session.activeReads;
    signalChange({}, {QStringLiteral("Active")});
    ASSERT_TRUE(waitUntil([&] { return session.activeReads > reads; }));
    EXPECT_TRUE(reports.empty());
    // As logind does, the property reads what the signal says: a read-back still on its way then agrees with it.
    session.activeValue = false;
    signalChange({{"Active", false}});
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST_F(LogindSessionTest, TheSessionIsFoundByProcessThenBySessionIdThenThroughAuto) {
    struct Case {
        const char* name;
        bool knowsOurProcess;
        const char* sessionId; // null: unset
        QStringList calls;
    };
    const Case cases[] = {
        {"by process", true, "7", {"GetSessionByPID"}},
        {"by $XDG_SESSION_ID", false, "33", {"GetSessionByPID", "GetSession 33"}},
        {"through auto, no $XDG_SESSION_ID", false, nullptr, {"GetSessionByPID", "GetSession 33"}},
        {"through auto, a stale $XDG_SESSION_ID", false, "9", {"GetSessionByPID", "GetSession 9", "GetSession 33"}},
    };
    serveLogind();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment id("XDG_SESSION_ID", c.sessionId);
        manager.knowsOurProcess = c.knowsOurProcess;
        manager.calls.clear();
        session.activeValue = true;
        auto login = follow();
        std::vector<bool> reports;
        auto token = login->observeActivity(recordInto(reports));
        session.activeValue = false;
        signalChange({{"Active", false}});
        ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
        EXPECT_EQ(manager.calls, c.calls);
        EXPECT_TRUE(loginLines().isEmpty()) << loginLines().join('\n').toStdString();
    }
}

TEST_F(LogindSessionTest, AnEndedTokenIsNeverCalledAgain) {
    serveLogind();
    auto login = follow();
    std::vector<bool> ended, kept;
    // The first observer to be told ends a later one's token: that one is not told even of this change.
    platform::AnyCancellable endedToken;
    auto ender = login->observeActivity([&](bool) { endedToken.cancel(); });
    endedToken = login->observeActivity(recordInto(ended));
    auto keptToken = login->observeActivity(recordInto(kept));
    signalChange({{"Active", false}});
    ASSERT_TRUE(waitUntil([&] { return !kept.empty(); }));
    EXPECT_TRUE(ended.empty());
    // A token that outlives its session ends quietly.
    login.reset();
    keptToken.cancel();
    EXPECT_EQ(kept, std::vector<bool>{false});
}

TEST_F(LogindSessionTest, WithoutLogindOnTheBusNothingIsReportedAndOneLineIsLogged) {
    LogindSession login(bus.connect(QStringLiteral("session")));
    std::vector<bool> reports;
    auto token = login.observeActivity(recordInto(reports));
    ASSERT_TRUE(waitUntil([&] { return !loginLines().isEmpty(); }));
    // logind coming later is not looked for.
    serveLogind();
    signalChange({{"Active", false}});
    signalChange({{"Active", true}});
    // Let the bus deliver what it would.
    auto probe = follow();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(loginLines().size(), 1) << loginLines().join('\n').toStdString();
}

TEST(LogindSessionAlone, WithoutASystemBusNothingIsReportedAndOneLineIsLogged) {
    previousHandler = qInstallMessageHandler(keepLoginLines);
    {
        std::lock_guard lock(logMutex);
        logLines.clear();
    }
    {
        LogindSession login(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/system_bus_socket"),
                                                          QStringLiteral("no-system-bus")));
        std::vector<bool> reports;
        auto token = login.observeActivity([&](bool active) { reports.push_back(active); });
        QCoreApplication::processEvents();
        EXPECT_TRUE(reports.empty());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("no-system-bus"));
    qInstallMessageHandler(previousHandler);
    ASSERT_EQ(loginLines().size(), 1);
    EXPECT_TRUE(loginLines().front().startsWith("Not following the login session's activity: no system bus"))
        << loginLines().front().toStdString();
}

} // namespace

#include "LogindSessionTest.moc"
