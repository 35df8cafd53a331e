/*
 * Builds a ScreenLayout by joining Qt's screens with what the X server says over a second
 * connection. create() opens that connection or settles for none; each layout() call then runs
 * readRandR() for a fresh snapshot and matches every Qt screen to a monitor, or failing that to an
 * output, by name or place. Frames come last, because they are measured from the main display,
 * which is known only after all screens are matched. Nothing read is cached between calls; without
 * a usable connection the snapshot is empty and Qt's data stands alone.
 */
#include "Platform/WindowServer/QtScreenList.h"

#include "Platform/WindowServer/RandRMonitors.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {

// One RandR output that answered the info request; the numbers stay zero when it has no readable
// EDID.
struct QtScreenList::Output {
    std::uint32_t id = 0;
    QString name;
    EdidNumbers numbers;
};

// The result of one readRandR() call. Each field can be empty on its own: monitors may be filled
// while outputs is not, when the resources reply fails.
struct QtScreenList::RandR {
    std::vector<Output> outputs;
    std::vector<randr::Monitor> monitors; // empty below RandR 1.5
    std::optional<std::uint32_t> primaryOutput;
};

namespace {

// xcb hands out replies allocated with malloc, so they go back through free() and not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Walks the server's screens to the one xcb_connect() picked; a number past the last screen gives
// XCB_WINDOW_NONE.
xcb_window_t rootWindow(xcb_connection_t* connection, int screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber)
            return it.data->root;
    }
    return XCB_WINDOW_NONE;
}

} // namespace

void QtScreenList::ConnectionDeleter::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

std::shared_ptr<QtScreenList> QtScreenList::create() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::make_shared<QtScreenList>(nullptr);
    // Our own connection to the display Qt uses (both follow DISPLAY), so our round trips never queue behind Qt's.
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() returns a connection object even on failure, never null, so the error has to
    // be asked for and the object still released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::make_shared<QtScreenList>(nullptr);
    }
    return std::make_shared<QtScreenList>(connection, screenNumber);
}

QtScreenList::QtScreenList(xcb_connection_t* connection, int screenNumber)
    : connection_(connection), screenNumber_(screenNumber) {}

QtScreenList::~QtScreenList() = default;

