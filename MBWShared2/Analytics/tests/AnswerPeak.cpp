// Sends one batch to the batch URL given as its argument, then prints the outcome's first line and, on a second
// line, how far the process's peak memory rose while it ran (kilobytes). The memory test runs it as a child
// process, so that the peak is this POST's alone.
#include "MBWShared2/Analytics/GAMeasurement.h"
#include "MBWShared2/Logging/Logging.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    using mbw::GAMeasurement;
    using Collect = GAMeasurement::Models::Collect;

    QTemporaryDir folder;
    mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
    auto defaults = std::make_shared<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.conf")));
    platform::UserDefaults::setStandard(defaults);
    defaults->setValue(QString::fromLatin1(GAMeasurement::kBatchURLKey), QString::fromLocal8Bit(argv[1]));
    GAMeasurement::setup(Collect(Collect::AnalyticsVersion::one, Collect::Identifier::user(QStringLiteral("u")),
                                 QStringLiteral("UA-1"), std::nullopt, std::nullopt, std::nullopt));
    QString outcome = QStringLiteral("no outcome");
    GAMeasurement::setLog([&](const QString& message) {
        if (message.startsWith(QLatin1String("Queueing: ")))
            return;
        outcome = message.section(QLatin1Char('\n'), 0, 0);
        app.quit();
    });

    const long before = peakKilobytes();
    // A full batch goes at once.
    for (std::size_t i = 0; i < GAMeasurement::kBatchLimit; ++i)
        GAMeasurement::track(GAMeasurement::Request::screen(QStringLiteral("screen")));
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("%s\n%ld\n", outcome.toUtf8().constData(), peakKilobytes() - before);
    GAMeasurement::reset();
    platform::UserDefaults::setStandard(nullptr);
    mbw::Logging::setShared(nullptr);
    return 0;
}
