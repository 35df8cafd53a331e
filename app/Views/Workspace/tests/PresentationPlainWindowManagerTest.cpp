// The presentation under a window manager of the ICCCM alone, as some minimal desktops run: it frames windows with a
// title and sets WM_STATE, but hears nothing of EWMH, so a window asked to be full screen stays framed where it was.
// On an X server of the test program's own (the shared one has openbox); the window manager is the test's.
#include "WindowTestSupport.h"

#include "testing/OwnDisplayMain.h"
#include "testing/OwnXvfb.h"

#include <QPointer>

#include <xcb/xcb.h>

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace window_tests {
namespace {

// Frames each window it is asked to map with a title bar kTitle high, passes configure requests on, takes a window
// back when it is withdrawn. Nothing else: no EWMH atom is supported, no client message is answered.
class IcccmWindowManager {
public:
    // Height in pixels. A client sits at (0, kTitle) inside its frame, so its root y is the
    // frame's y plus 20, and the frame is 20 taller than the client.
    static constexpr int kTitle = 20;

    // Each early return leaves running_ false and no thread started, which is how ok() reports a
    // failed start. The atom is fetched before the thread exists, so the connection is not used
    // from two threads at once.
    IcccmWindowManager() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_))
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // The server grants SUBSTRUCTURE_REDIRECT on the root to one client at a time. The checked
        // request waits for the answer, so a second window manager on the display shows up here as
        // an error.
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_change_window_attributes_checked(connection_, screen_->root, XCB_CW_EVENT_MASK, &mask));
        if (error) {
            std::free(error);
            return;
        }
        const char name[] = "WM_STATE";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        wmState_ = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(atom);
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    // The thread uses the connection until it ends, so it is joined before the disconnect. It sees
    // the cleared flag after at most one poll timeout. A connection that failed to open must be
    // disconnected as well.
    ~IcccmWindowManager() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        xcb_disconnect(connection_);
    }
    bool ok() const { return running_; }

