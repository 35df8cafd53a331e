/*
 * Ties a name, a delay and a target queue to one Debounce, which receives each block together with
 * that queue.
 */
#include "MBWStash/Shims/Debouncer/Debouncer.h"

namespace mbw::stash {

// A null queue is replaced once here, so debounce() and queue() need no fallback of their own.
Debouncer::Debouncer(QString name, double delayPeriod, std::shared_ptr<platform::DispatchQueue> queue)
    : name_(std::move(name)), delayPeriod_(delayPeriod),
      queue_(queue ? std::move(queue) : platform::DispatchQueue::main()), debouncer_(delayPeriod) {}

std::shared_ptr<Debouncer> Debouncer::debouncerWithName(QString name, double delayPeriod,
                                                        std::shared_ptr<platform::DispatchQueue> queue) {
    return std::make_shared<Debouncer>(std::move(name), delayPeriod, std::move(queue));
}

void Debouncer::debounce(platform::Work block) { debouncer_.run(std::move(block), queue_); }

} // namespace mbw::stash
