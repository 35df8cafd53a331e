#pragma once
// The text form of a state for log lines: its description() when it has one, else its fmt form, else a marker.

#include <QString>

#include <concepts>
#include <fmt/format.h>

namespace mbw {

template <typename State>
QString stateDescription(const State& state) {
    if constexpr (requires {
                      { state.description() } -> std::convertible_to<QString>;
                  })
        return state.description();
    else if constexpr (fmt::is_formattable<State>::value)
        return QString::fromStdString(fmt::format("{}", state));
    else
        return QStringLiteral("(a state without a text form)");
}

} // namespace mbw
