/*
 * Finds a session object through a chain of asynchronous D-Bus calls and turns changes of its
 * Active property into observer calls. start() begins the chain; each reply handler moves to
 * follow(), to the next way of asking, or to giveUp(). follow() subscribes first and then reads
 * the value, and values from signals and from reads meet in setActive(), which alone decides
 * whether observers hear of them. LogindSession itself only owns the Watcher that does this work
 * and hands out tokens for it.
 */
#include "Platform/Workspace/LogindSession.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QObject>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLoginSession, "platform.workspace.login")

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAutoSessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
const QString kActive = QStringLiteral("Active");

// logind itself is missing: no other way of asking will find it.
bool meansNoLogind(const QString& errorName) {
    // The trailing dot makes the last test match the whole family of activation errors, such as
    // Spawn.ServiceNotFound. An error from logind itself matches none of the four, so the search
    // goes on.
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
           errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

QString describe(const QDBusMessage& reply) { return reply.errorName() + QStringLiteral(": ") + reply.errorMessage(); }

// Absent for an error or for any count of arguments but one. A property read comes wrapped in a
// D-Bus variant and is unwrapped here; an object path from GetSession is passed on as it is.
std::optional<QVariant> singleValue(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    QVariant value = reply.arguments().constFirst();
    if (value.canConvert<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

// A QObject so that the bus can deliver signals to its slot, and so that pending calls are its
// children: they die with it, and their handlers, which capture `this`, cannot run afterwards.
class LogindSession::Watcher : public QObject {
    Q_OBJECT

public:
    explicit Watcher(QDBusConnection bus) : bus_(std::move(bus)) {}

    ~Watcher() override {
        // The path is set only once the subscription succeeded, so an empty one means there is
        // nothing to undo.
        if (!followedPath_.isEmpty())
            bus_.disconnect(kService, followedPath_, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                            SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }

    void start() {
        if (!bus_.isConnected()) {
            giveUp(QStringLiteral("no system bus (") + bus_.lastError().message() + QLatin1Char(')'));
            return;
        }
        auto call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                   QStringLiteral("GetSessionByPID"));
        // The method takes an unsigned 32-bit argument; pid_t is signed and would be sent with
        // another D-Bus type.
        call << uint(::getpid());
        ask(call, [this](const QDBusMessage& reply) {
            if (const auto path = objectPath(reply))
                return follow(*path);
            if (meansNoLogind(reply.errorName()))
                return giveUp(describe(reply));
            bySessionId();
        });
    }

    std::uint64_t add(Observer observer) {
        const auto id = nextId_++;
        // Held by shared pointer so that an observer which ends its own token while running is not
        // destroyed under its own call: setActive() holds a second reference.
        observers_.emplace(id, std::make_shared<Observer>(std::move(observer)));
        return id;
    }
    void remove(std::uint64_t id) { observers_.erase(id); }

public Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
        // PropertiesChanged is one signal for all interfaces of the object, so those of other
        // interfaces are dropped here.
        if (interface != kSessionInterface)
            return;
        const auto value = changed.constFind(kActive);
        // Anything but a boolean would read as one (a string as true): ask for the value instead.
        if (value != changed.constEnd() && value->metaType().id() == QMetaType::Bool)
            setActive(value->toBool());
        else if (value != changed.constEnd() || invalidated.contains(kActive))
            readActive();
    }

private:
    void ask(const QDBusMessage& call, std::function<void(const QDBusMessage&)> then) {
        auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [pending, then = std::move(then)] {
            // Deletion is deferred because the watcher is still emitting its signal and the next
            // line still reads its reply.
            pending->deleteLater();
            then(QDBusPendingReply<>(*pending).reply());
        });
    }

    static std::optional<QString> objectPath(const QDBusMessage& reply) {
        const auto value = singleValue(reply);
        if (!value || !value->canConvert<QDBusObjectPath>())
            return std::nullopt;
        const QString path = qvariant_cast<QDBusObjectPath>(*value).path();
        return path.isEmpty() ? std::nullopt : std::optional(path);
    }

    // `failed` runs for an error and also for a reply without a usable path. Once a path is found,
    // a failure to subscribe to it goes to giveUp() instead.
    void getSession(const QString& id, std::function<void(const QDBusMessage&)> failed) {
        auto call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                   QStringLiteral("GetSession"));
        call << id;
        ask(call, [this, failed = std::move(failed)](const QDBusMessage& reply) {
            if (const auto path = objectPath(reply))
                return follow(*path);
            failed(reply);
        });
    }

    void bySessionId() {
        const QString id = qEnvironmentVariable("XDG_SESSION_ID");
        if (id.isEmpty())
            return byAutoSession();
        getSession(id, [this](const QDBusMessage&) { byAutoSession(); });
    }

    // "auto" answers for the caller's session, but changes are signalled on the session's own path: find it by Id.
    void byAutoSession() {
        auto call = QDBusMessage::createMethodCall(kService, kAutoSessionPath, kPropertiesInterface,
                                                   QStringLiteral("Get"));
        call << kSessionInterface << QStringLiteral("Id");
        ask(call, [this](const QDBusMessage& reply) {
            const auto id = singleValue(reply);
            if (!id || id->toString().isEmpty())
                return giveUp(reply.type() == QDBusMessage::ErrorMessage ? describe(reply)
                                                                          : QStringLiteral("no session of ours"));
            getSession(id->toString(), [this](const QDBusMessage&) { follow(kAutoSessionPath); });
        });
    }

    void follow(const QString& path) {
        if (!bus_.connect(kService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                          SLOT(propertiesChanged(QString, QVariantMap, QStringList))))
            return giveUp(QStringLiteral("cannot watch ") + path);
        // Set before readActive(), which addresses its call to this path.
        followedPath_ = path;
        // After the match is in place, so that no change falls between the two.
        readActive();
    }

    void readActive() {
        auto call = QDBusMessage::createMethodCall(kService, followedPath_, kPropertiesInterface,
                                                   QStringLiteral("Get"));
        call << kSessionInterface << kActive;
        ask(call, [this](const QDBusMessage& reply) {
            const auto value = singleValue(reply);
            if (value && value->metaType().id() == QMetaType::Bool)
                return setActive(value->toBool());
            // With no value known yet, a failed read ends the following for good. Later, or when a
            // signal has already brought a value, the last value stands and further signals still
            // count.
            if (!active_)
                return giveUp(reply.type() == QDBusMessage::ErrorMessage ? describe(reply)
                                                                          : QStringLiteral("Active is not a boolean"));
            qCWarning(lcLoginSession).noquote() << "Could not read the login session's activity:" << describe(reply);
        });
    }

    // The first value known is the state at the start: only later changes are reported.
    void setActive(bool active) {
        // When the first read fails the subscription stays in place until destruction, so a signal
        // can still arrive after giveUp().
        if (gaveUp_)
            return;
        // For the values true, true, false in turn, only the last is reported: the first has
        // nothing to differ from and the second equals it.
        const bool report = active_.has_value() && *active_ != active;
        active_ = active;
        if (!report)
            return;
        // Iterates over a copy, since observers may add or remove entries while being called. One
        // added during the loop first hears of the next change.
        std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> current(observers_.begin(), observers_.end());
        for (const auto& [id, observer] : current) {
            // One observer may end another's token.
            if (observers_.count(id))
                (*observer)(active);
        }
    }

    void giveUp(const QString& reason) {
        // The flag is never cleared, so the reason is logged at most once.
        if (std::exchange(gaveUp_, true))
            return;
        qCInfo(lcLoginSession).noquote() << "Not following the login session's activity:" << reason;
    }

    QDBusConnection bus_;
    QString followedPath_;
    std::optional<bool> active_;
    bool gaveUp_ = false;
    // Ids only grow, so observers are called in the order they were added, and the id of a removed
    // one is not given to another.
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers_;
    std::uint64_t nextId_ = 1;
};

LogindSession::LogindSession(QDBusConnection systemBus) : watcher_(std::make_shared<Watcher>(std::move(systemBus))) {
    // Answers arrive through the event loop, so observers added right after construction miss no
    // change.
    watcher_->start();
}

LogindSession::~LogindSession() = default;

AnyCancellable LogindSession::observeActivity(Observer observer) {
    const auto id = watcher_->add(std::move(observer));
    // A weak reference lets a token outlive the session object, when ending it does nothing; a
    // strong one would keep the bus subscription alive as long as the token.
    return AnyCancellable([weak = std::weak_ptr<Watcher>(watcher_), id] {
        if (const auto watcher = weak.lock())
            watcher->remove(id);
    });
}

} // namespace platform

#include "LogindSession.moc"
