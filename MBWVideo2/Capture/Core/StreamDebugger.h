#pragma once
// Where a capturer writes human-readable lines about what it is doing, for the per-input debug views. Header-only:
// the display layers include it (through the capturer interfaces) without linking the capture parts.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"
#include "Platform/Reactive/Publisher.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mbw {

class StreamDebugger {
public:
    virtual ~StreamDebugger() = default;
    // Any thread; never blocks.
    virtual void setDebugLine(const QString& context, const QString& line) = 0;
    // Adopts what `other` collected, when this kind of debugger knows `other`'s kind. On the calling thread.
    virtual void takeStateFrom(const StreamDebugger& other) = 0;
};

// Keeps the latest line per context name. Its lines and update time change only on the main queue, so views
// observing them redraw on the main thread. Made with create(): pending updates hold the debugger.
class SimpleStreamDebugger final : public StreamDebugger,
                                   public platform::ObservableObject,
                                   public std::enable_shared_from_this<SimpleStreamDebugger> {
    struct Key {};

public:
    using Lines = std::map<QString, QString>;
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    static constexpr const char* kDefaultContextName = "Not Set";

    // `now` tells the time for lastUpdated (the system clock when empty).
    static std::shared_ptr<SimpleStreamDebugger> create(Clock now = {}) {
        return std::make_shared<SimpleStreamDebugger>(Key{}, std::move(now));
    }

    SimpleStreamDebugger(Key, Clock now)
        : now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
          lastUpdated_(*this, now_()), lines_(*this, Lines{}) {}

    // Stores the line on the main queue later, then moves lastUpdated on, in that one update. Returns at once,
    // also on the main thread.
    void setDebugLine(const QString& context, const QString& line) override {
        platform::DispatchQueue::main()->async([self = shared_from_this(), context, line] {
            Lines lines = self->lines_.get();
            lines[context] = line;
            self->lines_.set(lines);
            self->lastUpdated_.set(self->now_());
        });
    }

    // Takes a SimpleStreamDebugger's whole set of lines; keeps this one's update time and name. Other kinds of
    // debugger are ignored.
    void takeStateFrom(const StreamDebugger& other) override {
        if (const auto* simple = dynamic_cast<const SimpleStreamDebugger*>(&other))
            lines_.set(simple->lines());
    }

    // "context: line", or none when the context has no line.
    std::optional<QString> line(const QString& context) const {
        const Lines lines = lines_.get();
        const auto found = lines.find(context);
        if (found == lines.end())
            return std::nullopt;
        return context + QStringLiteral(": ") + found->second;
    }

    Lines lines() const { return lines_.get(); }
    // The lines now, then every change.
    platform::Publisher<Lines> linesPublisher() const { return lines_.publisher(); }

    TimePoint lastUpdated() const { return lastUpdated_.get(); }
    void setLastUpdated(TimePoint when) { lastUpdated_.set(when); }
    platform::Publisher<TimePoint> lastUpdatedPublisher() const { return lastUpdated_.publisher(); }

    QString contextName() const {
        std::lock_guard lock(nameMutex_);
        return contextName_;
    }
    void setContextName(const QString& name) {
        std::lock_guard lock(nameMutex_);
        contextName_ = name;
    }

private:
    const Clock now_;
    platform::Published<TimePoint> lastUpdated_;
    platform::Published<Lines> lines_;
    mutable std::mutex nameMutex_;
    QString contextName_ = QString::fromLatin1(kDefaultContextName);
};

} // namespace mbw
