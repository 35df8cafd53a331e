/*
 * Turns facts about the machine into a fixed list of analytics events when the object is built;
 * queries() later hands out copies of them. The default constructor reads the live machine, while
 * the other takes given facts, so the event building does not depend on the hardware.
 */
#include "MBWShared2/Analytics/MachineInfo.h"

#include "MBWShared2/Serial/MachineFacts.h"
#include "MBWShared2/Serial/Serial.h"
#include "Platform/WindowServer/ScreenList.h"

namespace mbw {

GAMeasurement::MachineInfo::Facts GAMeasurement::MachineInfo::Facts::current() {
    Facts facts;
    facts.modelIdentifier = Serial::modelIdentifier();
    facts.physicalMemory = MachineFacts::current().physicalMemory;
    const std::vector<platform::Screen> screens = platform::ScreenList::current()->screens();
    // Only the frame's size is kept; its position on the desktop is dropped.
    for (const platform::Screen& screen : screens)
        facts.screens.push_back({screen.frame.size(), screen.backingScaleFactor});
    return facts;
}

GAMeasurement::MachineInfo::MachineInfo() : MachineInfo(Facts::current()) {}

GAMeasurement::MachineInfo::MachineInfo(const Facts& facts) {
    const QString category = Request::feature_label(QStringLiteral("machine"));
    const QString empty(QLatin1String(""));
    requests_ = {
        Request::event(category, QStringLiteral("screenCount"), empty, std::int64_t(facts.screens.size())),
        Request::event(category, QStringLiteral("macModel"), facts.modelIdentifier, 1),
        Request::event(category, QStringLiteral("physicalMemory"), empty, std::int64_t(facts.physicalMemory)),
    };
    // Two events per screen follow the three machine events, so n screens give 3 + 2n: two screens
    // make seven, with their sizes at indexes 3 and 5.
    for (const ScreenFacts& screen : facts.screens) {
        requests_.push_back(
            Request::event(category, QStringLiteral("screenSizeInPixels"), screenSizeLabel(screen.size), 1));
        // Any scale above 1 counts, so 1.25 is reported as "used".
        requests_.push_back(Request::event(category, QStringLiteral("screenIsRetina"),
                                           screen.backingScaleFactor > 1.0 ? QStringLiteral("used")
                                                                           : QStringLiteral("not_used"),
                                           0));
    }
}

std::vector<std::shared_ptr<const QueryRepresentable>> GAMeasurement::MachineInfo::queries() const {
    std::vector<std::shared_ptr<const QueryRepresentable>> queries;
    // Copies let the queries outlive this object, which callers may pass as a temporary.
    for (const Request& request : requests_)
        queries.push_back(std::make_shared<Request>(request));
    return queries;
}

QString GAMeasurement::MachineInfo::screenSizeLabel(const QSizeF& size) {
    // A precision point without digits means zero decimals: 1439.6 by 899.2 becomes "1440x899".
    return QString::asprintf("%0.lfx%0.lf", size.width(), size.height());
}

} // namespace mbw
