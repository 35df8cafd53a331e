/*
 * Ties stored consent, a stored user identifier and the start-up report to GAMeasurement, whose
 * base items and log hook are shared by the whole process. The constructor registers defaults,
 * finds or makes the identifier, then installs both. Asking for consent has to come before
 * reporting the start: the question depends on the launches counted so far, and the report adds
 * one. Consent, launch count and identifier live in the standard user defaults, so they carry over
 * from one start to the next.
 */
#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"

#include "MBWShared2/Analytics/AppStart.h"
#include "MBWShared2/Logging/Logging.h"
#include "MBWShared2/Serial/Serial.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPainter>

namespace mbw {
namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// The language of the current locale, as its ISO code; absent for the "C" locale, which names none.
std::optional<QString> userLanguage() {
    // QLocale() is the application's default locale, so QLocale::setDefault() changes the result:
    // German (Germany) gives "de", without the country.
    const QLocale::Language language = QLocale().language();
    if (language == QLocale::C || language == QLocale::AnyLanguage)
        return std::nullopt;
    return QLocale::languageToCode(language);
}

// The application's "StatisticsCollection" picture when it ships one, else a small bar chart.
QImage statisticsCollectionImage() {
    const QString file = platform::Bundle::main().pathForResource(QStringLiteral("StatisticsCollection.png"));
    if (QFileInfo(file).isFile()) {
        // A file that exists but cannot be decoded gives a null image, and the drawn chart is used
        // instead.
        QImage image(file);
        if (!image.isNull())
            return image;
    }
    constexpr int kSide = 128;
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves new pixels uninitialised, so without this fill the area outside the rounded
    // plate would show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3b, 0x6e, 0xa8));
    painter.drawRoundedRect(QRectF(4, 4, kSide - 8, kSide - 8), 24, 24);
    painter.setBrush(Qt::white);
    // Bars stand on y = 100 and start 21 apart: the first covers x 24 to 38 and y 66 to 100, the
    // last x 87 to 101 and y 24 to 100, all inside the plate's 4 to 124.
    const double heights[] = {34, 58, 46, 76};
    for (int i = 0; i < 4; ++i)
        painter.drawRoundedRect(QRectF(24 + i * 21, 100 - heights[i], 14, heights[i]), 3, 3);
    return image;
}

} // namespace

GoogleAnalyticsNew::GoogleAnalyticsNew(bool checkIfKnownDevMachine, const QString& trackingID,
                                       DevMachineTest isKnownDevMachine)
    : checkIfKnownDevMachine_(checkIfKnownDevMachine), isKnownDevMachine_(std::move(isKnownDevMachine)) {
    MBW_ASSERT_MAIN_QUEUE();
    // Calling an empty std::function throws, so onKnownDevMachine() relies on this fallback being
    // in place.
    if (!isKnownDevMachine_)
        isKnownDevMachine_ = [] { return Serial::isAKnownDevMachine(); };
    // Registered values answer only where nothing is stored, so earlier consent and counts
    // survive. The user identifier is not among them, since it has to be made per user.
    registerDefaults(*platform::UserDefaults::standard());
    const QUuid user = getUserIdentifier();
    using Collect = GAMeasurement::Models::Collect;
    GAMeasurement::setDefaultValues(Collect(Collect::AnalyticsVersion::one, Collect::Identifier::client(user),
                                            trackingID, QStringLiteral("app"), userLanguage(),
                                            GAMeasurement::Models::AppInfo::defaultInfo()));
    // The hook can outlive the client and run on another thread, so it captures the weak token
    // instead of this and touches no member. The message goes in as an argument, which keeps
    // braces in it from being read as a format.
    GAMeasurement::setLog([alive = std::weak_ptr<const bool>(alive_)](const QString& message) {
        if (alive.lock())
            Shared2::analytics()->info("{}", message);
    });
    if (trackingID.isEmpty())
        Shared2::analytics()->info("No analytics tracking identifier is set: usage reports are not sent");
}

GoogleAnalyticsNew::~GoogleAnalyticsNew() = default;

QString GoogleAnalyticsNew::configuredTrackingID() {
    return platform::UserDefaults::standard()->stringForKey(key(kTrackingIDKey)).value_or(QString());
}

