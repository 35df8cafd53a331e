/*
 * Turns stream identities and C++ types into short readable strings for logging, using no shared
 * state, so the functions can be called in any order.
 */
#include "MBWVideo2/Capture/Factory/IdentityText.h"

#include "MBWVideo2/Model/Streams/ApplicationDescription.h"

#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace mbw {

QString identityText(const SemanticIdentity& identity) {
    if (const auto* id = identity.value<QUuid>())
        return id->toString(QUuid::WithoutBraces);
    if (const auto* text = identity.value<QString>())
        return *text;
    if (const auto* url = identity.value<QUrl>())
        return url->toString();
    if (const auto* display = identity.value<std::uint32_t>())
        return QString::number(*display);
    if (const auto* application = identity.value<ApplicationDescription>())
        return application->description();
    // Whatever alternative has no test above ends here, so a new identity type would log as nil
    // until it gets its own branch.
    return QStringLiteral("nil");
}

QString unqualifiedClassName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter instead of
    // delete.
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           std::free);
    // If demangling fails, the mangled name stands in; it holds neither "<" nor "::", so both cuts
    // leave it whole.
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
    // Drop template arguments before looking for the last scope.
    if (const auto angle = name.indexOf(QLatin1Char('<')); angle >= 0)
        name.truncate(angle);
    // For "mbw::BaseVideoImpl" the last scope is at 3, so the name starts at 5.
    if (const auto scope = name.lastIndexOf(QStringLiteral("::")); scope >= 0)
        name = name.mid(scope + 2);
    return name;
}

} // namespace mbw
