#pragma once
// What a movable item of the desk or the storyboard remembers between two builds of its view: the area it is laid
// out in, its fitted frame, a move under way and its selection. Views are rebuilt often; these objects outlive
// them (TransientStateHolder keeps them for the rest of the process).
//
// Every set() announces a change, also when the value is the same: writers that run while a view is built compare
// first.
//
// Main thread only.

#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QRectF>
#include <QSizeF>

#include <optional>

namespace mbw {

class GenericMovableState : public platform::ObservableObject {
public:
    ~GenericMovableState() override = default;

    // The area the item is laid out in, in points (a stream: the desk's canvas).
    platform::Published<QSizeF> currentViewSize{*this, QSizeF(0, 0)};
    // The rectangle the item occupies at rest, origin (0, 0); none while the item cannot be drawn.
    platform::Published<std::optional<QRectF>> fitRect{*this, std::nullopt};
    // The translation of a move under way, in points; (0, 0) at rest.
    platform::Published<QSizeF> offsetWhileDragging{*this, QSizeF(0, 0)};
    platform::Published<bool> selected{*this, false};

protected:
    GenericMovableState() = default;
};

} // namespace mbw
