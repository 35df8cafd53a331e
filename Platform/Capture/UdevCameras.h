#pragma once
// Cameras through udev and V4L2: every video4linux node that captures pictures, described from its udev record
// and the V4L2 driver's own answers. No state; any thread.

#include "Platform/Capture/CaptureDevice.h"

#include <QString>

#include <optional>
#include <vector>

namespace platform {

// What udev says about one video4linux node, as far as discovery uses it.
struct UdevVideoNode {
    QString devnode;       // "/dev/video0"
    QString sysName;       // "video0"
    int index = 0;         // the node's number within its device (ATTR{index}): 0 for the main capture node
    QString name;          // ATTR{name}: the driver's name for the device
    QString capabilities;  // ID_V4L_CAPABILITIES: ":capture:", ":video_output:" ... ; empty when udev has none
    QString serial;        // ID_SERIAL: vendor_model_serial, or vendor_model when there is no serial number
    QString serialShort;   // ID_SERIAL_SHORT: the serial number alone; empty when the device has none
    QString idPath;        // ID_PATH: where the device is plugged in ("pci-0000:00:14.0-usb-0:1:1.0")
    QString vendorID;      // ID_VENDOR_ID
    QString modelID;       // ID_MODEL_ID
    QString product;       // ID_V4L_PRODUCT, else ID_MODEL_FROM_DATABASE, else ID_MODEL
    // The "removable" attribute of the USB device above the node: "fixed" (built in), "removable", "unknown";
    // empty when the node is not on USB.
    QString usbRemovable;
    bool onUsb = false;    // the node hangs below a USB device
};

class UdevCameras {
public:
    UdevCameras() = delete;

    // Every video capture node udev knows now, described; in the order of their node numbers. Nodes that do not
    // capture pictures (metadata, output, radio) are left out, and so are nodes the V4L2 driver does not answer
    // for as capture devices. Empty when udev cannot be asked.
    static std::vector<CaptureDeviceDescription> cameras();

    // The udev record of each video4linux node, in node-number order. Empty when udev cannot be asked.
    static std::vector<UdevVideoNode> videoNodes();

    // Whether udev's record says the node captures pictures. An unknown capability list (udev's V4L rules not
    // run) counts as capturing: the V4L2 driver decides then.
    static bool looksLikeCapture(const UdevVideoNode& node);

    // The unique id of a node: "v4l2:serial:<ID_SERIAL>" when the device has a serial number (kept in any port),
    // else "v4l2:path:<ID_PATH>" (kept in the same port), else "v4l2:node:<sysName>"; a node other than the
    // device's first gets ":<index>" after it.
    static QString uniqueID(const UdevVideoNode& node);

    // Built in when on a USB port the firmware marks as fixed, or not on USB at all but on a known bus (a laptop's
    // MIPI camera); external otherwise.
    static CaptureDeviceType deviceType(const UdevVideoNode& node);

    // The description of a node without asking the driver: name from udev, no formats.
    static CaptureDeviceDescription describe(const UdevVideoNode& node);

    // Asks the V4L2 driver at `devnode` for its name, picture formats and the active format, and fills them into
    // `description`. False when the node cannot be opened or does not capture pictures.
    static bool queryDriver(const QString& devnode, CaptureDeviceDescription& description);
};

} // namespace platform
