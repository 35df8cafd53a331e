/*
 * Carries the app text, title text, match mode and update flag that describe a window between a
 * user's choice, JSON and readable text. Whether a text is absent or merely empty matters to
 * equality, isEmpty, hash and toJSON, while friendlyDescription skips both alike. The defaulted
 * equality picks up a new field by itself, but toJSON and fromJSON name their keys by hand and
 * must be extended together.
 */
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"

#include <QHash>
#include <QStringList>

namespace mbw {

int rawValue(WindowMatchMode mode) {
    return int(mode);
}

std::optional<WindowMatchMode> windowMatchModeFromRawValue(std::int64_t rawValue) {
    if (rawValue == 0)
        return WindowMatchMode::byAppNamePartialAndWindowTitlePartial;
    if (rawValue == 1)
        return WindowMatchMode::byAppNameExactAndWindowTitlePartial;
    return std::nullopt;
}

QString caseName(WindowMatchMode mode) {
    return mode == WindowMatchMode::byAppNameExactAndWindowTitlePartial
               ? QStringLiteral("byAppNameExactAndWindowTitlePartial")
               : QStringLiteral("byAppNamePartialAndWindowTitlePartial");
}

WindowDescriptor::WindowDescriptor(std::optional<QString> appMatch, std::optional<QString> titleMatch,
                                   WindowMatchMode mode)
    : mode(mode), appMatch(std::move(appMatch)), titleMatch(std::move(titleMatch)) {}

WindowDescriptor WindowDescriptor::fromUserChoice(std::optional<QString> ownerName,
                                                  std::optional<QString> windowName) {
    return WindowDescriptor(std::move(ownerName), std::move(windowName),
                            WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
}

bool WindowDescriptor::isEmpty() const {
    return !appMatch && !titleMatch;
}

// Collects up to two phrases and joins them, so the separator appears only when both exist. Exact
// mode with app "Mail" and title "Inbox" gives "Exactly: Mail, and title 'Inbox'"; with the title
// alone it gives "title 'Inbox'".
std::optional<QString> WindowDescriptor::friendlyDescription() const {
    QStringList phrases;
    if (appMatch && !appMatch->isEmpty()) {
        phrases << (mode == WindowMatchMode::byAppNameExactAndWindowTitlePartial ? QStringLiteral("Exactly: ")
                                                                                  : QStringLiteral("App: ")) +
                       *appMatch;
    }
    if (titleMatch && !titleMatch->isEmpty())
        phrases << QStringLiteral("title '") + *titleMatch + QLatin1Char('\'');
    if (phrases.isEmpty())
        return std::nullopt;
    return phrases.join(QStringLiteral(", and "));
}

QString WindowDescriptor::description() const {
    // Absent prints as <empty> while a present empty text prints nothing, which keeps the two
    // apart in the output.
    const auto text = [](const std::optional<QString>& t) { return t ? *t : QStringLiteral("<empty>"); };
    return QStringLiteral("WindowDescriptor(mode: ") + caseName(mode) + QStringLiteral(", appMatch: ") +
           text(appMatch) + QStringLiteral(", titleMatch: ") + text(titleMatch) + QLatin1Char(')');
}

// Mixes in the same four fields that the defaulted equality compares, so equal descriptors hash
// alike. A field left out of equality must not be added here.
std::size_t WindowDescriptor::hash() const {
    std::size_t seed = 0;
    seed = qHashMulti(seed, rawValue(mode));
    for (const auto* text : {&appMatch, &titleMatch}) {
        // The presence flag goes in before the text, so an absent text adds 0 and an empty one
        // adds 1 plus its own hash.
        seed = qHashMulti(seed, text->has_value() ? 1 : 0);
        if (*text)
            seed = qHashMulti(seed, **text);
    }
    return qHashMulti(seed, updateContinuously);
}

WindowDescriptor WindowDescriptor::fromJSON(const Json& object) {
    WindowDescriptor descriptor;
    const Json* mode = json::member(object, "mode");
    // The kind is tested before get, which throws on a value such as a string. A floating 1.0 is
    // not an integer here and leaves partial matching.
    if (mode && mode->is_number_integer() && mode->get<std::int64_t>() == 1)
        descriptor.mode = WindowMatchMode::byAppNameExactAndWindowTitlePartial;
    descriptor.appMatch = json::string(object, "app");
    descriptor.titleMatch = json::string(object, "title");
    descriptor.updateContinuously = json::boolean(object, "updateContinuously").value_or(false);
    return descriptor;
}

Json WindowDescriptor::toJSON() const {
    Json object = Json::object();
    object["mode"] = rawValue(mode);
    // An absent text writes no key, which fromJSON reads back as absent.
    if (appMatch)
        object["app"] = json::toStd(*appMatch);
    if (titleMatch)
        object["title"] = json::toStd(*titleMatch);
    object["updateContinuously"] = updateContinuously;
    return object;
}

} // namespace mbw
