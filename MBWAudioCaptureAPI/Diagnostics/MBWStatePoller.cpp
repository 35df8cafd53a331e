/*
 * Polls a state reader at a fixed interval and publishes what it finds in `dict` and `error`.
 * Control goes round in a circle: the timer ticks on the main queue, the read runs on a separate
 * queue, and its result is sent back to the main queue, where publish() stores it and allows the
 * next read. The flag for a running read is touched on the main queue only and so needs no lock.
 * operator[] turns a published value into display text, with doubles laid out by doubleText().
 */
#include "MBWAudioCaptureAPI/Diagnostics/MBWStatePoller.h"

#include "MBWAudioCaptureAPI/DriverProperties/MBWAudioCaptureDevice.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace mbw {

std::shared_ptr<MBWStatePoller> MBWStatePoller::shared() {
    MBW_ASSERT_MAIN_QUEUE();
    // Never released: the timer goes on to the end of the process.
    static std::shared_ptr<MBWStatePoller>* poller = nullptr;
    // once() limits this to a single poller, made and started by the first call; later calls
    // return the same one.
    platform::DispatchQueue::once(
        [] { poller = new std::shared_ptr<MBWStatePoller>(create(driverStateReader())); });
    return *poller;
}

MBWStatePoller::StateReader MBWStatePoller::driverStateReader() {
    return [](MBWError* error) -> std::optional<StateEntries> {
        const std::optional<QVariantMap> state = MBWAudioCaptureDevice::getDeviceState(error);
        if (!state)
            return std::nullopt;
        StateEntries entries;
        for (auto it = state->begin(); it != state->end(); ++it)
            entries.emplace_back(QVariant(it.key()), it.value());
        return entries;
    };
}

std::shared_ptr<MBWStatePoller> MBWStatePoller::create(StateReader reader,
                                                       std::shared_ptr<platform::DispatchQueue> readQueue) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!readQueue)
        readQueue = platform::DispatchQueue::makeSerial("com.mossbrookware.statePoller");
    std::shared_ptr<MBWStatePoller> poller(new MBWStatePoller(std::move(reader), std::move(readQueue)));
    // Separate from the constructor because start() uses weak_from_this(), which yields an empty
    // pointer until a shared_ptr owns the object.
    poller->start();
    return poller;
}

MBWStatePoller::MBWStatePoller(StateReader reader, std::shared_ptr<platform::DispatchQueue> readQueue)
    : reader_(std::move(reader)), readQueue_(std::move(readQueue)),
      timer_(platform::TimerSource::create(platform::DispatchQueue::main())) {}

MBWStatePoller::~MBWStatePoller() { timer_->cancel(); }

void MBWStatePoller::start() {
    timer_->setEventHandler([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->tick();
    });
    const auto scheduler = platform::DispatchQueue::main()->scheduler();
    // The first tick comes one full interval after creation, so nothing is published before then.
    timer_->schedule(platform::saturatingAdd(scheduler->now(), kPollInterval), kPollInterval);
    timer_->resume();
}

void MBWStatePoller::tick() {
    MBW_ASSERT_MAIN_QUEUE();
    // Slow reads do not pile up. If a read started at tick 1 takes two and a half intervals, ticks
    // 2 and 3 are skipped and counted, and tick 4 reads again.
    if (readInFlight_) {
        ++skippedTicks_;
        return;
    }
    readInFlight_ = true;
    // The read holds the reader, not the poller: a poller released meanwhile simply hears nothing.
    readQueue_->async([reader = reader_, weak = weak_from_this()] {
        MBWError readError(QString::fromUtf8(MBWError::kDomain), 0, QString());
        std::optional<StateEntries> state;
        // An exception must not escape the queue's block: publish() would then not run, and
        // readInFlight_ would stay true and stop the polling. `state` remains empty after a throw,
        // so it is handled like a read that reported failure.
        try {
            state = reader(&readError);
        } catch (const std::exception& exception) {
            readError = MBWError::errorWithMessage(QString::fromUtf8(exception.what()));
        }
        platform::DispatchQueue::main()->async([weak, state = std::move(state), readError] {
            if (const auto self = weak.lock())
                self->publish(state, readError);
        });
    });
}

void MBWStatePoller::publish(const std::optional<StateEntries>& state, const MBWError& readError) {
    MBW_ASSERT_MAIN_QUEUE();
    // Cleared ahead of the failure check, so a failed read does not block the next one.
    readInFlight_ = false;
    if (!state) {
        // Only the error changes; `dict` keeps the entries of the last good read.
        error.set(QString::fromUtf8(kReadErrorPrefix) + readError.localizedDescription());
        return;
    }
    error.set(QString());
    QVariantMap strings;
    for (const auto& [key, value] : *state) {
        // One key that is not a string empties the whole result instead of dropping that entry:
        // keys "a", 5, "b" publish an empty map. The error stays cleared in that case.
        if (key.typeId() != QMetaType::QString) {
            strings.clear();
            break;
        }
        strings.insert(key.toString(), value);
    }
    dict.set(strings);
}

QString MBWStatePoller::operator[](const QString& key) const {
    const QVariantMap state = dict.get();
    const auto found = state.constFind(key);
    // A missing key gives the same text as a value whose type displayText() does not handle.
    return found == state.constEnd() ? QStringLiteral("???") : displayText(*found);
}

QString MBWStatePoller::displayText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
    case QMetaType::Double:
    case QMetaType::Float:
        // A float is widened first and shows the digits of that double: 0.1f reads
        // 0.10000000149011612.
        return doubleText(value.toDouble());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Kept apart from the signed types because the upper half of the unsigned 64-bit range
        // does not fit a signed one.
        return QString::number(value.toULongLong());
    default:
        return QStringLiteral("???");
    }
}

QString MBWStatePoller::doubleText(double value) {
    // NaN and infinities are dealt with first, since their to_chars() text has no exponent for the
    // code below to find. The sign of a NaN is dropped.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // The shortest digits that read back as the same double, laid out as the state's other readers expect:
    // plain decimals from 1e-4 up to 2^53, an exponent outside.
    char buffer[64];
    // Gives one digit, the rest after a point, and an exponent: 1234.5 becomes "1.2345e+03", hence
    // digits "12345" and exponent 3. The longest result for a double has 24 characters, so the
    // buffer cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const auto e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    // Taken from the text, not from value < 0, so negative zero keeps its sign and comes out as
    // "-0.0".
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    const double magnitude = std::fabs(value);
    std::string text;
    if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0)) {
        text = digits.substr(0, 1);
        if (digits.size() > 1)
            text += "." + digits.substr(1);
        char exponentText[16];
        // The exponent has a sign and at least two digits: 0.00001 gives "1e-05" and 1.5e20 gives
        // "1.5e+20".
        std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        text += exponentText;
    } else if (magnitude == 0) {
        text = "0.0";
    } else if (exponent < 0) {
        // 0.00123 has digits "123" and exponent -3, so two zeros go in after the point.
        text = "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    } else if (std::size_t(exponent) + 1 >= digits.size()) {
        // The digits end at or before the point: 1200 has digits "12" and exponent 3, so two zeros
        // fill it up to "1200.0". The ".0" marks it as a floating-point value.
        text = digits + std::string(std::size_t(exponent) + 1 - digits.size(), '0') + ".0";
    } else {
        // The point falls inside the digits: "12345" with exponent 3 splits after four of them
        // into "1234.5".
        text = digits.substr(0, std::size_t(exponent) + 1) + "." + digits.substr(std::size_t(exponent) + 1);
    }
    return QString::fromStdString((negative ? "-" : "") + text);
}

} // namespace mbw