private:
    struct Frame {
        xcb_window_t client;
        xcb_window_t frame;
    };

    // The pointer goes into frames_ and holds only until an entry is added or removed. Frame
    // windows themselves are not found here, so events about them fall through.
    Frame* frameOf(xcb_window_t client) {
        for (Frame& frame : frames_)
            if (frame.client == client)
                return &frame;
        return nullptr;
    }

    // What the client hears of its place after a change (ICCCM 4.1.5): root coordinates.
    void tellPlace(xcb_window_t client, xcb_window_t frame) {
        const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> outer(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, frame), nullptr), &std::free);
        const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> inner(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, client), nullptr), &std::free);
        if (!outer || !inner)
            return;
        // The client's own x and y count from its frame and would not tell it where it is on the
        // screen. The frame's parent is the root, so a frame at (100, 80) gives the client the
        // place (100, 100).
        xcb_configure_notify_event_t event{};
        event.response_type = XCB_CONFIGURE_NOTIFY;
        event.event = client;
        event.window = client;
        event.x = outer->x;
        event.y = int16_t(outer->y + kTitle);
        event.width = inner->width;
        event.height = inner->height;
        xcb_send_event(connection_, 0, client, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&event));
    }

    // On its first request a window gets a frame at its own corner, so the client itself moves
    // down by the title: asked for at (100, 100), it ends at (100, 120), and tellPlace() reports
    // that. A window that already has a frame is only mapped and told its place again.
    void mapRequested(const xcb_map_request_event_t& request) {
        Frame* framed = frameOf(request.window);
        if (!framed) {
            const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, request.window), nullptr),
                &std::free);
            if (!geometry)
                return;
            const xcb_window_t frame = xcb_generate_id(connection_);
            // The values must stand in the order of their mask bits, background before event mask.
            // Once reparented, the client is a child of the frame and no longer of the root, so
            // its later requests and unmaps are seen only because the frame selects the same
            // events.
            const uint32_t values[] = {0x404040u,
                                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
            xcb_create_window(connection_, XCB_COPY_FROM_PARENT, frame, screen_->root, geometry->x, geometry->y,
                              geometry->width, uint16_t(geometry->height + kTitle), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
            // Should this connection end, the server puts windows of the save set back on the root
            // instead of destroying them with their frames.
            xcb_change_save_set(connection_, XCB_SET_MODE_INSERT, request.window);
            xcb_reparent_window(connection_, request.window, frame, 0, kTitle);
            frames_.push_back({request.window, frame});
            // Taken after push_back, which may have moved the entries.
            framed = &frames_.back();
        }
        xcb_map_window(connection_, framed->client);
        xcb_map_window(connection_, framed->frame);
        const uint32_t normal[] = {1, XCB_WINDOW_NONE}; // NormalState
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, framed->client, wmState_, wmState_, 32, 2, normal);
        tellPlace(framed->client, framed->frame);
    }

    // Splits one request into two: the frame takes position and size with the title added, the
    // client the size alone. A framed client asking for y 100 and height 300 gets a frame at y 80,
    // 320 high, and stays 300 high itself, so tellPlace() answers y 100 as asked.
    void configureRequested(const xcb_configure_request_event_t& request) {
        Frame* framed = frameOf(request.window);
        std::vector<uint32_t> outer;
        uint16_t outerMask = 0;
        std::vector<uint32_t> inner;
        uint16_t innerMask = 0;
        const int title = framed ? kTitle : 0;
        if (request.value_mask & XCB_CONFIG_WINDOW_X) {
            outerMask |= XCB_CONFIG_WINDOW_X;
            // Widened with its sign, as places left of or above the screen are negative.
            outer.push_back(uint32_t(int32_t(request.x)));
        }
        if (request.value_mask & XCB_CONFIG_WINDOW_Y) {
            outerMask |= XCB_CONFIG_WINDOW_Y;
            outer.push_back(uint32_t(int32_t(request.y) - title));
        }
        // Values are read by the server in ascending order of their mask bits: x, y, width,
        // height. The pushes have to keep that order.
        for (const auto& [bit, value, extra] : {std::tuple{XCB_CONFIG_WINDOW_WIDTH, request.width, 0},
                                                std::tuple{XCB_CONFIG_WINDOW_HEIGHT, request.height, title}}) {
            if (!(request.value_mask & bit))
                continue;
            outerMask |= uint16_t(bit);
            outer.push_back(uint32_t(value + extra));
            innerMask |= uint16_t(bit);
            inner.push_back(value);
        }
        // A window not framed yet, typically one placed before it is first mapped, gets what it
        // asked for with no title added. mapRequested() reads that geometry later.
        if (!framed) {
            xcb_configure_window(connection_, request.window, outerMask, outer.data());
            return;
        }
        if (outerMask)
            xcb_configure_window(connection_, framed->frame, outerMask, outer.data());
        if (innerMask)
            xcb_configure_window(connection_, framed->client, innerMask, inner.data());
        tellPlace(framed->client, framed->frame);
    }

    // `from` is the window the unmap was reported through. Only a report through the frame means
    // the client itself was unmapped; the copy that the ICCCM has clients send to the root on
    // withdrawal is ignored, so one withdrawal is not handled twice.
    void withdrawn(xcb_window_t client, xcb_window_t from) {
        Frame* framed = frameOf(client);
        if (!framed || from != framed->frame)
            return;
        xcb_delete_property(connection_, client, wmState_);
        // Must come before the frame is destroyed, since destroying a window destroys its children
        // with it.
        xcb_reparent_window(connection_, client, screen_->root, 0, 0);
        xcb_destroy_window(connection_, framed->frame);
        *framed = frames_.back();
        // The last entry has taken the removed one's slot; the order of frames_ carries no
        // meaning.
        frames_.pop_back();
    }

    void run() {
        pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
        while (running_) {
            // Empties xcb's own queue before waiting: events already read from the socket would
            // not wake poll().
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // The top bit marks events sent by another client; without it they are handled
                // like the server's own.
                switch (event->response_type & 0x7f) {
                case XCB_MAP_REQUEST:
                    mapRequested(*reinterpret_cast<xcb_map_request_event_t*>(event));
                    break;
                case XCB_CONFIGURE_REQUEST:
                    configureRequested(*reinterpret_cast<xcb_configure_request_event_t*>(event));
                    break;
                case XCB_UNMAP_NOTIFY: {
                    const auto* unmap = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
                    withdrawn(unmap->window, unmap->event);
                    break;
                }
                case XCB_DESTROY_NOTIFY: {
                    const auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
                    // The client is already gone, so there is nothing to reparent and only its
                    // frame is left to remove.
                    if (Frame* framed = frameOf(destroyed->window)) {
                        xcb_destroy_window(connection_, framed->frame);
                        *framed = frames_.back();
                        frames_.pop_back();
                    }
                    break;
                }
                default:
                    break;
                }
                std::free(event);
            }
            // Requests made by the handlers may still be in the output buffer; they have to leave
            // before the thread sleeps.
            xcb_flush(connection_);
            // On a dead connection poll() would return at once each time and the loop would spin.
            if (xcb_connection_has_error(connection_))
                return;
            // Woken by the server, or a tenth of a second later to see whether it is time to stop.
            ::poll(&descriptor, 1, 100);
        }
    }

    xcb_connection_t* connection_;
    const xcb_screen_t* screen_ = nullptr;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    // Touched only by the thread, so it needs no lock; running_ is what both threads share.
    std::vector<Frame> frames_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// Counts what reaches an object.
