#include "MBWVideo2/Window/Finder/RegularExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace mbw {

RegularExpressionError::RegularExpressionError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

struct RegularExpression::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;

    Code() = default;
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

RegularExpression::RegularExpression(const QString& pattern, bool timed) : pattern_(pattern) {
    const QByteArray utf8 = pattern.toUtf8();
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto code = std::make_shared<Code>();
    // Titles are read from other programs: text that is not valid UTF-8 never matches, rather than failing. The
    // automatic callouts let a search with a deadline look at the clock.
    const std::uint32_t options =
        PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (timed ? PCRE2_AUTO_CALLOUT : 0u);
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.constData()), PCRE2_SIZE(utf8.size()), options,
                               &error, &offset, nullptr);
    if (!code->code) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, sizeof buffer);
        throw RegularExpressionError(QStringLiteral("%1 at offset %2")
                                         .arg(QString::fromUtf8(reinterpret_cast<const char*>(buffer)))
                                         .arg(qulonglong(offset)));
    }
    code->context = pcre2_match_context_create(nullptr);
    if (!code->context)
        throw std::bad_alloc();
    pcre2_set_match_limit(code->context, kMatchLimit);
    pcre2_set_depth_limit(code->context, kDepthLimit);
    pcre2_set_heap_limit(code->context, kHeapLimitKiB);
    code_ = std::move(code);
}

QString RegularExpression::escapedPattern(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // Half a surrogate pair becomes "?" in UTF-8, in titles and patterns alike: escaped, it stays literal.
        const bool pairedSurrogate = (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ||
                                     (c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate());
        const bool plain = (u >= 0x80 && (!c.isSurrogate() || pairedSurrogate)) || (u >= '0' && u <= '9') ||
                           (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!plain)
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

namespace {

struct Clock {
    RegularExpression::Deadline deadline;
    unsigned calls = 0;
};

// Called at every item of the pattern: the clock is read every so often, and a search past its deadline ends.
int lookAtTheClock(pcre2_callout_block*, void* data) {
    auto& clock = *static_cast<Clock*>(data);
    if (++clock.calls % 256 != 0)
        return 0;
    return std::chrono::steady_clock::now() < clock.deadline ? 0 : PCRE2_ERROR_MATCHLIMIT;
}

} // namespace

RegularExpression::Found RegularExpression::search(const QString& subject) const {
    return search(subject, Deadline::max());
}

RegularExpression::Found RegularExpression::search(const QString& subject, Deadline deadline) const {
    const QByteArray utf8 = subject.toUtf8();
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    if (!data)
        throw std::bad_alloc();
    // The shared context stays untouched: expressions are searched from several threads at once.
    pcre2_match_context* context = code_->context;
    Clock clock{deadline};
    if (deadline != Deadline::max()) {
        context = pcre2_match_context_copy(code_->context);
        if (!context) {
            pcre2_match_data_free(data);
            throw std::bad_alloc();
        }
        pcre2_set_callout(context, &lookAtTheClock, &clock);
    }
    const int result = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(utf8.constData()),
                                   PCRE2_SIZE(utf8.size()), 0, 0, data, context);
    if (context != code_->context)
        pcre2_match_context_free(context);
    pcre2_match_data_free(data);
    if (result >= 0)
        return Found::match;
    if (result == PCRE2_ERROR_NOMATCH)
        return Found::noMatch;
    // The limits, or an error of the same kind (heap exhausted): no answer within bounds.
    return Found::gaveUp;
}

QString RegularExpression::description() const {
    return QStringLiteral("RegularExpression(%1, caseInsensitive)").arg(pattern_);
}

} // namespace mbw
