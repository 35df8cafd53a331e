#pragma once
// A compiled regular expression for finding windows by their owner's name and title: case-insensitive, over
// Unicode text (PCRE2). A search gives up after a bounded amount of work, so a pattern that backtracks without end
// over a long title (user patterns run over titles that other programs set) cannot stall its caller.
//
// Threads: a compiled expression is immutable and may be shared and searched from any thread.

#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace mbw {

// A pattern that does not compile.
class RegularExpressionError : public std::runtime_error {
public:
    explicit RegularExpressionError(const QString& message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

class RegularExpression {
public:
    // How much backtracking one search may do before it gives up (PCRE2's match and depth limits), and how much
    // memory its backtracking frames may take (PCRE2's heap limit, in KiB): a frame holds every capture group, so a
    // pattern of thousands of groups would otherwise take gigabytes within the other two bounds.
    static constexpr unsigned kMatchLimit = 100'000;
    static constexpr unsigned kDepthLimit = 10'000;
    static constexpr unsigned kHeapLimitKiB = 16 * 1024;

    enum class Found : std::uint8_t { match = 1, noMatch, gaveUp };

    // Throws RegularExpressionError. `timed`: searches keep to a deadline they are given; the pattern then carries
    // a callout at every item, which makes it larger, so one near the size limit no longer compiles.
    explicit RegularExpression(const QString& pattern, bool timed = false);

    // `text` with every ASCII character that is not a letter or a digit escaped, and every half of a surrogate
    // pair without its other half, so that the whole text is taken literally.
    static QString escapedPattern(const QString& text);

    // Whether the expression matches anywhere in `subject`.
    Found search(const QString& subject) const;
    // The same, a timed expression also giving up at `deadline`. The bounds above hold for one starting place in
    // the subject: a pattern that stays within them at each place of a long title can take minutes over them all.
    using Deadline = std::chrono::steady_clock::time_point;
    Found search(const QString& subject, Deadline deadline) const;

    const QString& pattern() const { return pattern_; }
    // "RegularExpression(<pattern>, caseInsensitive)" for log lines.
    QString description() const;

private:
    struct Code;
    QString pattern_;
    std::shared_ptr<const Code> code_;
};

} // namespace mbw