QtScreenList::EdidNumbers QtScreenList::edidNumbers(const QByteArray& edid) {
    static const char kHeader[8] = {'\x00', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\x00'};
    // Sixteen bytes cover the highest index read below, 15.
    if (edid.size() < 16 || !edid.startsWith(QByteArray::fromRawData(kHeader, sizeof kHeader)))
        return {};
    // Through uint8_t first: where char is signed, a byte of 0xff would otherwise widen to
    // 0xffffffff and spoil the bits it is combined with.
    const auto byte = [&](int i) { return std::uint32_t(std::uint8_t(edid[i])); };
    EdidNumbers numbers;
    // Bytes 0x12 0x34 give vendor 0x1234 here, while the same bytes as a model give 0x3412 on the
    // next line.
    numbers.vendor = (byte(8) << 8) | byte(9);
    numbers.model = byte(10) | (byte(11) << 8);
    numbers.serial = byte(12) | (byte(13) << 8) | (byte(14) << 16) | (byte(15) << 24);
    return numbers;
}

QRectF QtScreenList::toGlobalQuadrant1(const QRect& geometry, const QRect& mainGeometry) {
    const double x = double(geometry.x()) - mainGeometry.x();
    // Main bottom edge minus this screen's bottom edge, which flips the y axis. With a main of
    // 1920x1080 at (0,0), a 1280x1024 screen at (1920,0) gets x 1920 and y 1080 - 1024 = 56; the
    // main display itself lands at (0,0). Top plus height is used since QRect::bottom() is one
    // less.
    const double y = (double(mainGeometry.y()) + mainGeometry.height()) - (double(geometry.y()) + geometry.height());
    return QRectF(x, y, geometry.width(), geometry.height());
}

// Each failure returns what has been gathered so far, so layout() must cope with any mix of empty
// fields.
QtScreenList::RandR QtScreenList::readRandR() const {
    RandR found;
    std::vector<Output>& outputs = found.outputs;
    xcb_connection_t* c = connection_.get();
    if (!c || xcb_connection_has_error(c))
        return found;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
    if (!extension || !extension->present)
        return found;
    // RandR 1.3 for the current resources and the primary output; 1.5 for monitors.
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 3))
        return found;
    // The reply carries the version the server will speak, which may be below the 1.5 asked for:
    // 1.4 passes the check above but gets no monitors request.
    const bool haveMonitors = version->major_version > 1 || version->minor_version >= 5;
    const xcb_window_t root = rootWindow(c, screenNumber_);
    if (root == XCB_WINDOW_NONE)
        return found;

    // Send every request before reading any reply; every cookie below is answered or discarded.
    const auto resourcesCookie = xcb_randr_get_screen_resources_current(c, root);
    const auto primaryCookie = xcb_randr_get_output_primary(c, root);
    // The 1 means only if the atom exists: a server where nobody has interned the name answers
    // none, and then no output is asked for the property.
    const auto edidAtomCookie = xcb_intern_atom(c, 1, 4, "EDID");
    std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
    if (haveMonitors)
        monitorsCookie = randr::requestMonitors(c, root);

    Reply<xcb_randr_get_output_primary_reply_t> primaryReply(
        xcb_randr_get_output_primary_reply(c, primaryCookie, nullptr));
    if (primaryReply && primaryReply->output != XCB_NONE)
        found.primaryOutput = primaryReply->output;
    Reply<xcb_intern_atom_reply_t> edidAtom(xcb_intern_atom_reply(c, edidAtomCookie, nullptr));
    if (monitorsCookie)
        found.monitors = randr::readMonitors(c, *monitorsCookie, true);
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c, resourcesCookie, nullptr));
    // The other replies have been read by now, so leaving here strands no cookie, and the monitors
    // and primary output found are kept.
    if (!resources)
        return found;

    const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    const bool haveEdidAtom = edidAtom && edidAtom->atom != XCB_ATOM_NONE;
    std::vector<xcb_randr_get_output_info_cookie_t> infoCookies;
    std::vector<xcb_randr_get_output_property_cookie_t> edidCookies;
    // Again all requests go out before the first reply is awaited, so the wait does not grow by a
    // round trip per output. edidCookies runs parallel to infoCookies, or stays empty without the
    // atom.
    for (int i = 0; i < count; ++i) {
        infoCookies.push_back(xcb_randr_get_output_info(c, ids[i], resources->config_timestamp));
        if (haveEdidAtom) // 32 four-byte units: the 128-byte base block
            edidCookies.push_back(xcb_randr_get_output_property(c, ids[i], edidAtom->atom, XCB_ATOM_ANY, 0, 32, 0, 0));
    }
    for (int i = 0; i < count; ++i) {
        Output output;
        output.id = ids[i];
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(c, infoCookies[i], nullptr));
        if (info) {
            output.name = QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                            xcb_randr_get_output_info_name_length(info.get()));
        }
        if (haveEdidAtom) {
            Reply<xcb_randr_get_output_property_reply_t> property(
                xcb_randr_get_output_property_reply(c, edidCookies[i], nullptr));
            // An output without the property answers with format 0, which leaves its numbers zero.
            if (property && property->format == 8) {
                const QByteArray edid(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(property.get())),
                                      xcb_randr_get_output_property_data_length(property.get()));
                output.numbers = edidNumbers(edid);
            }
        }
        // Decided only after the EDID reply has been read, so that an output whose info failed
        // still has its second cookie answered.
        if (info)
            outputs.push_back(std::move(output));
    }
    return found;
}

