/*
 * Finds video4linux nodes through udev and describes those that can capture video. cameras()
 * drives it: videoNodes() reads the udev properties and sorts the nodes, looksLikeCapture() sifts
 * them without opening them, describe() fills in identity, type and name, and queryDriver() opens
 * the node to confirm capture and add formats. describe() has to come before queryDriver(), which
 * replaces the name with the driver's own where there is one. Nothing is kept between calls: each
 * makes its own udev context and closes the nodes it opens.
 */
#include "Platform/Capture/UdevCameras.h"

#include <libudev.h>
#include <linux/videodev2.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// One deleter for three handle types, picked by overload; each gives back the reference its owner
// got on creation.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// udev returns null for a property or attribute that is not there; it becomes an empty string,
// which the rest of the code takes as unknown.
QString text(const char* value) {
    return value ? QString::fromUtf8(value) : QString();
}

QString property(udev_device* device, const char* key) {
    return text(udev_device_get_property_value(device, key));
}

// An ioctl that is retried when a signal interrupts it.
int xioctl(int fd, unsigned long request, void* argument) {
    int result;
    // Other errors go straight back as -1. The enumeration loops below rely on that, since a
    // driver ends a list by failing the first index past it.
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Sole owner of a descriptor: copying is deleted so that it cannot be closed twice. A failed open
// (-1) may be wrapped too, and is then not closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The capabilities of the node itself, not of the whole device.
std::uint32_t nodeCapabilities(const v4l2_capability& cap) {
    // With V4L2_CAP_DEVICE_CAPS set, the capabilities field covers all nodes of the device
    // together. A camera's metadata node would then seem to capture video, though its own
    // device_caps say otherwise.
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// The shortest frame duration the driver names for one size; invalid when it names none.
MediaTime shortestFrameDuration(int fd, std::uint32_t pixelFormat, int width, int height) {
    MediaTime shortest;
    v4l2_frmivalenum interval{};
    interval.pixel_format = pixelFormat;
    interval.width = std::uint32_t(width);
    interval.height = std::uint32_t(height);
    for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        // For a range, stepwise.min is the shortest interval, so that one entry settles the answer
        // and the loop stops after it.
        const v4l2_fract fraction = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete
                                                                                : interval.stepwise.min;
        // The denominator becomes a signed 32-bit timescale, so zero and values that would turn
        // negative are passed over.
        if (fraction.denominator == 0 || fraction.denominator > 0x7fffffffU)
            continue;
        const MediaTime duration = MediaTime::make(fraction.numerator, std::int32_t(fraction.denominator));
        // The shortest duration is the highest frame rate: intervals of 1/30, 1/60 and 1/15 s
        // leave 1/60.
        if (!shortest.isValid() || duration < shortest)
            shortest = duration;
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
            break;
    }
    return shortest;
}

// Every discrete size of every capture pixel format; a stepwise range gives its largest size.
std::vector<CaptureFormat> enumerateFormats(int fd) {
    std::vector<CaptureFormat> formats;
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (description.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = description.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            int width = 0;
            int height = 0;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                width = int(size.discrete.width);
                height = int(size.discrete.height);
            } else {
                width = int(size.stepwise.max_width);
                height = int(size.stepwise.max_height);
            }
            // Sizes are listed per pixel format, so 1280x720 offered in two formats gives two
            // entries, each with its own shortest duration.
            if (width > 0 && height > 0)
                formats.push_back(CaptureFormat{width, height,
                                                shortestFrameDuration(fd, description.pixelformat, width, height),
                                                description.pixelformat});
            // A range is described whole by its first entry; there are no further indexes to ask
            // for.
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                break;
        }
    }
    return formats;
}

