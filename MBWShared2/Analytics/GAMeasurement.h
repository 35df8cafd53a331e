#pragma once
// Usage events as Measurement Protocol (version 1) hits, queued and sent in batches by HTTP POST.
//
//   GAMeasurement::track(GAMeasurement::Request::screen("workspace"));
//   GAMeasurement::track(GAMeasurement::Request::boolFeature("feature_recording", "appAudio", true));
//
// A hit is the base items (GAMeasurement::defaultValues, set by the analytics client) followed by the request's
// items, encoded as a URL query. The first hit of a batch schedules a send 0.5 s later on the main queue; the 15th
// hit sends at once. A batch is one POST to the batch URL setting: the hits one per line, the last line ended too.
// A redirect is followed only to a URL that is itself a usable batch URL (isUsableBatchURL).
// Outcomes go to the log hook; a failed batch is logged and dropped, never retried. An answer larger than
// kMaxAnswerBytes is a failure: the POST is aborted there.
//
// Nothing is queued, and so nothing is sent, while the base items carry no tracking identifier ("tid" absent or
// empty): a deployment without one reports nothing.
//
// Threads: tracking and sending happen on the main queue (debug builds check it); the POST's completion runs on
// the main thread's event loop and only calls the log hook. The static state is guarded, so reading it (the
// hook, the base items, the queue) is safe from any thread.

#include "Platform/Dispatch/Scheduler.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace platform {
class Bundle;
class UserDefaults;
} // namespace platform

namespace mbw {

// One query item: a name and a value that may be absent (an absent value is left out of the hit; an empty one is
// sent).
struct QueryItem {
    QString name;
    std::optional<QString> value;

    bool operator==(const QueryItem&) const = default;
};
using QueryItems = std::vector<QueryItem>;

// One hit's worth of items, in order.
class QueryRepresentable {
public:
    virtual ~QueryRepresentable() = default;
    virtual QueryItems queryItems() const = 0;
};

// Several hits: one per element, in order.
class BatchOfQueries {
public:
    virtual ~BatchOfQueries() = default;
    virtual std::vector<std::shared_ptr<const QueryRepresentable>> queries() const = 0;
};

// Where analytics messages are written.
class MBWGAAnalyticsLogging {
public:
    virtual ~MBWGAAnalyticsLogging() = default;
    virtual void logAnalyticsMessage(const QString& message) = 0;
};

class GAMeasurement {
public:
    GAMeasurement() = delete;

    // Settings (user defaults). The batch URL: https with path "/batch"; plain http only to a loopback host.
    static constexpr const char* kBatchURLKey = "kAnalyticsBatchURL";
    // A placeholder: the deployment sets the real collector. ".invalid" never resolves.
    static constexpr const char* kDefaultBatchURL = "https://analytics.vidmixer.invalid/batch";

    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{20000};
    static constexpr platform::Duration kBatchDelay = std::chrono::milliseconds(500);
    static constexpr std::size_t kBatchLimit = 15;
    // The most of a collector's answer that is read; a larger answer ends the POST as an error.
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

    // One usage event.
    class Request final : public QueryRepresentable {
    public:
        struct Event {
            QString category;
            QString action;
            std::optional<QString> label;
            std::optional<std::int64_t> value;
            bool operator==(const Event&) const = default;
        };
        struct Exception {
            QString description;
            bool operator==(const Exception&) const = default;
        };
        struct Screen {
            QString name;
            bool operator==(const Screen&) const = default;
        };
        using Payload = std::variant<Event, Exception, Screen>;

        static Request event(QString category, QString action, std::optional<QString> label = std::nullopt,
                             std::optional<std::int64_t> value = std::nullopt);
        static Request exception(QString description);
        static Request screen(QString name);

        // "feature_" + name: the category of feature events.
        static QString feature_label(const QString& name);
        // An event with an empty label and the value.
        static Request metricFeature(const QString& fq_category, const QString& name, std::int64_t value);
        // An event labelled "used" or "not_used", value 0.
        static Request boolFeature(const QString& fq_category, const QString& name, bool value);
        // An event with the label and value 1.
        static Request discreteFeature(const QString& fq_category, const QString& name, const QString& label);

        const Payload& payload() const { return payload_; }
        // "t" (the hit type), then the case's items.
        QueryItems queryItems() const override;

