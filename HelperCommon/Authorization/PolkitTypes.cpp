/*
 * Converts polkit's structures to and from their D-Bus form. Each pair of operators must stream
 * the same fields in the same order, since a D-Bus structure carries no field names, only
 * positions and types. registerPolkitTypes() makes these operators known to QtDBus, which then
 * uses them for calls and replies.
 */
#include "HelperCommon/Authorization/PolkitTypes.h"

#include <QDBusMetaType>

namespace mbw {

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject) {
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject) {
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitAuthorizationResult& result) {
    argument.beginStructure();
    argument << result.isAuthorized << result.isChallenge << result.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitAuthorizationResult& result) {
    argument.beginStructure();
    // Both flags are booleans, so swapping them would still match the signature and silently turn
    // a challenge into an authorization.
    argument >> result.isAuthorized >> result.isChallenge >> result.details;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitActionDescription& action) {
    argument.beginStructure();
    argument << action.actionId << action.description << action.message << action.vendorName << action.vendorUrl
             << action.iconName << action.implicitAny << action.implicitInactive << action.implicitActive
             << action.annotations;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitActionDescription& action) {
    argument.beginStructure();
    // Six strings, then three unsigned integers, then the map: a swap among neighbours of one type
    // raises no error and only mixes up the values.
    argument >> action.actionId >> action.description >> action.message >> action.vendorName >> action.vendorUrl >>
        action.iconName >> action.implicitAny >> action.implicitInactive >> action.implicitActive >>
        action.annotations;
    argument.endStructure();
    return argument;
}

void registerPolkitTypes() {
    // The static's initializer runs once, even when several threads make the first call together.
    static const bool registered = [] {
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<PolkitAuthorizationResult>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<PolkitActionDescription>();
        // The list needs its own registration besides its element's, as EnumerateActions answers
        // with an array of these structures.
        qDBusRegisterMetaType<QList<PolkitActionDescription>>();
        return true;
    }();
    (void)registered;
}

} // namespace mbw
