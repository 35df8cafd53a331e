#pragma once
// The description of the machine sent at start-up while analytics is enabled: the number of screens, the model,
// the physical memory, then for each screen, in the screen list's order, its size and whether it is high-density.
// Every event's category is "feature_machine".

#include "MBWShared2/Analytics/GAMeasurement.h"

#include <QSizeF>

namespace mbw {

class GAMeasurement::MachineInfo final : public BatchOfQueries {
public:
    struct ScreenFacts {
        QSizeF size; // the frame, in logical pixels (the backing scale is not applied)
        double backingScaleFactor = 1.0;
    };
    struct Facts {
        QString modelIdentifier;
        std::uint64_t physicalMemory = 0; // bytes
        std::vector<ScreenFacts> screens;

        // The machine as it is now: the model identifier and memory of the machine facts, the screens of the
        // current screen list. Main queue (screens are read there).
        static Facts current();
    };

    MachineInfo();
    explicit MachineInfo(const Facts& facts);

    const std::vector<Request>& requests() const { return requests_; }
    std::vector<std::shared_ptr<const QueryRepresentable>> queries() const override;

    // "<width>x<height>", each rounded to a whole number: 1440x900.
    static QString screenSizeLabel(const QSizeF& size);

private:
    std::vector<Request> requests_;
};

} // namespace mbw
