/*
 * Builds the start-up report as a list of requests that GAMeasurement::track can queue as a batch.
 * The constructor raises the stored launch count and fills requests_ once; queries() afterwards
 * only copies that list. The operating system entry is the kernel release, cut down to three
 * numbers by versionTriple.
 */
#include "MBWShared2/Analytics/AppStart.h"

#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"
#include "MBWShared2/Analytics/MachineInfo.h"
#include "MBWShared2/Serial/MachineFacts.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UserDefaults.h"

namespace mbw {

GAMeasurement::AppStart::AppStart(bool analyticsEnabled) {
    MBW_ASSERT_MAIN_QUEUE();
    const auto defaults = platform::UserDefaults::standard();
    const QString launchCount = QString::fromLatin1(GoogleAnalyticsNew::kApplicationLaunchCount);
    defaults->setValue(launchCount, defaults->integerForKey(launchCount) + 1);

    const QString version = platform::Bundle::main().version();
    requests_ = {
        Request::screen(QStringLiteral("Startup")),
        Request::event(QStringLiteral("app"), QStringLiteral("start"),
                       version.isEmpty() ? QStringLiteral("0.0.0") : version, 0),
        Request::event(QStringLiteral("app"), QStringLiteral("osVersion"), operatingSystemVersion(), 0),
        Request::event(QStringLiteral("analyticsEnabled"), QString(),
                       analyticsEnabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"), 0),
    };
    // The four requests above are made either way, so a report with analytics disabled still says
    // so.
    if (analyticsEnabled) {
        const MachineInfo machine;
        requests_.insert(requests_.end(), machine.requests().begin(), machine.requests().end());
    }
}

// Each request is copied into its own shared object, so the result stays valid after this AppStart
// is gone.
std::vector<std::shared_ptr<const QueryRepresentable>> GAMeasurement::AppStart::queries() const {
    std::vector<std::shared_ptr<const QueryRepresentable>> queries;
    for (const Request& request : requests_)
        queries.push_back(std::make_shared<Request>(request));
    return queries;
}

QString GAMeasurement::AppStart::operatingSystemVersion() {
    return versionTriple(MachineFacts::current().kernelVersion);
}

QString GAMeasurement::AppStart::versionTriple(const QString& release) {
    int numbers[3] = {0, 0, 0};
    qsizetype at = 0;
    for (int& number : numbers) {
        const qsizetype start = at;
        // isDigit() also accepts digits of other scripts; the limit of 128 keeps to ASCII.
        while (at < release.size() && release.at(at).isDigit() && release.at(at).unicode() < 128)
            ++at;
        if (at == start)
            break;
        bool ok = false;
        number = release.mid(start, at - start).toInt(&ok);
        // A run too long for int, such as 99999999999, counts as 0, and parsing goes on after it.
        if (!ok)
            number = 0;
        // "6.1-rc2" stops at the dash: 6 and 1 are stored and the third number stays 0, giving
        // "6.1.0".
        if (at >= release.size() || release.at(at) != QLatin1Char('.'))
            break;
        ++at;
    }
    return QStringLiteral("%1.%2.%3").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
}

} // namespace mbw
