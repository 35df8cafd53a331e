#pragma once
// A named debouncer for the audio layers: only the last block of a burst runs, `delayPeriod` seconds after it was
// submitted, on the debouncer's queue (the main queue unless given). Use one debouncer from one thread or queue.

#include "MBWShared2/Timing/Debounce.h"

#include <QString>

namespace mbw::stash {

class Debouncer {
public:
    Debouncer(QString name, double delayPeriod, std::shared_ptr<platform::DispatchQueue> queue = nullptr);
    static std::shared_ptr<Debouncer> debouncerWithName(QString name, double delayPeriod,
                                                        std::shared_ptr<platform::DispatchQueue> queue = nullptr);

    const QString& name() const { return name_; }
    double delayPeriod() const { return delayPeriod_; }
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

    void debounce(platform::Work block);

private:
    QString name_;
    double delayPeriod_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    Debounce debouncer_;
};

} // namespace mbw::stash
