/*
 * Builds channel labels from three sources: the platform's name for a label value, a keyed map
 * made by encoding, and fixed translated names for mono, unknown and unused. Platform lookups and
 * decoding give a new object or null, so their callers must test the result. The three fixed
 * labels are shared objects and are never null.
 */
#include "MBWStash/Audio/AudioDevice/ChannelLabel.h"

#include "Platform/AudioHardware/AudioHardware.h"

#include <QCoreApplication>

namespace mbw::stash {

// Both strings go into one arg call, so a name that itself holds "%2" is left as it is. "Left"
// with label 1 gives "Left (1)".
QString ChannelLabel::fullDescription() const {
    return QString("%1 (%2)").arg(name_, QString::number(label_));
}

QVariantMap ChannelLabel::encoded() const { return {{"name", name_}, {"label", qint64(label_)}}; }

std::shared_ptr<ChannelLabel> ChannelLabel::decoded(const QVariantMap& coded) {
    bool ok = false;
    const qint64 label = coded.value("label").toLongLong(&ok);
    // A missing or non-numeric label leaves ok false. The range is tested before the narrowing
    // cast, which would turn 4294967296 into 0, a different label.
    if (!ok || label < 0 || label > qint64(UINT32_MAX) || !coded.value("name").canConvert<QString>())
        return nullptr;
    return std::make_shared<ChannelLabel>(coded.value("name").toString(), std::uint32_t(label));
}

std::shared_ptr<ChannelLabel> ChannelLabel::labelForChannelDescription(std::uint32_t label, MBWError* error) {
    const auto name = platform::audioChannelLabelName(label);
    if (!name) {
        // The platform's name service answers "no name" where the original answered a status; -1 stands for it.
        MBWError::create(error,
                         QString("Could not create a human readable label from description, code: %1").arg(-1));
        return nullptr;
    }
    return std::make_shared<ChannelLabel>(QString::fromStdString(*name), label);
}

std::shared_ptr<ChannelLabel> ChannelLabel::labelForChannelTag(std::uint32_t label) {
    return labelForChannelDescription(label);
}

std::shared_ptr<ChannelLabel> ChannelLabel::left() { return labelForChannelTag(platform::AudioChannelLabelValue::kLeft); }
std::shared_ptr<ChannelLabel> ChannelLabel::right() {
    return labelForChannelTag(platform::AudioChannelLabelValue::kRight);
}
std::shared_ptr<ChannelLabel> ChannelLabel::leftSurround() {
    return labelForChannelTag(platform::AudioChannelLabelValue::kLeftSurround);
}
std::shared_ptr<ChannelLabel> ChannelLabel::rightSurround() {
    return labelForChannelTag(platform::AudioChannelLabelValue::kRightSurround);
}

// The name is translated once, on the first call, so a translator installed later does not change
// it. Since the object is shared, setName or setLabel on it reaches every holder; edit a copy()
// instead.
std::shared_ptr<ChannelLabel> ChannelLabel::mono() {
    static const auto label = std::make_shared<ChannelLabel>(QCoreApplication::translate("Stash", "Mono"),
                                                             platform::AudioChannelLabelValue::kMono);
    return label;
}
std::shared_ptr<ChannelLabel> ChannelLabel::unknown() {
    static const auto label = std::make_shared<ChannelLabel>(QCoreApplication::translate("Stash", "Unknown"),
                                                             platform::AudioChannelLabelValue::kUnknown);
    return label;
}
std::shared_ptr<ChannelLabel> ChannelLabel::unused() {
    static const auto label = std::make_shared<ChannelLabel>(QCoreApplication::translate("Stash", "Unused"),
                                                             platform::AudioChannelLabelValue::kUnused);
    return label;
}

} // namespace mbw::stash
