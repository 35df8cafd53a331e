#pragma once
// The one width of the property rows' label column, shared by every row of the properties pane: the widest label
// shown so far. It starts at 0 and never shrinks while the program runs.
//
// Main thread only.

#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"
#include "Platform/Reactive/Publisher.h"

#include <memory>

class QWidget;

namespace mbw {

class PropertiesState final : public platform::ObservableObject {
public:
    static std::shared_ptr<PropertiesState> shared();

    double maxLabelWidth() const;
    // Takes `width` when it is not below the current width; a smaller one is ignored.
    void reportLabelWidth(double width);

    // The current width at once, then each width taken.
    platform::Publisher<double> maxLabelWidthPublisher() const;

private:
    platform::Published<double> maxLabelWidth_{*this, 0.0};
};

// Makes `label` a cell of the shared column: at least the column's width, its text right-aligned; its own width,
// when wider, widens the column for every row.
void alignedPropertyLabel(QWidget* label);

} // namespace mbw
