/*
 * Looks only at whether the variable exists and ignores its contents.
 */
#include "MBWShared2/Serial/TestUtils.h"

#include <QtGlobal>

namespace mbw {

bool TestUtils::runningInTest() { return qEnvironmentVariableIsSet(kRunningInTestVariable); }

} // namespace mbw
