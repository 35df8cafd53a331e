#pragma once
// The machine's identity as the firmware tables give it (serial number, model), and whether it is one of our
// own development or test machines. Nothing is cached: each call reads again. Any thread.
//
// The firmware facts are files in a folder (normally /sys/class/dmi/id); tests pass a folder of their own.
// The serial number file is usually readable by root only; for anyone else it is absent, and nothing here
// asks for more rights.

#include <QString>

#include <optional>

namespace platform {
class UserDefaults;
}

namespace mbw {

class Serial {
public:
    static constexpr const char* kDmiFolder = "/sys/class/dmi/id";
    // User-defaults keys of the lists of serial numbers (lists of text, empty unless the deployment sets them).
    static constexpr const char* kDevelopmentMachineSerialNumbersKey = "kDevelopmentMachineSerialNumbers";
    static constexpr const char* kTestHostSerialNumbersKey = "kTestHostSerialNumbers";

    // The hardware serial number with white space and line breaks trimmed; absent when it cannot be read or is
    // empty.
    static std::optional<QString> serialNumber(const QString& dmiFolder = QString::fromLatin1(kDmiFolder));

    // The product name with white space and control characters trimmed; "Unknown" when it cannot be read, is
    // not UTF-8 or is empty.
    static QString modelIdentifier(const QString& dmiFolder = QString::fromLatin1(kDmiFolder));

    // Registers the two lists with empty defaults. The application calls it once at launch.
    static void registerDefaults(platform::UserDefaults& defaults);

    // Whether this machine's serial number is, exactly, one in the list set in the standard user defaults.
    static bool isAKnownDevMachine();
    static bool isAKnownTestHost();
    // The same rule for a given serial number and defaults domain: an absent serial number is in no list.
    static bool isAKnownDevMachine(const std::optional<QString>& serial, const platform::UserDefaults& defaults);
    static bool isAKnownTestHost(const std::optional<QString>& serial, const platform::UserDefaults& defaults);
};

} // namespace mbw