// Reads the current setting without changing it. Absent when the driver gives no format or a zero
// size; when just the frame interval is missing or unusable, the format is still returned with a
// default MediaTime.
std::optional<CaptureFormat> activeFormat(int fd) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &format) != 0 || format.fmt.pix.width == 0 || format.fmt.pix.height == 0)
        return std::nullopt;
    CaptureFormat active{int(format.fmt.pix.width), int(format.fmt.pix.height), MediaTime(),
                         format.fmt.pix.pixelformat};
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_PARM, &parameters) == 0) {
        const v4l2_fract fraction = parameters.parm.capture.timeperframe;
        if (fraction.denominator > 0 && fraction.denominator <= 0x7fffffffU)
            active.frameDuration = MediaTime::make(fraction.numerator, std::int32_t(fraction.denominator));
    }
    return active;
}

// Copies everything into strings of the node's own, so the result outlives the udev device it was
// read from.
UdevVideoNode nodeFrom(udev_device* device) {
    UdevVideoNode node;
    node.devnode = text(udev_device_get_devnode(device));
    node.sysName = text(udev_device_get_sysname(device));
    bool numeric = false;
    const int index = text(udev_device_get_sysattr_value(device, "index")).trimmed().toInt(&numeric);
    // A missing or unreadable index counts as 0, the value for which uniqueID() adds no suffix.
    node.index = numeric ? index : 0;
    node.name = text(udev_device_get_sysattr_value(device, "name")).trimmed();
    node.capabilities = property(device, "ID_V4L_CAPABILITIES");
    node.serial = property(device, "ID_SERIAL");
    node.serialShort = property(device, "ID_SERIAL_SHORT");
    node.idPath = property(device, "ID_PATH");
    node.vendorID = property(device, "ID_VENDOR_ID");
    node.modelID = property(device, "ID_MODEL_ID");
    node.product = property(device, "ID_V4L_PRODUCT");
    if (node.product.isEmpty())
        node.product = property(device, "ID_MODEL_FROM_DATABASE");
    if (node.product.isEmpty())
        node.product = property(device, "ID_MODEL");
    // Not owned: a parent lives as long as its child.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        // If the USB parent has no "removable" attribute the string stays empty, and deviceType()
        // then treats the camera as external.
        node.onUsb = true;
        node.usbRemovable = text(udev_device_get_sysattr_value(usb, "removable")).trimmed();
    }
    return node;
}

} // namespace

// A udev failure gives an empty list, just as a machine without video nodes does.
std::vector<UdevVideoNode> UdevCameras::videoNodes() {
    std::vector<UdevVideoNode> nodes;
    const UdevPtr<udev> context(udev_new());
    if (!context)
        return nodes;
    const UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "video4linux") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return nodes;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device can vanish between the scan and this lookup; it is skipped and the others are
        // still listed.
        if (!device)
            continue;
        UdevVideoNode node = nodeFrom(device.get());
        if (!node.devnode.isEmpty())
            nodes.push_back(std::move(node));
    }
    // udev lists by sysfs path: "video10" would come before "video2".
    std::stable_sort(nodes.begin(), nodes.end(), [](const UdevVideoNode& a, const UdevVideoNode& b) {
        // Shorter names first, then by character, which is numeric order for names with the same
        // prefix: "video2", "video9", "video10".
        return a.sysName.size() != b.sysName.size() ? a.sysName.size() < b.sysName.size() : a.sysName < b.sysName;
    });
    return nodes;
}

bool UdevCameras::looksLikeCapture(const UdevVideoNode& node) {
    // Without the property there is no verdict yet, so the node passes and queryDriver() decides.
    // The colons make the match cover a whole entry of the list.
    return node.capabilities.isEmpty() || node.capabilities.contains(QLatin1String(":capture:"));
}