void GoogleAnalyticsNew::registerDefaults(platform::UserDefaults& defaults) {
    defaults.registerDefaults({
        {key(kAllowStatisticsCollection), true},
        {key(kApplicationLaunchCount), qint64(0)},
        {key(kHavePromptedSinceSwitchingAnalytics), false},
        {key(kTrackingIDKey), QString()},
    });
    GAMeasurement::registerDefaults(defaults);
}

QUuid GoogleAnalyticsNew::getUserIdentifier() {
    const auto defaults = platform::UserDefaults::standard();
    // Only the plain 36-character form counts; anything else is replaced.
    const QString stored = defaults->stringForKey(key(kUserUUID)).value_or(QString());
    // The length test turns away forms QUuid would also parse, such as the 38-character one in
    // braces. Text of the right length that does not parse gives a null QUuid and is replaced too.
    const QUuid existing = stored.size() == 36 ? QUuid::fromString(stored) : QUuid();
    if (!existing.isNull())
        return existing;
    const QUuid fresh = QUuid::createUuid();
    defaults->setValue(key(kUserUUID), fresh.toString(QUuid::WithoutBraces).toUpper());
    return fresh;
}

// The flag is tested first, so the machine test does not run when no check was asked for. The
// result is not cached.
bool GoogleAnalyticsNew::onKnownDevMachine() const { return checkIfKnownDevMachine_ && isKnownDevMachine_(); }

void GoogleAnalyticsNew::track(const BatchOfQueries& analytics) { GAMeasurement::track(analytics); }

void GoogleAnalyticsNew::trackApplicationStart(const StartCallback& callback) {
    MBW_ASSERT_MAIN_QUEUE();
    if (onKnownDevMachine())
        return;
    const bool reporting = enabled();
    // Constructing AppStart is what raises the launch count, so the early return above leaves a
    // start uncounted. Queueing it before the callback puts the start-up events ahead of whatever
    // the callback tracks.
    GAMeasurement::track(GAMeasurement::AppStart(reporting));
    if (reporting && callback)
        callback(*this);
}

Alert GoogleAnalyticsNew::consentAlert() {
    Alert alert;
    alert.messageText = QStringLiteral("Help us improve the app!");
    alert.informativeText =
        QStringLiteral("We'd like to collect some non-personal information about what parts of the app you use.\n\n"
                       "It does not contain the contents of your recordings nor any personal information.");
    alert.style = AlertStyle::informational;
    // The order carries meaning: the first button is the one stored as consent.
    alert.buttons = {QStringLiteral("Sounds good"), QStringLiteral("No thanks")};
    alert.icon = statisticsCollectionImage();
    return alert;
}

void GoogleAnalyticsNew::askUserAboutStatisticsCollectionIfNeeded() {
    MBW_ASSERT_MAIN_QUEUE();
    if (onKnownDevMachine())
        return;
    const auto defaults = platform::UserDefaults::standard();
    // The registered default already makes the consent value valid, so in practice the prompted
    // flag decides.
    if (defaults->value(key(kAllowStatisticsCollection)).isValid() &&
        defaults->boolForKey(key(kHavePromptedSinceSwitchingAnalytics)))
        return;
    // The current start is not counted yet: the fourth start reads 3 and returns, the fifth reads
    // 4 and asks.
    if (defaults->integerForKey(key(kApplicationLaunchCount)) <= 3)
        return;
    AlertPresenter::current()->present(consentAlert(), [defaults](AlertResult result) {
        // Shown to nobody (no user interface): not an answer, so ask again next time.
        if (result.response == kAlertNotShown)
            return;
        // Any shown response but the first button is stored as a refusal. The flag is set for both
        // answers, so a refusal is not questioned again.
        defaults->setValue(key(kAllowStatisticsCollection), result.response == kAlertFirstButtonReturn);
        defaults->setValue(key(kHavePromptedSinceSwitchingAnalytics), true);
    });
}

bool GoogleAnalyticsNew::enabled() const {
    if (onKnownDevMachine())
        return false;
    return allowStatisticsCollection();
}

bool GoogleAnalyticsNew::allowStatisticsCollection() {
    return platform::UserDefaults::standard()->boolForKey(key(kAllowStatisticsCollection));
}

void GoogleAnalyticsNew::logAnalyticsMessage(const QString& message) { Shared2::analytics()->info("{}", message); }

} // namespace mbw
