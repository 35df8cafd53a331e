#pragma once
// The structures of polkit's authority interface (org.freedesktop.PolicyKit1.Authority) that cross the bus, with
// their bus forms. Call registerPolkitTypes() before sending or reading them.

#include <QDBusArgument>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace mbw {

inline constexpr char kPolkitServiceName[] = "org.freedesktop.PolicyKit1";
inline constexpr char kPolkitAuthorityPath[] = "/org/freedesktop/PolicyKit1/Authority";
inline constexpr char kPolkitAuthorityInterface[] = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorization's flag that lets polkit ask the user through an authentication agent.
inline constexpr uint kPolkitAllowUserInteraction = 1;

// Who asks: (sa{sv}), here always "system-bus-name" with {"name": unique bus name}.
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

// CheckAuthorization's answer: (bba{ss}).
struct PolkitAuthorizationResult {
    bool isAuthorized = false;
    bool isChallenge = false;
    QMap<QString, QString> details;
};

// One action polkit knows, as EnumerateActions lists it: (ssssssuuua{ss}).
struct PolkitActionDescription {
    QString actionId;
    QString description;
    QString message;
    QString vendorName;
    QString vendorUrl;
    QString iconName;
    uint implicitAny = 0;
    uint implicitInactive = 0;
    uint implicitActive = 0;
    QMap<QString, QString> annotations;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject);
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject);
QDBusArgument& operator<<(QDBusArgument& argument, const PolkitAuthorizationResult& result);
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitAuthorizationResult& result);
QDBusArgument& operator<<(QDBusArgument& argument, const PolkitActionDescription& action);
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitActionDescription& action);

// `value` in its bus form, for a message's arguments. Messages are marshalled and freed on QtDBus's own thread:
// a structure of ours carried there in a QVariant would be copied and destroyed on two threads, the bus form is
// Qt's own value.
template <typename T>
QVariant busForm(const T& value) {
    QDBusArgument argument;
    argument << value;
    return QVariant::fromValue(argument);
}

// Registers the structures above and a{ss} with the bus type system; safe to call more than once.
void registerPolkitTypes();

} // namespace mbw

Q_DECLARE_METATYPE(mbw::PolkitSubject)
Q_DECLARE_METATYPE(mbw::PolkitAuthorizationResult)
Q_DECLARE_METATYPE(mbw::PolkitActionDescription)
