/*
 * Asks the PulseAudio server for its sources and turns the ones that are not monitors into
 * microphone descriptions. sources() runs a main loop on the calling thread: onContextState
 * requests the list once the connection is ready, onSourceInfo collects the answers, and both
 * write into one Query that the loop watches until it is done or the time is up. microphones()
 * passes that list through describe(), which drops monitors. The Query lives on the stack of
 * sources(), so no callback may run after that call returns.
 */
#include "Platform/Capture/PulseSources.h"

#include <pulse/pulseaudio.h>

#include <QLoggingCategory>

#include <memory>

namespace platform {
namespace {

Q_LOGGING_CATEGORY(lcPulseSources, "platform.capture.pulse")

struct Query {
    // The loop in sources() watches this flag alone, so a path that sets failed has to set done as
    // well, or the call would wait out its whole timeout.
    bool done = false;
    bool failed = false;
    std::vector<PulseSourceInfo> sources;
};

// A missing list and a missing key both give an empty string, so callers test for emptiness alone.
QString proplistText(pa_proplist* properties, const char* key) {
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// Called once per source with eol 0, then a last time without a source: eol above zero ends the
// list, below zero reports an error.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    if (eol != 0) {
        query->failed = eol < 0;
        query->done = true;
        return;
    }
    // The name becomes both the unique ID and the path of the device, so an entry without one is
    // of no use.
    if (!info || !info->name)
        return;
    PulseSourceInfo source;
    source.name = QString::fromUtf8(info->name);
    source.description = info->description ? QString::fromUtf8(info->description) : source.name;
    // Either sign is enough: a link to a sink, or the device class "monitor" in the properties.
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX ||
                       proplistText(info->proplist, PA_PROP_DEVICE_CLASS) == QLatin1String("monitor");
    source.bus = proplistText(info->proplist, PA_PROP_DEVICE_BUS);
    source.formFactor = proplistText(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    const QString vendor = proplistText(info->proplist, PA_PROP_DEVICE_VENDOR_ID);
    const QString product = proplistText(info->proplist, PA_PROP_DEVICE_PRODUCT_ID);
    // Both halves or nothing: vendor "1234" and product "abcd" give "1234:abcd", while a vendor
    // alone leaves the ID empty.
    if (!vendor.isEmpty() && !product.isEmpty())
        source.productID = vendor + QLatin1Char(':') + product;
    query->sources.push_back(std::move(source));
}

void onContextState(pa_context* context, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        // The unref gives up this function's reference only; the context keeps the request alive
        // until its answer has come.
        if (pa_operation* operation = pa_context_get_source_info_list(context, onSourceInfo, query))
            pa_operation_unref(operation);
        else
            query->failed = query->done = true;
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        query->failed = query->done = true;
        break;
    default:
        break;
    }
}

struct MainloopDeleter {
    void operator()(pa_mainloop* mainloop) const { pa_mainloop_free(mainloop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        // Disconnecting changes the state, which would call onContextState with a Query that is
        // already destroyed, as it is declared after the context. Clearing the callback first
        // prevents that.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

} // namespace

std::optional<std::vector<PulseSourceInfo>> PulseSources::sources(std::chrono::milliseconds timeout) {
    // A main loop of this call's own: no thread, nothing shared, so any thread may ask at once.
    const std::unique_ptr<pa_mainloop, MainloopDeleter> mainloop(pa_mainloop_new());
    if (!mainloop)
        return std::nullopt;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Ovelta Vidmixer device discovery");
    const std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new_with_proplist(pa_mainloop_get_api(mainloop.get()), nullptr, properties));
    pa_proplist_free(properties);
    if (!context)
        return std::nullopt;

    Query query;
    pa_context_set_state_callback(context.get(), onContextState, &query);
    // This only begins to connect; success or failure arrives through onContextState while the
    // loop below runs.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::nullopt;

    // A server may take the connection and then say nothing (a stuck or hostile process behind the socket):
    // the look is bounded, and what arrived before the deadline is what is known.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!query.done) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            qCWarning(lcPulseSources).nospace()
                << "the audio server did not answer within " << timeout.count() << " ms (connection state "
                << int(pa_context_get_state(context.get())) << "); going on with the " << query.sources.size()
                << " sources it listed";
            if (query.sources.empty())
                return std::nullopt;
            return std::move(query.sources);
        }
        // The wait is in microseconds, and the cap of one second keeps the value within int for
        // any timeout. A longer timeout just takes more rounds, each measuring the time left anew.
        if (pa_mainloop_prepare(mainloop.get(), int(std::min<long long>(left.count(), 1'000'000))) < 0 ||
            pa_mainloop_poll(mainloop.get()) < 0 || pa_mainloop_dispatch(mainloop.get()) < 0)
            return std::nullopt;
    }
    // Sources received before an error are dropped, unlike at the deadline, where a partial list
    // is handed back.
    if (query.failed)
        return std::nullopt;
    return std::move(query.sources);
}

QString PulseSources::uniqueID(const QString& sourceName) {
    return QStringLiteral("pulse:") + sourceName;
}

std::optional<CaptureDeviceDescription> PulseSources::describe(const PulseSourceInfo& source) {
    if (source.isMonitor || source.name.isEmpty())
        return std::nullopt;
    CaptureDeviceDescription description;
    description.uniqueID = uniqueID(source.name);
    description.localizedName = source.description.isEmpty() ? source.name : source.description;
    // One sign suffices: an "internal" form factor counts as built in even on USB, while a USB
    // "webcam" or a virtual source with no bus counts as external.
    const bool builtIn = source.formFactor == QLatin1String("internal") || source.bus == QLatin1String("pci") ||
                         source.bus == QLatin1String("platform");
    description.deviceType = builtIn ? CaptureDeviceType::BuiltInMicrophone : CaptureDeviceType::ExternalUnknown;
    description.mediaTypes = {CaptureDeviceMediaType::Audio};
    description.modelID = source.productID;
    description.path = source.name;
    return description;
}

std::vector<CaptureDeviceDescription> PulseSources::microphones(std::chrono::milliseconds timeout) {
    std::vector<CaptureDeviceDescription> found;
    // No answer and a list of nothing but monitors both end up empty here; a caller that must tell
    // them apart needs sources().
    if (const std::optional<std::vector<PulseSourceInfo>> all = sources(timeout)) {
        for (const PulseSourceInfo& source : *all) {
            if (std::optional<CaptureDeviceDescription> description = describe(source))
                found.push_back(std::move(*description));
        }
    }
    return found;
}

} // namespace platform
