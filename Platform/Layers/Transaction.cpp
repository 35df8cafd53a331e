/*
 * Keeps a per-thread stack of animation settings: begin() pushes a copy of the top entry and
 * commit() pops it, so what a nested transaction sets ends with it. Getters and setters touch only
 * the top entry; with an empty stack they return defaults or do nothing. The flush counter is
 * separate, one atomic shared by all threads.
 */
#include "Platform/Layers/Transaction.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <atomic>
#include <vector>

namespace platform {

namespace {

struct Settings {
    Duration duration{};
    bool disableActions = false;
};

std::vector<Settings>& stack() {
    thread_local std::vector<Settings> transactions;
    return transactions;
}

std::atomic<std::uint64_t> currentGeneration{1};

} // namespace

void Transaction::begin() {
    auto& transactions = stack();
    // The conditional yields a temporary copy, so growing the vector cannot invalidate what is
    // being pushed.
    transactions.push_back(transactions.empty() ? Settings{} : transactions.back());
}

void Transaction::commit() {
    auto& transactions = stack();
    if (!transactions.empty())
        transactions.pop_back();
}

bool Transaction::isOpen() { return !stack().empty(); }

Duration Transaction::animationDuration() {
    const auto& transactions = stack();
    return transactions.empty() ? Duration{} : transactions.back().duration;
}

void Transaction::setAnimationDuration(Duration duration) {
    auto& transactions = stack();
    if (!transactions.empty())
        transactions.back().duration = duration.count() > 0 ? duration : Duration{};
}

void Transaction::setAnimationDuration(double seconds) { setAnimationDuration(secondsToDuration(seconds)); }

bool Transaction::disableActions() {
    const auto& transactions = stack();
    return !transactions.empty() && transactions.back().disableActions;
}

void Transaction::setDisableActions(bool disable) {
    auto& transactions = stack();
    if (!transactions.empty())
        transactions.back().disableActions = disable;
}

Duration Transaction::effectiveAnimationDuration() {
    const auto& transactions = stack();
    // Disabling hides the stored duration without erasing it: 0.25 s reads as zero here, then as
    // 0.25 s once re-enabled.
    if (transactions.empty() || transactions.back().disableActions)
        return Duration{};
    return transactions.back().duration;
}

// The release half pairs with the acquire load in generation(): a thread that reads the new count
// also sees writes made before this flush.
void Transaction::flush() { currentGeneration.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t Transaction::generation() { return currentGeneration.load(std::memory_order_acquire); }

} // namespace platform