        bool operator==(const Request& other) const { return payload_ == other.payload_; }

    private:
        explicit Request(Payload payload) : payload_(std::move(payload)) {}
        Payload payload_;
    };

    struct Models {
        // "an" = application name, "av" = version (absent: no item).
        class AppInfo final : public QueryRepresentable {
        public:
            // The identifier is accepted and not sent.
            AppInfo(const QString& name, const QString& identifier, const std::optional<QString>& version);
            // The bundle's display name, else its identifier; its version unless empty.
            static AppInfo fromBundle(const platform::Bundle& bundle);
            // fromBundle(Bundle::main()) as it was on first use; kept for the life of the process.
            static const AppInfo& defaultInfo();
            QueryItems queryItems() const override { return items_; }

        private:
            QueryItems items_;
        };

        // The base items of every hit.
        class Collect final : public QueryRepresentable {
        public:
            enum class AnalyticsVersion { one };
            // "1" gives `one`; anything else nothing.
            static std::optional<AnalyticsVersion> analyticsVersion(const QString& rawValue);
            static QString rawValue(AnalyticsVersion version);

            // Who sends: an anonymous client ("cid", the UUID in upper case) or a user ("uid").
            class Identifier {
            public:
                static Identifier client(const QUuid& anonymousID);
                static Identifier user(const QString& ID);
                QueryItems queryItems() const;

            private:
                Identifier(std::optional<QUuid> client, QString user) : client_(client), user_(std::move(user)) {}
                std::optional<QUuid> client_; // absent for a user
                QString user_;
            };

            // Items: "v", the application's ("an", "av"), the user's, "tid", "ds", "ul".
            Collect(AnalyticsVersion version, const Identifier& user, const QString& trackingId,
                    const std::optional<QString>& datasource, const std::optional<QString>& userLanguage,
                    const std::optional<AppInfo>& appInfo);
            QueryItems queryItems() const override { return items_; }

        private:
            QueryItems items_;
        };

        // "cd<dimensionIndex>" = dimensionValue, "cm<metricIndex>" = metricValue.
        class Custom final : public QueryRepresentable {
        public:
            Custom(int dimensionIndex, QString dimensionValue, int metricIndex, std::int64_t metricValue);
            QueryItems queryItems() const override;

            int dimensionIndex;
            QString dimensionValue;
            int metricIndex;
            std::int64_t metricValue;
        };
    };

    // The start-up batch and the machine description (AppStart.h, MachineInfo.h).
    class AppStart;
    class MachineInfo;

    using LogHook = std::function<void(const QString& message)>;

    // Replaces the base items.
    static void setup(const Models::Collect& with);
    static std::optional<Models::Collect> defaultValues();
    static void setDefaultValues(std::optional<Models::Collect> values);

    // Queues one hit: the base items, the request's, then the custom ones. Main queue.
    static void track(const Request& request, const QueryRepresentable* custom = nullptr);
    // Queues one hit per element of the batch, each the base items followed by the element's. Main queue.
    static void track(const BatchOfQueries& batchOfMetrics);

    // Called with "Queueing: <hit>" and each batch's outcome; absent: nothing is logged.
    static LogHook log();
    static void setLog(LogHook hook);

    // Registers the batch URL setting's default.
    static void registerDefaults(platform::UserDefaults& defaults);
    // The batch URL setting of the standard defaults (the default when unset).
    static QUrl batchURL();
    // Whether a batch may go to this URL: https with a host, or http to a loopback host.
    static bool isUsableBatchURL(const QUrl& url);

    // How long one POST may take before it is given up; 20 s unless changed (tests).
    static std::chrono::milliseconds requestTimeout();
    static void setRequestTimeout(std::chrono::milliseconds timeout);

    // The encoded hits waiting to be sent (diagnostics and tests).
    static QStringList queuedHits();
    // Forgets the queue, the base items and the hook, ends the batches on their way without a word, and puts the
    // time-out back (tests). Main thread.
    static void reset();

    // A hit's query text: items with a value, "name=value" joined by "&", both percent-encoded (everything but
    // RFC 3986's unreserved characters). Absent when no item has a value.
    static std::optional<QString> encode(const QueryItems& items);

private:
    static void trackQueryItems(const QueryItems& queryItems);
    static void sendQueuedData();
};

} // namespace mbw
