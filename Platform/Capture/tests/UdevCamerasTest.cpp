// Camera ids, kinds and names from udev records, and the enumeration of this machine's video nodes.
#include "Platform/Capture/UdevCameras.h"

#include <QStringList>
#include <QDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// The starting record for the tests below: it has a serial number, a port path and a USB parent,
// so each case only removes or changes what it is about.
UdevVideoNode usbCamera() {
    UdevVideoNode node;
    node.devnode = "/dev/video0";
    node.sysName = "video0";
    node.name = "HD Webcam C270";
    node.capabilities = ":capture:";
    node.serial = "046d_0825_ABC123";
    node.serialShort = "ABC123";
    node.idPath = "pci-0000:00:14.0-usb-0:1:1.0";
    node.vendorID = "046d";
    node.modelID = "0825";
    node.product = "HD_Webcam_C270";
    node.onUsb = true;
    node.usbRemovable = "removable";
    return node;
}

bool machineHasVideoNodes() {
    // QDir::System is needed because device nodes are not regular files and would otherwise be
    // left out of the listing.
    return !QDir("/dev").entryList({"video*"}, QDir::System).isEmpty();
}

} // namespace

TEST(UdevCameras, UniqueIdsPreferASerialNumberThenThePortThenTheNode) {
    // Each row edits a fresh copy of the usbCamera record; the rows take away one source of
    // identity after another.
    struct Case {
        const char* what;
        std::function<void(UdevVideoNode&)> change;
        QString expected;
    };
    const std::vector<Case> cases{
        {"serial number: kept in any port", [](UdevVideoNode&) {}, "v4l2:serial:046d_0825_ABC123"},
        {"second node of the same camera", [](UdevVideoNode& n) { n.index = 1; }, "v4l2:serial:046d_0825_ABC123:1"},
        // Two identical cameras without serial numbers share ID_SERIAL ("vendor_model"): only the port tells them
        // apart.
        {"no serial number: the port",
         [](UdevVideoNode& n) {
             // The short serial is what decides: the long one is still filled in here, yet the id
             // must come from the port.
             n.serialShort.clear();
             n.serial = "046d_0825";
         },
         "v4l2:path:pci-0000:00:14.0-usb-0:1:1.0"},
        {"neither: the node",
         [](UdevVideoNode& n) {
             // All three sources have to go before the id falls back to the kernel's node name,
             // sysName, without the /dev/ prefix.
             n.serialShort.clear();
             n.serial.clear();
             n.idPath.clear();
         },
         "v4l2:node:video0"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as all rows share the same expectations.
        SCOPED_TRACE(c.what);
        UdevVideoNode node = usbCamera();
        c.change(node);
        EXPECT_EQ(UdevCameras::uniqueID(node), c.expected);
    }
}

TEST(UdevCameras, ADeviceNodeNumberDoesNotEnterTheIdOfASerialOrPortedCamera) {
    // Replugging renumbers nodes (video0 becomes video2); the id must not follow.
    UdevVideoNode first = usbCamera();
    UdevVideoNode replugged = usbCamera();
    replugged.devnode = "/dev/video2";
    replugged.sysName = "video2";
    EXPECT_EQ(UdevCameras::uniqueID(first), UdevCameras::uniqueID(replugged));
    // Without the short serial both ids come from the port path, which is equal in the two
    // records, so the second comparison covers the other stable kind of id.
    first.serialShort.clear();
    replugged.serialShort.clear();
    EXPECT_EQ(UdevCameras::uniqueID(first), UdevCameras::uniqueID(replugged));
}

TEST(UdevCameras, KindsAndCaptureCapability) {
    // Type and capture capability are judged separately, so rows that are no capture node still
    // state a type.
    struct Case {
        const char* what;
        std::function<void(UdevVideoNode&)> change;
        CaptureDeviceType type;
        bool capture;
    };
    const std::vector<Case> cases{
        {"USB camera on a removable port", [](UdevVideoNode&) {}, CaptureDeviceType::ExternalUnknown, true},
        {"USB camera on a fixed port (a laptop's own)", [](UdevVideoNode& n) { n.usbRemovable = "fixed"; },
         CaptureDeviceType::BuiltInWideAngleCamera, true},
        {"USB camera, port kind unknown", [](UdevVideoNode& n) { n.usbRemovable = "unknown"; },
         CaptureDeviceType::ExternalUnknown, true},
        {"camera wired to the system on chip",
         [](UdevVideoNode& n) {
             // Off USB, a port path alone marks the camera as built in; the virtual camera below
             // differs from this row just by having no path.
             n.onUsb = false;
             n.usbRemovable.clear();
             n.idPath = "platform-fe801000.csi";
         },
         CaptureDeviceType::BuiltInWideAngleCamera, true},
        {"virtual camera (no bus)",
         [](UdevVideoNode& n) {
             // With neither USB nor a path there is nothing that ties the camera to the machine,
             // so it counts as external.
             n.onUsb = false;
             n.usbRemovable.clear();
             n.idPath.clear();
         },
         CaptureDeviceType::ExternalUnknown, true},
        {"metadata node", [](UdevVideoNode& n) { n.capabilities = ":"; }, CaptureDeviceType::ExternalUnknown, false},
        {"output node", [](UdevVideoNode& n) { n.capabilities = ":video_output:"; },
         CaptureDeviceType::ExternalUnknown, false},
        {"capabilities unknown: the driver decides", [](UdevVideoNode& n) { n.capabilities.clear(); },
         CaptureDeviceType::ExternalUnknown, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each row keeps one row's edits out of the next.
        UdevVideoNode node = usbCamera();
        c.change(node);
        EXPECT_EQ(UdevCameras::deviceType(node), c.type);
        // A capability list that is present but lacks capture, such as ":", means no, while an
        // empty string means unknown and lets the node through.
        EXPECT_EQ(UdevCameras::looksLikeCapture(node), c.capture);
    }
}

// No device is opened: the description is built from the record's fields. The second half removes
// the name sources one by one to walk through the fallbacks.
TEST(UdevCameras, DescriptionFromTheRecordAlone) {
    UdevVideoNode node = usbCamera();
    CaptureDeviceDescription description = UdevCameras::describe(node);
    EXPECT_EQ(description.uniqueID, "v4l2:serial:046d_0825_ABC123");
    EXPECT_EQ(description.localizedName, "HD Webcam C270");
    // Vendor and model ids joined by a colon.
    EXPECT_EQ(description.modelID, "046d:0825");
    EXPECT_EQ(description.path, "/dev/video0");
    EXPECT_EQ(description.mediaTypes, std::vector<CaptureDeviceMediaType>{CaptureDeviceMediaType::Video});

    // The product name with its underscores turned to spaces reads the same as the name, so the
    // name must be cleared for this check to reach the fallback.
    node.name.clear();
    EXPECT_EQ(UdevCameras::describe(node).localizedName, "HD Webcam C270") << "udev's product name, spaced";
    // With name and product both gone, the node's kernel name is the last resort.
    node.product.clear();
    EXPECT_EQ(UdevCameras::describe(node).localizedName, "video0");
}

TEST(UdevCameras, TheDriverQueryRefusesWhatIsNoCaptureNode) {
    // Shared by both queries, so the final check shows that neither refusal left formats behind.
    CaptureDeviceDescription description;
    EXPECT_FALSE(UdevCameras::queryDriver("/dev/null", description)) << "no V4L2 driver behind it";
    // Here the path cannot even be opened, whereas /dev/null opens but does not answer V4L2
    // requests.
    EXPECT_FALSE(UdevCameras::queryDriver("/nonexistent/video0", description));
    EXPECT_TRUE(description.formats.empty());
}

// Has to pass on machines with and without cameras, so it checks properties of whatever is found
// and exact results only where there are no nodes.
TEST(UdevCameras, EnumeratesThisMachinesNodes) {
    const std::vector<UdevVideoNode> nodes = UdevCameras::videoNodes();
    for (const UdevVideoNode& node : nodes) {
        EXPECT_TRUE(node.devnode.startsWith("/dev/")) << node.devnode.toStdString();
        EXPECT_FALSE(node.sysName.isEmpty());
    }
    const std::vector<CaptureDeviceDescription> cameras = UdevCameras::cameras();
    // Not an equality: a node need not be a capture node, so there may be fewer cameras than
    // nodes.
    EXPECT_LE(cameras.size(), nodes.size());
    if (!machineHasVideoNodes()) {
        EXPECT_TRUE(nodes.empty());
        EXPECT_TRUE(cameras.empty());
    }
}

// A real camera, where this machine has one.
TEST(UdevCameras, RealCamerasAnswerWithFormats) {
    // Nodes alone do not promise a camera: if none is enumerated, the loop below has nothing to
    // check and the test passes.
    if (!machineHasVideoNodes())
        GTEST_SKIP() << "no /dev/video node on this machine";
    for (const CaptureDeviceDescription& camera : UdevCameras::cameras()) {
        SCOPED_TRACE(camera.path.toStdString());
        EXPECT_TRUE(camera.uniqueID.startsWith("v4l2:"));
        EXPECT_FALSE(camera.localizedName.isEmpty());
        EXPECT_FALSE(camera.formats.empty());
        // The active format may be absent, so its size is checked only when there is one.
        if (camera.activeFormat) {
            EXPECT_GT(camera.activeFormat->width, 0);
            EXPECT_GT(camera.activeFormat->height, 0);
        }
    }
}
