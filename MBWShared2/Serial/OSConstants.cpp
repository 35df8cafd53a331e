/*
 * Keeps the outline radius in one atomic that starts at 5.0; the first shared() call builds the
 * constants and stores 10.0 over it, replacing a radius set earlier, while one set later stays.
 */
#include "MBWShared2/Serial/OSConstants.h"

#include "MBWShared2/Serial/ProcessInfoFacts.h"

#include <atomic>

namespace mbw {
namespace {

std::atomic<double> windowRadiusValue{5.0};

} // namespace

OSConstants::OSConstants() { Highlighting::setWindowRadius(ProcessInfoFacts::isBigSurOrLater() ? 10.0 : 5.0); }

const OSConstants& OSConstants::shared() {
    static const OSConstants constants;
    return constants;
}

double OSConstants::Highlighting::windowRadius() { return windowRadiusValue.load(std::memory_order_relaxed); }

void OSConstants::Highlighting::setWindowRadius(double radius) {
    windowRadiusValue.store(radius, std::memory_order_relaxed);
}

} // namespace mbw
