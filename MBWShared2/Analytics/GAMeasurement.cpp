/*
 * Turns usage events into encoded text lines, collects them in a queue and posts them in batches.
 * Both track functions put the base items in front of an event's own items and pass the list to
 * trackQueryItems, which encodes and queues it and decides when sendQueuedData runs. That function
 * empties the queue into one POST, whose result reaches the log hook through outcome(). The queue,
 * base items, hook and time-out share one mutex, which is held only to copy or change them. Hooks
 * and network calls run outside it, because they can lead back into functions that take it.
 */
#include "MBWShared2/Analytics/GAMeasurement.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWShared2/Network/LimitedReplyBody.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <mutex>

namespace mbw {
namespace {

// The settings and the queue shared by the static functions. The mutex is not recursive: code that
// holds it must not call log(), defaultValues() or another accessor that locks.
struct State {
    std::mutex mutex;
    std::optional<GAMeasurement::Models::Collect> defaultValues;
    GAMeasurement::LogHook log;
    QStringList queuedHits;
    std::chrono::milliseconds timeout = GAMeasurement::kDefaultRequestTimeout;
};

// Built on first use, which the language makes thread-safe, so it does not depend on the order in
// which other static objects are initialised.
State& state() {
    static State instance;
    return instance;
}

// Encodes the text's UTF-8 bytes; the result is pure ASCII, so reading it as Latin-1 loses
// nothing. A line break becomes %0A, which is why a hit can never break the one-hit-per-line form
// of a batch.
QString percentEncoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QueryItem item(const char* name, std::optional<QString> value) {
    return {QString::fromLatin1(name), std::move(value)};
}

void append(QueryItems& to, const QueryItems& items) { to.insert(to.end(), items.begin(), items.end()); }

// The base items, when hits may be made from them: they exist and carry a tracking identifier.
std::optional<QueryItems> baseItemsForTracking() {
    // A private copy: the lock is already released here, and callers append to the items without
    // changing the shared ones.
    std::optional<GAMeasurement::Models::Collect> base = GAMeasurement::defaultValues();
    if (!base) {
        Shared2::analytics()->warning("Analytics event dropped: the analytics client has not been set up");
        return std::nullopt;
    }
    QueryItems items = base->queryItems();
    for (const QueryItem& i : items) {
        // The first "tid" decides. An absent or empty one yields nothing, and the event is dropped
        // without a warning, unlike the case above where there are no base items at all.
        if (i.name == QLatin1String("tid"))
            return i.value && !i.value->isEmpty() ? std::optional<QueryItems>(std::move(items)) : std::nullopt;
    }
    return std::nullopt;
}

// Judges the text alone and looks no name up: apart from "localhost", a host must be written as a
// numeric loopback address. Another name leaves the address null and is refused.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// One manager for the life of the process, on the main thread, never torn down: deleting it stops its network
// thread, and a transfer that timed out just before could then leave its clean-up undone in that thread. It has
// no disk cache and keeps nothing on disk; cookies are turned off per request.
QNetworkAccessManager* session() {
    static QNetworkAccessManager* const manager = new QNetworkAccessManager;
    return manager;
}

// Set on a reply whose redirect was refused: the URL it pointed to.
constexpr const char* kRefusedRedirect = "mbwRefusedRedirect";

// Words the result of one batch for the log hook; body is what was sent, not what came back. The
// order of the tests matters: a refused redirect and an oversized answer both end in an abort,
// which the general error test would report as a time-out.
QString outcome(QNetworkReply* reply, const LimitedReplyBody& answer, const QByteArray& body) {
    if (const QVariant refused = reply->property(kRefusedRedirect); refused.isValid())
        return QStringLiteral("Error: redirected to a URL that is not a usable batch URL: ") +
               refused.toUrl().toDisplayString();
    if (answer.exceeded())
        return QStringLiteral("Error: the collector's answer is larger than %1 bytes.")
            .arg(GAMeasurement::kMaxAnswerBytes);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below the content range are the transport's; above it, Qt reports an HTTP status as an error too,
    // and the status says it better.
    if (error != QNetworkReply::NoError && (!status.isValid() || error < QNetworkReply::ContentAccessDenied)) {
        // Nothing else cancels a batch: a cancelled transfer is one that ran out of time.
        const bool timedOut = error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
        return QStringLiteral("Error: ") + (timedOut ? QStringLiteral("The request timed out.") : reply->errorString());
    }
    // Only 200 counts as success; a 204, for example, gives "Error: 204".
    if (status.isValid() && status.toInt() != 200)
        return QStringLiteral("Error: ") + QString::number(status.toInt());
    return QStringLiteral("Sent data:\n") + QString::fromUtf8(body);
}

} // namespace

// --- Request

GAMeasurement::Request GAMeasurement::Request::event(QString category, QString action, std::optional<QString> label,
                                                     std::optional<std::int64_t> value) {
    return Request(Event{std::move(category), std::move(action), std::move(label), value});
}

GAMeasurement::Request GAMeasurement::Request::exception(QString description) {
    return Request(Exception{std::move(description)});
}

GAMeasurement::Request GAMeasurement::Request::screen(QString name) { return Request(Screen{std::move(name)}); }

QString GAMeasurement::Request::feature_label(const QString& name) { return QStringLiteral("feature_") + name; }

// The label is empty but present, so the hit carries "el=" rather than leaving the item out.
GAMeasurement::Request GAMeasurement::Request::metricFeature(const QString& fq_category, const QString& name,
                                                             std::int64_t value) {
    return event(fq_category, name, QString(QLatin1String("")), value);
}

GAMeasurement::Request GAMeasurement::Request::boolFeature(const QString& fq_category, const QString& name,
                                                           bool value) {
    return event(fq_category, name, value ? QStringLiteral("used") : QStringLiteral("not_used"), 0);
}

GAMeasurement::Request GAMeasurement::Request::discreteFeature(const QString& fq_category, const QString& name,
                                                               const QString& label) {
    return event(fq_category, name, label, 1);
}

// Picks the overload for the payload's type; a type added to Payload without one here does not
// compile. boolFeature("c", "n", true) gives t=event, ec=c, ea=n, el=used, ev=0. An absent label
// or value stays in the list without a value, and encode() leaves it out.
QueryItems GAMeasurement::Request::queryItems() const {
    struct Items {
        QueryItems operator()(const Event& e) const {
            return {item("t", QStringLiteral("event")), item("ec", e.category), item("ea", e.action),
                    item("el", e.label),
                    item("ev", e.value ? std::optional<QString>(QString::number(*e.value)) : std::nullopt)};
        }
        QueryItems operator()(const Exception& e) const {
            return {item("t", QStringLiteral("exception")), item("exd", e.description)};
        }
        QueryItems operator()(const Screen& s) const {
            return {item("t", QStringLiteral("screenview")), item("cd", s.name)};
        }
    };
    return std::visit(Items{}, payload_);
}

// --- Models

GAMeasurement::Models::AppInfo::AppInfo(const QString& name, const QString& /*identifier*/,
                                        const std::optional<QString>& version)
    : items_{item("an", name), item("av", version)} {}

GAMeasurement::Models::AppInfo GAMeasurement::Models::AppInfo::fromBundle(const platform::Bundle& bundle) {
    const QString name = bundle.displayName().value_or(bundle.identifier());
    // An empty version is made absent so that encode() omits "av" instead of sending it empty.
    const std::optional<QString> version =
        bundle.version().isEmpty() ? std::nullopt : std::optional<QString>(bundle.version());
    return AppInfo(name, bundle.identifier(), version);
}

const GAMeasurement::Models::AppInfo& GAMeasurement::Models::AppInfo::defaultInfo() {
    static const AppInfo instance = fromBundle(platform::Bundle::main());
    return instance;
}

std::optional<GAMeasurement::Models::Collect::AnalyticsVersion>
GAMeasurement::Models::Collect::analyticsVersion(const QString& rawValue) {
    if (rawValue == QLatin1String("1"))
        return AnalyticsVersion::one;
    return std::nullopt;
}

QString GAMeasurement::Models::Collect::rawValue(AnalyticsVersion version) {
    switch (version) {
    case AnalyticsVersion::one: return QStringLiteral("1");
    }
    // Reached only by a value outside the enumerators. A new enumerator needs its own case above,
    // or it would be sent as "1".
    return QStringLiteral("1");
}

GAMeasurement::Models::Collect::Identifier GAMeasurement::Models::Collect::Identifier::client(const QUuid& anonymousID) {
    return Identifier(anonymousID, QString());
}

GAMeasurement::Models::Collect::Identifier GAMeasurement::Models::Collect::Identifier::user(const QString& ID) {
    return Identifier(std::nullopt, ID);
}

QueryItems GAMeasurement::Models::Collect::Identifier::queryItems() const {
    // The presence of client_ alone tells the two kinds apart; user_ is empty for a client and is
    // not looked at.
    if (client_)
        return {item("cid", client_->toString(QUuid::WithoutBraces).toUpper())};
    return {item("uid", user_)};
}

// Builds the list once, so the base items are a snapshot; a change means making a new Collect and
// setting it. The tracking identifier is stored even when empty, and baseItemsForTracking() then
// refuses to make hits from it.
GAMeasurement::Models::Collect::Collect(AnalyticsVersion version, const Identifier& user, const QString& trackingId,
                                        const std::optional<QString>& datasource,
                                        const std::optional<QString>& userLanguage,
                                        const std::optional<AppInfo>& appInfo) {
    items_.push_back(item("v", rawValue(version)));
    if (appInfo)
        append(items_, appInfo->queryItems());
    append(items_, user.queryItems());
    items_.push_back(item("tid", trackingId));
    items_.push_back(item("ds", datasource));
    items_.push_back(item("ul", userLanguage));
}

GAMeasurement::Models::Custom::Custom(int dimensionIndex, QString dimensionValue, int metricIndex,
                                      std::int64_t metricValue)
    : dimensionIndex(dimensionIndex), dimensionValue(std::move(dimensionValue)), metricIndex(metricIndex),
      metricValue(metricValue) {}

// Indexes become part of the names: dimension 3 with "x" and metric 2 with 7 give cd3=x and cm2=7.
// The public fields are read at each call, so later changes to them show.
QueryItems GAMeasurement::Models::Custom::queryItems() const {
    return {{QStringLiteral("cd") + QString::number(dimensionIndex), dimensionValue},
            {QStringLiteral("cm") + QString::number(metricIndex), QString::number(metricValue)}};
}

// --- static state

void GAMeasurement::setup(const Models::Collect& with) { setDefaultValues(with); }

std::optional<GAMeasurement::Models::Collect> GAMeasurement::defaultValues() {
    std::lock_guard lock(state().mutex);
    return state().defaultValues;
}

// Passing nullopt makes later tracking drop its events with a warning; hits already queued keep
// the base items they were encoded with.
void GAMeasurement::setDefaultValues(std::optional<Models::Collect> values) {
    std::lock_guard lock(state().mutex);
    state().defaultValues = std::move(values);
}

// Returns a copy, so that callers can run the hook without holding the lock.
GAMeasurement::LogHook GAMeasurement::log() {
    std::lock_guard lock(state().mutex);
    return state().log;
}

void GAMeasurement::setLog(LogHook hook) {
    // Declared before the lock so that it is destroyed after it: destroying a hook may run the
    // destructors of what it captured, and those could call back into this class.
    LogHook previous;
    std::lock_guard lock(state().mutex);
    previous = std::exchange(state().log, std::move(hook)); // released after the lock
}

void GAMeasurement::registerDefaults(platform::UserDefaults& defaults) {
    defaults.registerDefaults({{QString::fromLatin1(kBatchURLKey), QString::fromLatin1(kDefaultBatchURL)}});
}

// Read anew for each batch, so a changed setting applies from the next send. Strict parsing makes
// malformed text an invalid URL instead of repairing it, and isUsableBatchURL() then refuses it.
QUrl GAMeasurement::batchURL() {
    const auto text = platform::UserDefaults::standard()->stringForKey(QString::fromLatin1(kBatchURLKey));
    return QUrl(text.value_or(QString::fromLatin1(kDefaultBatchURL)), QUrl::StrictMode);
}

// Applied both to the setting and to each redirect target. Scheme and host decide; path and port
// are not looked at. QUrl keeps schemes in lower case, so the plain comparisons suffice.
bool GAMeasurement::isUsableBatchURL(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

std::chrono::milliseconds GAMeasurement::requestTimeout() {
    std::lock_guard lock(state().mutex);
    return state().timeout;
}

// Affects later batches only: sendQueuedData() copies the value when it builds a request.
void GAMeasurement::setRequestTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(state().mutex);
    state().timeout = timeout;
}

QStringList GAMeasurement::queuedHits() {
    std::lock_guard lock(state().mutex);
    return state().queuedHits;
}

void GAMeasurement::reset() {
    LogHook previous;
    {
        std::lock_guard lock(state().mutex);
        state().queuedHits.clear();
        state().defaultValues.reset();
        // The hook is cleared before the aborts below, so their finished handlers find none and
        // log nothing.
        previous = std::exchange(state().log, LogHook());
        state().timeout = kDefaultRequestTimeout;
    }
    // A batch still on its way would otherwise report to whatever hook is set next. The replies are the session's
    // children; aborting one finishes it at once, outside the lock its handler takes.
    for (QNetworkReply* reply : session()->findChildren<QNetworkReply*>())
        reply->abort();
}

// Items keep their order. A present "t" of "event", an absent "el" and an "ev" of "0" give
// "t=event&ev=0"; an "el" that is present but empty would add "el=".
std::optional<QString> GAMeasurement::encode(const QueryItems& items) {
    QStringList pairs;
    for (const QueryItem& i : items) {
        if (i.value)
            pairs.append(percentEncoded(i.name) + QLatin1Char('=') + percentEncoded(*i.value));
    }
    if (pairs.isEmpty())
        return std::nullopt;
    return pairs.join(QLatin1Char('&'));
}

// --- tracking and sending

void GAMeasurement::track(const Request& request, const QueryRepresentable* custom) {
    MBW_ASSERT_MAIN_QUEUE();
    auto items = baseItemsForTracking();
    if (!items)
        return;
    append(*items, request.queryItems());
    if (custom)
        append(*items, custom->queryItems());
    trackQueryItems(*items);
}

void GAMeasurement::track(const BatchOfQueries& batchOfMetrics) {
    MBW_ASSERT_MAIN_QUEUE();
    for (const auto& query : batchOfMetrics.queries()) {
        if (!query)
            continue;
        // Fetched afresh for each element because the element's items are appended to this copy;
        // reusing it would carry one hit's items into the next.
        auto items = baseItemsForTracking();
        if (!items)
            return;
        append(*items, query->queryItems());
        trackQueryItems(*items);
    }
}

// Decides under the lock, acts after it. The first hit into an empty queue starts the 0.5 s timer,
// hits 2 to 14 only wait, and the 15th sends at once.
void GAMeasurement::trackQueryItems(const QueryItems& queryItems) {
    const std::optional<QString> hit = encode(queryItems);
    if (!hit)
        return;
    bool firstOfBatch = false;
    bool full = false;
    LogHook hook;
    {
        std::lock_guard lock(state().mutex);
        firstOfBatch = state().queuedHits.isEmpty();
        state().queuedHits.append(*hit);
        full = !firstOfBatch && std::size_t(state().queuedHits.size()) >= kBatchLimit;
        hook = state().log;
    }
    // A send scheduled earlier is never cancelled: it sends whatever is queued when it runs.
    if (firstOfBatch)
        platform::DispatchQueue::main()->asyncAfter(kBatchDelay, [] { sendQueuedData(); });
    else if (full)
        sendQueuedData();
    // Runs on the copy taken under the lock, so a hook may call queuedHits() or log() without a
    // deadlock. For the 15th hit, sendQueuedData() has already run by now.
    if (hook)
        hook(QStringLiteral("Queueing: ") + *hit);
}

void GAMeasurement::sendQueuedData() {
    MBW_ASSERT_MAIN_QUEUE();
    QByteArray body;
    std::chrono::milliseconds timeout;
    {
        std::lock_guard lock(state().mutex);
        // The normal case for a timer whose hits have already left with a full batch.
        if (state().queuedHits.isEmpty())
            return;
        // Hits "a" and "b" become "a\nb\n". The queue is emptied in the same locked step, so no
        // hit is sent twice or lost between reading and clearing.
        body = (state().queuedHits.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
        state().queuedHits.clear();
        timeout = state().timeout;
    }

    const QUrl url = batchURL();
    if (!isUsableBatchURL(url)) {
        if (const LogHook hook = log())
            hook(QStringLiteral("Error: the batch URL setting is not a usable https URL: ") + url.toDisplayString());
        // The hits have already left the queue, so an unusable setting drops this batch rather
        // than keeping it for later.
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // What the network stack would add by itself for a POST body; said here so that it does not warn.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(int(timeout.count()));
    // A redirect is held to the batch URL's own rule: no plain http away from loopback.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    QNetworkAccessManager* manager = session();
    QNetworkReply* reply = manager->post(request, body);
    QObject::connect(reply, &QNetworkReply::redirected, manager, [reply](const QUrl& target) {
        // The target may be relative, so it is resolved against the reply's current URL before it
        // is judged.
        const QUrl resolved = reply->url().resolved(target);
        if (isUsableBatchURL(resolved)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        // Must be set before abort(), which finishes the reply at once: outcome() reads it there
        // to tell a refusal from a time-out.
        reply->setProperty(kRefusedRedirect, resolved);
        reply->abort();
    });
    // The answer is not used, only its size is held in bounds: a collector cannot fill the memory.
    auto* answer = new LimitedReplyBody(reply, kMaxAnswerBytes);
    // Runs once for every ending, aborts included. deleteLater() postpones the deletion to the
    // event loop, so the reply can still be read below. The body is captured because the queue no
    // longer holds it and the log message quotes it.
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, answer, body] {
        reply->deleteLater();
        answer->take();
        if (const LogHook hook = log())
            hook(outcome(reply, *answer, body));
    });
}

} // namespace mbw
