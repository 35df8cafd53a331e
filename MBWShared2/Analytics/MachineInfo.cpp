#include "MBWShared2/Analytics/MachineInfo.h"

#include "MBWShared2/Serial/MachineFacts.h"
#include "MBWShared2/Serial/Serial.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/WindowServer/ScreenList.h"

#include <QGuiApplication>
#include <QScreen>

namespace mbw {
namespace {

// The screen list does not carry the backing scale yet. Our screen list is made from Qt's screens, one for one and
// in the same order, so Qt's screen at the same place with the same size is that display.
double backingScaleFactor(qsizetype index, const platform::Screen& screen) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !platform::DispatchQueue::isMainThread())
        return 1.0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index >= screens.size() || QSizeF(screens[index]->geometry().size()) != screen.frame.size())
        return 1.0;
    return screens[index]->devicePixelRatio();
}

} // namespace

GAMeasurement::MachineInfo::Facts GAMeasurement::MachineInfo::Facts::current() {
    Facts facts;
    facts.modelIdentifier = Serial::modelIdentifier();
    facts.physicalMemory = MachineFacts::current().physicalMemory;
    const std::vector<platform::Screen> screens = platform::ScreenList::current()->screens();
    for (qsizetype i = 0; i < qsizetype(screens.size()); ++i)
        facts.screens.push_back({screens[i].frame.size(), backingScaleFactor(i, screens[i])});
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
    for (const ScreenFacts& screen : facts.screens) {
        requests_.push_back(
            Request::event(category, QStringLiteral("screenSizeInPixels"), screenSizeLabel(screen.size), 1));
        requests_.push_back(Request::event(category, QStringLiteral("screenIsRetina"),
                                           screen.backingScaleFactor > 1.0 ? QStringLiteral("used")
                                                                           : QStringLiteral("not_used"),
                                           0));
    }
}

std::vector<std::shared_ptr<const QueryRepresentable>> GAMeasurement::MachineInfo::queries() const {
    std::vector<std::shared_ptr<const QueryRepresentable>> queries;
    for (const Request& request : requests_)
        queries.push_back(std::make_shared<Request>(request));
    return queries;
}

QString GAMeasurement::MachineInfo::screenSizeLabel(const QSizeF& size) {
    return QString::asprintf("%0.lfx%0.lf", size.width(), size.height());
}

} // namespace mbw
