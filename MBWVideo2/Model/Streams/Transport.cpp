/*
 * Converts transport actions to and from integers and names, and builds button descriptions.
 */
#include "MBWVideo2/Model/Streams/Transport.h"

namespace mbw {

int rawValue(TransportAction action) {
    return int(action);
}

std::optional<TransportAction> transportActionFromRawValue(std::int64_t rawValue) {
    // Tested at 64 bits, since casting 4294967296 to the int-based enum would wrap to 0, previous.
    if (rawValue < 0 || rawValue > 5)
        return std::nullopt;
    return TransportAction(rawValue);
}

QString caseName(TransportAction action) {
    switch (action) {
    case TransportAction::previous:
        return QStringLiteral("previous");
    case TransportAction::next:
        return QStringLiteral("next");
    case TransportAction::beginning:
        return QStringLiteral("beginning");
    case TransportAction::end:
        return QStringLiteral("end");
    case TransportAction::play:
        return QStringLiteral("play");
    case TransportAction::pause:
        return QStringLiteral("pause");
    }
    return {};
}

// The id is declared first, so it is built before label and iconName are moved from; declaring it
// later would join emptied strings.
TransportPart::TransportPart(QString label, QString iconName, TransportAction action)
    : id(label + QLatin1Char('_') + iconName), label(std::move(label)), iconName(std::move(iconName)),
      action(action) {}

} // namespace mbw
