#pragma once
// What passes between a transport bar and a stream with a timeline or pages: the actions a button sends, the
// description of one button, and the capability a stream adopts to offer a transport.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace mbw {

enum class TransportAction {
    previous = 0,
    next = 1,
    beginning = 2,
    end = 3,
    play = 4,
    pause = 5,
};
int rawValue(TransportAction action);
// No action for a raw value outside 0 to 5.
std::optional<TransportAction> transportActionFromRawValue(std::int64_t rawValue);
QString caseName(TransportAction action);

// One transport button. `id` is fixed by the constructor (label, "_", icon name) and does not follow later edits.
struct TransportPart {
    TransportPart(QString label, QString iconName, TransportAction action);

    QString id;
    QString label;
    QString iconName;
    TransportAction action;

    bool operator==(const TransportPart&) const = default;
};

class Transportable {
public:
    virtual ~Transportable() = default;
    // The actions offered, in button order; empty when there is no transport at present.
    virtual std::vector<TransportAction> transportParts() const = 0;
    // Where the stream is (a time, a page); may be empty.
    virtual QString positionLabel() const = 0;
    // Performs the action; an action the stream does not handle is ignored.
    virtual void handleAction(TransportAction action) = 0;
};

} // namespace mbw