ScreenLayout QtScreenList::layout() const {
    const QList<QScreen*> qtScreens = QGuiApplication::screens();
    const RandR found = readRandR();
    // An id not among the outputs gives zeros, the same as an output without EDID.
    const auto outputNumbers = [&](std::uint32_t id) {
        for (const Output& output : found.outputs) {
            if (output.id == id)
                return output.numbers;
        }
        return EdidNumbers{};
    };

    // Off X11 (or without RandR) screens are numbered 1..n in Qt's order.
    std::vector<Screen> screens;
    QScreen* main = nullptr;
    for (qsizetype i = 0; i < qtScreens.size(); ++i) {
        QScreen* qtScreen = qtScreens[i];
        Screen screen;
        screen.displayName = qtScreen->model().isEmpty() ? qtScreen->name() : qtScreen->model();
        screen.backingScaleFactor = qtScreen->devicePixelRatio();
        const randr::Monitor* monitor = monitorOf(found.monitors, qtScreen->name(), qtScreen->geometry());
        // Numbering by position needs both sources to be silent; otherwise 1..n could be confused
        // with ids taken from RandR.
        if (found.outputs.empty() && !monitor) {
            screen.displayID = std::uint32_t(i + 1);
        } else if (monitor) {
            screen.displayID = randr::displayIDOf(*monitor, found.monitors);
            // An id with this bit is made from the monitor's name atom and names no output, so
            // there is no EDID to look up and the numbers stay 0.
            if (!(screen.displayID & randr::kMonitorIDBit))
                setNumbers(screen, outputNumbers(screen.displayID));
            // Not guarded by !main: a monitor flagged primary replaces a screen chosen earlier
            // through the primary output.
            if (monitor->primary)
                main = qtScreen;
        } else {
            // Reached below RandR 1.5 or when no monitor matched. Here the screen's name is
            // compared with output names; without a match displayID stays 0.
            for (const Output& output : found.outputs) {
                if (output.name == qtScreen->name()) {
                    screen.displayID = output.id;
                    setNumbers(screen, output.numbers);
                    break;
                }
            }
        }
        if (!main && found.primaryOutput && screen.displayID == *found.primaryOutput)
            main = qtScreen;
        screens.push_back(std::move(screen));
    }
    // RandR named no main display that Qt has a screen for, so Qt's own choice stands. It is null
    // when there are no screens, and indexOf() below then gives -1.
    if (!main)
        main = QGuiApplication::primaryScreen();

    ScreenLayout layout;
    const qsizetype mainIndex = qtScreens.indexOf(main);
    if (mainIndex >= 0) {
        const QRect mainGeometry = main->geometry();
        // screens was filled in the order of qtScreens, one entry each, so the same index means
        // the same display in both.
        for (qsizetype i = 0; i < qtScreens.size(); ++i)
            screens[i].frame = toGlobalQuadrant1(qtScreens[i]->geometry(), mainGeometry);
        layout.mainDisplayID = screens[mainIndex].displayID;
        // Qt's screen geometry on X11 is the monitor's place on the root window.
        layout.mainServerFrame = QRectF(mainGeometry);
    }
    // No Qt screen (nothing attached, or no GUI application): no screens and no main display.
    layout.screens = std::move(screens);
    return layout;
}

// Names are tried against all monitors before any geometry, so a name match late in the list beats
// an equal place early in it. Where mirrored monitors share one geometry, the first listed wins.
// The pointer leads into `monitors` and lasts only as long as that vector.
const randr::Monitor* QtScreenList::monitorOf(const std::vector<randr::Monitor>& monitors, const QString& name,
                                              const QRect& geometry) {
    // Qt names a screen after its monitor; the place decides when the names do not tell.
    for (const randr::Monitor& monitor : monitors) {
        if (!monitor.name.isEmpty() && monitor.name == name)
            return &monitor;
    }
    for (const randr::Monitor& monitor : monitors) {
        if (monitor.geometry == geometry)
            return &monitor;
    }
    return nullptr;
}

void QtScreenList::setNumbers(Screen& screen, const EdidNumbers& numbers) {
    screen.vendorNumber = numbers.vendor;
    screen.modelNumber = numbers.model;
    screen.serialNumber = numbers.serial;
}

} // namespace platform