class EventCount final : public QObject {
public:
    explicit EventCount(QObject* watched, QEvent::Type type) : type_(type) { watched->installEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == type_;
        // False lets the event go on to the watched object, so counting changes nothing.
        return false;
    }

private:
    QEvent::Type type_;
};

// Exposes whatever lies under the screen's middle again: an override-redirect window over it, mapped and taken away.
void exposeTheScreen() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t cover = xcb_generate_id(c);
    // Keeps the window manager out: the map is not redirected to it, so the cover gets no frame
    // and appears at once.
    const uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(c, cover);
    // The answer comes only after the server has handled the requests before it, so the cover is
    // up before it is taken away. The same round trip below makes sure that the removal is done
    // before the disconnect.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_destroy_window(c, cover);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

class PresentationUnderPlainWindowManager : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        makeStore(twoScenes());
    }
};

// Asked for full screen, the window stays framed where it was: Qt keeps its decorations and the full-screen state.
// Exposed again, the presentation must rest, not ask itself for one move after another for as long as it is "full
// screen" (the event loop busy with nothing else, the program's whole CPU gone).
TEST_F(PresentationUnderPlainWindowManager, AFullScreenRequestNobodyAnswersLeavesThePresentationAtRest) {
    PresentationWindowController::showPresentation(nullptr, sceneListSlice(store));
    const QPointer<KeyAndMainWindow> presentation = PresentationWindowController::shared()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(presentation, kWindowManagerWait));
    // The two differ only once Qt knows of the frame's margins.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presentation->frameGeometry() != presentation->geometry(); },
                                kWindowManagerWait))
        << "the window manager's title bar never reached Qt";
    PresentationWindowController::toggleFullScreen();
    ASSERT_TRUE(presentation->isFullScreen());

    QWindow* surface = presentation->windowHandle();
    // Installed after the switch to full screen, so the events handled by then are not counted.
    const EventCount exposures(surface, QEvent::Expose);
    const EventCount moves(surface, QEvent::Move);
    exposeTheScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exposures.count > 0; }, kWindowManagerWait)) << "never exposed again";
    // Moves that the exposure sets off are allowed, and these turns let them run out. Only what
    // comes after `settled` is taken counts against the presentation: with 3 moves by then, there
    // must still be 3 after 2000 further turns.
    for (int turn = 0; turn < 200; ++turn)
        QCoreApplication::processEvents();
    const int settled = moves.count;
    for (int turn = 0; turn < 2000; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(moves.count, settled) << "still moving itself " << moves.count - settled << " times in 2000 turns";
    EXPECT_TRUE(presentation->isFullScreen());
    EXPECT_EQ(presentation->geometry().topLeft(), surface->position()) << "the widget not where its window is";
}

} // namespace
} // namespace window_tests

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display, so this returns before a server is started.
    if (testing_support::onlyListingTests(argc, argv))
        return RUN_ALL_TESTS();
    // Outlive the application, which connects to the server.
    testing_support::OwnXvfb display("1920x1080x24");
    if (!display.ok()) {
        std::fprintf(stderr, "own X server: %s\n", display.error().c_str());
        return 1;
    }
    // Connects to the display named in the environment, so the server must be up first, and it
    // must manage the root before the application maps a window. Being declared after the display,
    // it is also destroyed before it.
    window_tests::IcccmWindowManager windowManager;
    if (!windowManager.ok()) {
        std::fprintf(stderr, "the test's window manager did not start\n");
        return 1;
    }
    return testing_support::runTestsInApplication(argc, argv);
}
