#pragma once
// Where an action was dispatched from: the caller's file, function and line, and an optional note. For logs and
// middleware; the reducer never sees it.

#include <QString>

#include <optional>
#include <source_location>
#include <string>

namespace mbw {

struct ActionSource {
    std::string file;
    std::string function;
    int line = 0;
    std::optional<QString> info;

    // The calling site, with an optional note: store->dispatch(action, ActionSource::here(note)).
    static ActionSource here(std::optional<QString> info = std::nullopt,
                             std::source_location where = std::source_location::current()) {
        return ActionSource{where.file_name(), where.function_name(), static_cast<int>(where.line()),
                            std::move(info)};
    }

    bool operator==(const ActionSource&) const = default;
};

} // namespace mbw
