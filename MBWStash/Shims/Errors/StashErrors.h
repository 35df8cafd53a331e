#pragma once
// Errors of the audio layers: domain "MBW", code 0, a printf-style message (a literal format, checked by the
// compiler; outside text only as an argument), and, when a cause is given, the call stack where it was caught.

#include "MBWShared2/Utils/MBWError.h"

#include <QString>
#include <QStringList>

#include <exception>

namespace mbw::stash {

// The user-information key of an error's stack text.
inline constexpr const char* kNSErrorAdditionsUnderlyingExceptionStackTrace = "kNSErrorAdditionsUnderlyingExceptionStackTrace";

// The error, with the stack text of the catch site when `causedBy` is given (C++ exceptions carry no stack of
// their own) in its user information under kNSErrorAdditionsUnderlyingExceptionStackTrace, and also through
// `stackTrace` when asked for. Always true, as the callers expect.
bool createError(MBWError* error, const std::exception* causedBy, QString* stackTrace, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
bool createError(MBWError* error, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The current call stack as symbol texts, one per frame, stopping at a frame without text.
QStringList backtraceSymbols();
// Each frame's text followed by a line break; empty without frames.
QString stackTraceText(const QStringList& symbols);

} // namespace mbw::stash