QString UdevCameras::uniqueID(const UdevVideoNode& node) {
    QString id;
    // udev builds ID_SERIAL from vendor and model even for a device that reports no serial number,
    // so two cameras of one model would share it. ID_SERIAL_SHORT shows that there is a real one.
    // Failing that, the path identifies the port rather than the camera, and the node name, the
    // last resort, can change between boots.
    if (!node.serialShort.isEmpty() && !node.serial.isEmpty())
        id = QStringLiteral("v4l2:serial:") + node.serial;
    else if (!node.idPath.isEmpty())
        id = QStringLiteral("v4l2:path:") + node.idPath;
    else
        id = QStringLiteral("v4l2:node:") + node.sysName;
    // Nodes of one device share serial and path, so the index tells them apart: index 0 keeps the
    // plain ID, index 2 ends in ":2".
    if (node.index > 0)
        id += QLatin1Char(':') + QString::number(node.index);
    return id;
}

CaptureDeviceType UdevCameras::deviceType(const UdevVideoNode& node) {
    // USB has to be tested first: on a system-on-chip the path of a plugged-in USB camera also
    // starts with "platform-". Only "fixed" means built in; "removable", "unknown" and an empty
    // value count as external.
    if (node.onUsb)
        return node.usbRemovable == QLatin1String("fixed") ? CaptureDeviceType::BuiltInWideAngleCamera
                                                           : CaptureDeviceType::ExternalUnknown;
    // Cameras wired to the system-on-chip or a PCI capture block: part of the machine.
    if (node.idPath.startsWith(QLatin1String("platform-")))
        return CaptureDeviceType::BuiltInWideAngleCamera;
    return CaptureDeviceType::ExternalUnknown;
}

CaptureDeviceDescription UdevCameras::describe(const UdevVideoNode& node) {
    CaptureDeviceDescription description;
    description.uniqueID = uniqueID(node);
    // udev writes spaces in product names as underscores, so "HD_Webcam" is shown as "HD Webcam".
    // The replacement works on a copy, because replace() changes the string it is called on.
    description.localizedName = !node.name.isEmpty()      ? node.name
                                : !node.product.isEmpty() ? QString(node.product).replace(QLatin1Char('_'), QLatin1Char(' '))
                                                          : node.sysName;
    description.deviceType = deviceType(node);
    description.mediaTypes = {CaptureDeviceMediaType::Video};
    if (!node.vendorID.isEmpty() && !node.modelID.isEmpty())
        description.modelID = node.vendorID + QLatin1Char(':') + node.modelID;
    description.path = node.devnode;
    return description;
}

// False means the node cannot be opened or does not capture video. Those checks all come before
// the first write, so the description is then unchanged.
bool UdevCameras::queryDriver(const QString& devnode, CaptureDeviceDescription& description) {
    // Non-blocking: a node another program streams from still answers queries.
    const Fd fd(::open(devnode.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    v4l2_capability capability{};
    if (xioctl(fd.get(), VIDIOC_QUERYCAP, &capability) != 0)
        return false;
    const std::uint32_t caps = nodeCapabilities(capability);
    // This is the buffer type that enumerateFormats() and activeFormat() ask about.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
        return false;
    // The card name is a fixed-size array, so strnlen keeps the read inside it even if no
    // terminator is found.
    const QString card = QString::fromUtf8(reinterpret_cast<const char*>(capability.card),
                                           int(strnlen(reinterpret_cast<const char*>(capability.card),
                                                       sizeof capability.card)))
                             .trimmed();
    if (!card.isEmpty())
        description.localizedName = card;
    // The result stays true even if the driver lists no formats or has no active one; callers have
    // to expect both.
    description.formats = enumerateFormats(fd.get());
    description.activeFormat = activeFormat(fd.get());
    return true;
}

std::vector<CaptureDeviceDescription> UdevCameras::cameras() {
    std::vector<CaptureDeviceDescription> found;
    for (const UdevVideoNode& node : videoNodes()) {
        if (!looksLikeCapture(node))
            continue;
        CaptureDeviceDescription description = describe(node);
        // A node that is busy elsewhere can still be listed, but one that refuses to open, for
        // lack of permission say, is left out without a message.
        if (!queryDriver(node.devnode, description))
            continue;
        found.push_back(std::move(description));
    }
    return found;
}

} // namespace platform
