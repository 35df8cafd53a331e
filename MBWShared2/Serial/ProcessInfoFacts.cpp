/*
 * Gives fixed answers, so the running system is never asked.
 */
#include "MBWShared2/Serial/ProcessInfoFacts.h"

namespace mbw {

bool ProcessInfoFacts::isBigSurOrLater() { return true; }

bool ProcessInfoFacts::isCatalina() { return false; }

} // namespace mbw
