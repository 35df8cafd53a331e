/*
 * Builds an MBWError from a printf-style message and, when a cause is given, attaches the text of
 * the current call stack. The cause is only tested for null; its own message is not read.
 */
#include "MBWStash/Shims/Errors/StashErrors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <string>

namespace mbw::stash {

namespace {
QString formatted(const char* format, va_list arguments) {
    // Formatting uses up an argument list, so the measuring pass runs on a copy and the writing
    // pass on the original.
    va_list copy;
    va_copy(copy, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size < 0)
        return QString::fromUtf8(format);
    // One byte more for the terminating zero: "caught 2" measures 8, gets 9 and is cut back to 8.
    std::string text(std::size_t(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(std::size_t(size));
    return QString::fromStdString(text);
}
} // namespace

bool createError(MBWError* error, const std::exception* causedBy, QString* stackTrace, const char* format, ...) {
    if (!error)
        return true;
    va_list arguments;
    va_start(arguments, format);
    *error = MBWError::errorWithMessage(formatted(format, arguments));
    va_end(arguments);
    if (!causedBy)
        return true;
    const QString trace = stackTraceText(backtraceSymbols());
    // Must follow the assignment above, which replaces the whole error, user information included.
    error->setUserInfoValue(QString::fromLatin1(kNSErrorAdditionsUnderlyingExceptionStackTrace), trace);
    if (stackTrace)
        *stackTrace = trace;
    return true;
}

bool createError(MBWError* error, const char* format, ...) {
    if (!error)
        return true;
    va_list arguments;
    va_start(arguments, format);
    *error = MBWError::errorWithMessage(formatted(format, arguments));
    va_end(arguments);
    return true;
}

QStringList backtraceSymbols() {
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    QStringList texts;
    if (!symbols)
        return texts;
    for (int i = 0; i < count && symbols[i]; ++i)
        texts << QString::fromLocal8Bit(symbols[i]);
    // The array and its texts are one allocation, so a single free is right, and only after the
    // texts were copied.
    std::free(symbols);
    return texts;
}

QString stackTraceText(const QStringList& symbols) {
    QString text;
    for (const QString& symbol : symbols)
        text += symbol + "\n";
    return text;
}

} // namespace mbw::stash
