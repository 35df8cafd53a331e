#pragma once
// Keeping a remembered selection (an element's identifier) pointing at an element of a list that a change may
// shrink: the scene's selected stream and the scene list's selected scene.

#include <QUuid>

#include <cstddef>
#include <optional>
#include <utility>

namespace mbw {

namespace detail {
// Writes the "state" channel's line about the fallback choice.
void logSelectionFallback(std::size_t position, const QUuid& oldSelection);

// The element's identifier; none for an empty stream reference, which can be neither selected nor chosen.
template <typename Element>
std::optional<QUuid> selectionIdentifierOf(const Element& element) {
    if constexpr (requires { element->id(); }) {
        if (!element)
            return std::nullopt;
        return element->id();
    } else {
        return element.id();
    }
}
} // namespace detail

// Runs `someWork` (which changes the list that `list` reads) exactly once and returns the selection to store
// afterwards:
// - unchanged when it was absent or named no element before the work, or still names one after it;
// - absent when the list is empty after the work;
// - otherwise the identifier of the element just before the old selected one (the first element when the
//   selected one was first), brought inside the list when the work removed more than the selected element.
// `list` is called once before and once after the work; elements are streams (pointers) or scenes (values).
template <typename ListReader, typename Work>
std::optional<QUuid> ensureValidSelection(const std::optional<QUuid>& selection, ListReader&& list, Work&& someWork) {
    std::optional<std::size_t> position;
    if (selection) {
        const auto& before = list();
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (detail::selectionIdentifierOf(before[i]) == *selection) {
                position = i;
                break;
            }
        }
    }
    std::forward<Work>(someWork)();
    if (!position)
        return selection;

    const auto& after = list();
    for (const auto& element : after) {
        if (detail::selectionIdentifierOf(element) == *selection)
            return selection;
    }
    if (after.empty())
        return std::nullopt;

    std::size_t chosen = *position > 0 ? *position - 1 : 0;
    // Elements sharing the selected identifier may all go at once, leaving the list shorter than the old
    // position: take the last element then.
    if (chosen >= after.size())
        chosen = after.size() - 1;
    // An empty slot there: the nearest element before it, else the nearest after it.
    std::optional<std::size_t> found;
    for (std::size_t i = chosen + 1; i-- > 0 && !found;)
        if (detail::selectionIdentifierOf(after[i]))
            found = i;
    for (std::size_t i = chosen + 1; i < after.size() && !found; ++i)
        if (detail::selectionIdentifierOf(after[i]))
            found = i;
    if (!found)
        return std::nullopt;
    detail::logSelectionFallback(*found, *selection);
    return detail::selectionIdentifierOf(after[*found]);
}

} // namespace mbw
