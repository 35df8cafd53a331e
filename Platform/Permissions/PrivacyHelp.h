#pragma once
// There are no privacy settings to open on Linux. Where a settings pane would open, the user reads instead
// how to give this program what it needs.

#include <QString>

namespace platform {

enum class PrivacyPane {
    microphone = 1,
    camera,
    screenCapture,
    automation,
    sound,
};

struct PrivacyHelp {
    QString title;
    QString text;

    bool operator==(const PrivacyHelp&) const = default;
};

PrivacyHelp privacyHelp(PrivacyPane pane);

} // namespace platform
