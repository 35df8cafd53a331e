/*
 * Runs one update check at a time, from the feed setting to the alert. start() validates the
 * address, sends the request and arms a time limit; the reply's finished handler sorts the result
 * into a feed or an error, and finished() tells the delegate before it shows an alert. A check
 * that cannot be sent goes straight from start() to finished(). The redirect, timeout and finished
 * handlers share a Pending record, through which the first two say why they aborted the reply.
 * inProgress_ stays set until finished() ends, and weak copies of alive_ show whether the updater
 * was destroyed in between.
 */
#include "MBWVideo2/SoftwareUpdate/SoftwareUpdater.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"
#include "MBWShared2/Network/LimitedReplyBody.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>
#include <QThread>

#include <unistd.h>

namespace mbw {
namespace {

// See the header: one manager for the life of the process, on the main thread, never deleted.
QNetworkAccessManager* session() {
    // Created on first use, which decides the thread it belongs to; start() asserts the main queue
    // before it gets here.
    static QNetworkAccessManager* const manager = new QNetworkAccessManager;
    return manager;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Encodes the separators too, so a value "a&b" becomes "a%26b" and cannot split into a second
// pair. The result is pure ASCII, so Latin-1 loses nothing.
QString percentEncoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QString displayName() {
    return platform::Bundle::main().displayName().value_or(platform::Bundle::main().identifier());
}

FeedParameter shown(const QString& key, const QString& value, const QString& displayKey) {
    return {{QStringLiteral("key"), key},
            {QStringLiteral("value"), value},
            {QStringLiteral("displayKey"), displayKey},
            {QStringLiteral("displayValue"), value}};
}

} // namespace

FeedParameters SoftwareUpdaterDelegate::feedParameters(SoftwareUpdater&, bool) { return {}; }
void SoftwareUpdaterDelegate::didFinishLoading(SoftwareUpdater&, const UpdateFeed&) {}
void SoftwareUpdaterDelegate::didFindValidUpdate(SoftwareUpdater&, const UpdateItem&) {}
void SoftwareUpdaterDelegate::didNotFindUpdate(SoftwareUpdater&) {}
void SoftwareUpdaterDelegate::failedToDownloadUpdate(SoftwareUpdater&, const UpdateItem&, const UpdateError&) {}
void SoftwareUpdaterDelegate::didAbortWithError(SoftwareUpdater&, const UpdateError&) {}

// One request on its way.
struct SoftwareUpdater::Pending {
    // Clears itself when the reply is deleted, so holders of this record never see a dangling
    // pointer. The reply's connections own the record, not the other way round.
    QPointer<QNetworkReply> reply;
    std::shared_ptr<platform::WorkItem> timeout;
    // Set before the reply is aborted, because abort() runs the finished handler at once and that
    // handler reads it.
    bool timedOut = false;
    std::optional<QUrl> refusedRedirect;
};

SoftwareUpdater::SoftwareUpdater()
    : consent_([] { return GoogleAnalyticsNew::allowStatisticsCollection(); }),
      now_([] { return QDateTime::currentDateTimeUtc(); }) {}

SoftwareUpdater::~SoftwareUpdater() {
    alive_.reset(); // first: aborting below finishes the reply at once
    if (pending_) {
        if (pending_->timeout)
            pending_->timeout->cancel();
        // The finished handler still runs here and schedules the reply's deletion, then returns at
        // its alive check without touching a member.
        if (QNetworkReply* reply = pending_->reply)
            reply->abort();
    }
}

void SoftwareUpdater::registerDefaults(platform::UserDefaults& defaults) {
    defaults.registerDefaults({{QString::fromLatin1(kFeedURLKey), QString::fromLatin1(kDefaultFeedURL)}});
}

QUrl SoftwareUpdater::feedURL() {
    const std::optional<QString> text =
        platform::UserDefaults::standard()->stringForKey(QString::fromLatin1(kFeedURLKey));
    // Strict parsing leaves malformed text invalid instead of repairing it, so isUsableFeedURL()
    // can refuse it.
    return QUrl(text.value_or(QString::fromLatin1(kDefaultFeedURL)), QUrl::StrictMode);
}

bool SoftwareUpdater::isUsableFeedURL(const QUrl& url) {
    // An address with a user name or password in it is refused, even over https.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

bool SoftwareUpdater::isFeedSet(const QUrl& url) {
    if (url.isEmpty())
        return false;
    const QString host = url.host().toLower();
    // The leading dot matters: "updates.invalid" counts as unset, while "notinvalid" is an
    // ordinary host.
    return host != QLatin1String("invalid") && !host.endsWith(QLatin1String(".invalid"));
}

bool SoftwareUpdater::isUsableRedirect(const QUrl& from, const QUrl& to) {
    if (from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https"))
        return false;
    return isUsableFeedURL(to);
}

std::optional<QDateTime> SoftwareUpdater::lastUpdateCheckDate() {
    const QVariant value = platform::UserDefaults::standard()->value(QString::fromLatin1(kLastCheckTimeKey));
    QDateTime date;
    // Accepts a stored date value as well as the ISO text that recordCheckTime() writes. Other
    // types, and text that does not parse, leave the date invalid and count as no record.
    if (value.typeId() == QMetaType::QDateTime)
        date = value.toDateTime();
    else if (value.typeId() == QMetaType::QString)
        date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString SoftwareUpdater::currentVersion() { return platform::Bundle::main().version(); }

FeedParameters SoftwareUpdater::systemProfile() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf() returns -1 on failure, which is reported as 0 MB. Widening before the product
    // avoids overflow where long has 32 bits: 4194304 pages of 4096 bytes give 16384 MB.
    const qint64 memoryMB = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize / (1024 * 1024) : 0;
    return {
        shown(QStringLiteral("osName"), QSysInfo::productType(), QStringLiteral("Operating System")),
        shown(QStringLiteral("osVersion"), QSysInfo::productVersion(), QStringLiteral("Operating System Version")),
        shown(QStringLiteral("cpuArch"), QSysInfo::currentCpuArchitecture(), QStringLiteral("CPU Architecture")),
        shown(QStringLiteral("cpuCount"), QString::number(QThread::idealThreadCount()), QStringLiteral("CPU Count")),
        shown(QStringLiteral("ramMB"), QString::number(memoryMB), QStringLiteral("Memory (MB)")),
        shown(QStringLiteral("lang"), QLocale::system().name(), QStringLiteral("Preferred Language")),
        shown(QStringLiteral("appVersion"), currentVersion(), QStringLiteral("Application Version")),
    };
}

bool SoftwareUpdater::checkForUpdates() { return start(CheckKind::interactive); }
bool SoftwareUpdater::checkForUpdatesInBackground() { return start(CheckKind::background); }

// Consent is asked for at each check, so withdrawing it takes effect with the next request. An
// empty consent function counts as a refusal.
bool SoftwareUpdater::sendingProfile() const { return sendsSystemProfile_ && consent_ && consent_(); }

QUrl SoftwareUpdater::requestURL(const QUrl& feed, bool sendingProfile) {
    FeedParameters parameters;
    // The delegate is told whether the profile goes along so that it can leave out parameters the
    // profile repeats; nothing here removes duplicate keys.
    if (delegate_)
        parameters = delegate_->feedParameters(*this, sendingProfile);
    if (sendingProfile) {
        const FeedParameters profile = systemProfile();
        parameters.insert(parameters.end(), profile.begin(), profile.end());
    }
    QStringList pairs;
    // A query already in the feed address is kept and comes first: "channel=a" plus checkbeta 0
    // gives "channel=a&checkbeta=0".
    const QString existing = feed.query(QUrl::FullyEncoded);
    if (!existing.isEmpty())
        pairs.append(existing);
    for (const FeedParameter& parameter : parameters) {
        const auto key = parameter.find(QStringLiteral("key"));
        const auto value = parameter.find(QStringLiteral("value"));
        // An entry without a name is skipped, while one without a value is sent as "key=". The
        // display fields are never sent.
        if (key == parameter.end() || key->second.isEmpty())
            continue;
        pairs.append(percentEncoded(key->second) + QLatin1Char('=') +
                     (value == parameter.end() ? QString() : percentEncoded(value->second)));
    }
    QUrl url = feed;
    if (!pairs.isEmpty())
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

bool SoftwareUpdater::start(CheckKind kind) {
    MBW_ASSERT_MAIN_QUEUE();
    if (inProgress_)
        return false;
    // Set before the early outcomes below as well, since finished() is what clears it. Those paths
    // return true because the check did run and was reported, but they record no check time.
    inProgress_ = true;

    const QUrl feed = feedURL();
    // Has to come before the usability test: the placeholder is a well-formed https address and
    // would pass it, and an empty setting would be reported as a failure.
    if (!isFeedSet(feed)) {
        // Nothing to ask: a lookup of the placeholder would only report that its host was not found.
        finished(kind, UpdateError{UpdateError::Code::noFeed,
                                   QStringLiteral("There is nothing to check. New versions of ") + displayName() +
                                       QStringLiteral(" come through your system's package manager.")});
        return true;
    }
    if (!isUsableFeedURL(feed)) {
        finished(kind, UpdateError{UpdateError::Code::unusableFeedURL,
                                   QStringLiteral("The update feed address is not an https address: ") +
                                       loggableURL(feed)});
        return true;
    }

    QNetworkRequest request(requestURL(feed, sendingProfile()));
    // Each check must see the feed as the server has it now, so the cache is neither read nor
    // written.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Cookies are neither sent nor stored, so successive checks are not tied together by them.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // With this policy a redirect waits until redirectAllowed is emitted, which gives the handler
    // below its say on each hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Spaces are removed to keep the name a single token: "My App" at version 2.1 is sent as
    // "MyApp/2.1".
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString(displayName() + QLatin1Char('/') + currentVersion()).remove(QLatin1Char(' ')));

    auto pending = std::make_shared<Pending>();
    QNetworkAccessManager* manager = session();
    QNetworkReply* reply = manager->get(request);
    pending->reply = reply;
    pending_ = pending;

    QObject::connect(reply, &QNetworkReply::redirected, manager, [reply, pending](const QUrl& target) {
        const QUrl resolved = reply->url().resolved(target);
        if (isUsableRedirect(reply->url(), resolved)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        // Recorded before the abort, which runs the finished handler at once; without it the
        // refusal would be reported as a cancelled transfer.
        pending->refusedRedirect = resolved;
        reply->abort();
    });
    auto* feedBody = new LimitedReplyBody(reply, kMaxFeedBytes);
    // The context object is the manager, which is never deleted, so this connection outlives the
    // updater. That is why the raw "this" comes with a weak copy of alive_.
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [this, alive = std::weak_ptr<const bool>(alive_), reply, feedBody, pending, kind] {
                         // Deleted later because this code runs inside one of the reply's own
                         // signals. It comes before the alive check so that the reply is released
                         // even when the updater is gone.
                         reply->deleteLater();
                         if (pending->timeout)
                             pending->timeout->cancel();
                         if (alive.expired())
                             return;
                         // Dropped before anything is reported, so that a delegate that destroys
                         // the updater does not make the destructor abort a finished reply. The
                         // captured copy keeps the record readable below.
                         pending_.reset();

                         const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         const QNetworkReply::NetworkError error = reply->error();
                         using Code = UpdateError::Code;
                         std::variant<UpdateFeed, UpdateError> outcome = UpdateError{Code::transport, {}};
                         QByteArray body;
                         // The order of the branches matters: a refused redirect and a timeout
                         // both end in abort(), which also sets a network error, so they are
                         // tested before the general transport case.
                         if (pending->refusedRedirect) {
                             outcome = UpdateError{Code::refusedRedirect,
                                                   QStringLiteral("The update feed redirected to an address the "
                                                                  "updater does not fetch from: ") +
                                                       loggableURL(*pending->refusedRedirect)};
                         } else if (body = feedBody->take(); feedBody->exceeded()) {
                             // The body was taken in the condition above, so the last branch can
                             // parse it without reading the reply again.
                             outcome = UpdateError{Code::tooLarge,
                                                   QStringLiteral("The update feed is larger than %1 bytes.")
                                                       .arg(kMaxFeedBytes)};
                         } else if (pending->timedOut) {
                             outcome = UpdateError{Code::timedOut, QStringLiteral("The update check timed out.")};
                         } else if (error != QNetworkReply::NoError &&
                                    (!status.isValid() || error < QNetworkReply::ContentAccessDenied)) {
                             // Qt reports a 404 as an error too, but with a status and a code not
                             // below ContentAccessDenied, so it falls through to the status
                             // message. A connection lost after a 200 has a lower code and ends
                             // here, which keeps a cut-off body from being parsed.
                             outcome = UpdateError{Code::transport, reply->errorString()};
                         } else if (!status.isValid() || status.toInt() != 200) {
                             // Only 200 counts as an answer with a feed; another success status
                             // such as 204 is reported as an error too.
                             outcome = UpdateError{Code::httpStatus,
                                                   QStringLiteral("The update server answered with HTTP status %1.")
                                                       .arg(status.toInt())};
                         } else {
                             // The address passed along is the one that finally answered, after
                             // redirects.
                             outcome = UpdateFeed::parse(body, reply->url());
                         }
                         // Failed requests are recorded as well. It comes before finished(), after
                         // which this updater may no longer exist.
                         recordCheckTime();
                         finished(kind, outcome);
                     });

    // The time limit runs on the main queue's scheduler, so that it can be played forward in tests.
    // It holds the request weakly: the request holds it.
    pending->timeout = platform::WorkItem::create([weak = std::weak_ptr<Pending>(pending)] {
        const std::shared_ptr<Pending> pending = weak.lock();
        if (!pending)
            return;
        // A reply that has already finished is left alone, so a late timer cannot turn a result
        // into a timeout.
        if (QNetworkReply* waiting = pending->reply; waiting && waiting->isRunning()) {
            pending->timedOut = true;
            waiting->abort();
        }
    });
    // One limit covers the whole request, redirects and body included; progress does not restart
    // it.
    platform::DispatchQueue::main()->asyncAfter(kRequestTimeout, pending->timeout);
    return true;
}

void SoftwareUpdater::recordCheckTime() {
    // lastUpdateCheckDate() parses this same format, so the two have to change together.
    platform::UserDefaults::standard()->setValue(QString::fromLatin1(kLastCheckTimeKey),
                                                 now_().toUTC().toString(Qt::ISODateWithMs));
}

void SoftwareUpdater::finished(CheckKind kind, const std::variant<UpdateFeed, UpdateError>& outcome) {
    // A delegate or an alert's nested event loop may destroy this updater: look before touching it again.
    const std::weak_ptr<const bool> alive = alive_;
    const bool interactive = kind == CheckKind::interactive;
    const QString name = displayName();
    // Filled in while the delegate is being told and presented only afterwards, so the delegate
    // hears the outcome before the user sees it.
    std::optional<Alert> alert;

    const auto* error = std::get_if<UpdateError>(&outcome);
    if (error && error->code == UpdateError::Code::noFeed) {
        // The ordinary case on Linux, where the package manager brings new versions: nothing failed, there is
        // only nothing to look at. Said when asked, with no warning; a background check stays silent.
        if (delegate_)
            delegate_->didNotFindUpdate(*this);
        if (interactive)
            alert = Alert{QStringLiteral("No update feed is set"), error->description, AlertStyle::informational,
                          {}, {}, {}};
    } else if (error) {
        if (delegate_)
            delegate_->didAbortWithError(*this, *error);
        if (interactive)
            alert = Alert{QStringLiteral("Update check failed"), error->description, AlertStyle::warning, {}, {}, {}};
    } else {
        const UpdateFeed& feed = std::get<UpdateFeed>(outcome);
        if (delegate_)
            delegate_->didFinishLoading(*this, feed);
        // The delegate may have destroyed the updater during the call, and delegate_ is read again
        // below.
        if (alive.expired())
            return;
        const QString current = currentVersion();
        if (const std::optional<UpdateItem> item = feed.newerThan(current)) {
            // From here to the next alive check only local values are used, so this callback may
            // destroy the updater too.
            if (delegate_)
                delegate_->didFindValidUpdate(*this, *item);
            // Both values go into one arg() call: chained calls would take a "%2" inside the
            // feed's version text for a placeholder.
            QString text = QStringLiteral("Version %1 is available; you have %2. Install it with your system's "
                                          "package manager.")
                               .arg(item->displayVersion.value_or(item->version), current);
            if (const std::optional<QUrl> page = item->downloadPage())
                text += QStringLiteral("\n\nMore about it: ") + page->toString();
            // Set for background checks too: a newer version is the one outcome they show.
            alert = Alert{QStringLiteral("A new version of ") + name + QStringLiteral(" is available"), text,
                          AlertStyle::informational, {}, {}, {}};
        } else {
            if (delegate_)
                delegate_->didNotFindUpdate(*this);
            if (interactive)
                alert = Alert{QStringLiteral("You're up to date!"),
                              name + QLatin1Char(' ') + current +
                                  QStringLiteral(" is the newest version available."),
                              AlertStyle::informational, {}, {}, {}};
        }
    }
    if (alive.expired())
        return;
    // inProgress_ is still set while the alert is up, so a check started from its nested event
    // loop is refused instead of stacking a second alert.
    if (alert)
        AlertPresenter::current()->present(*alert, [](AlertResult) {});
    if (alive.expired())
        return;
    // Last on purpose, and reached only while the updater still exists; from here a new check can
    // start.
    inProgress_ = false;
}

} // namespace mbw
