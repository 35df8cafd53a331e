// A stand-in viewer or browser for the launch tests, as unkind as the desktop's own: the first copy started stays
// and shows what it is given; a copy started while one runs hands its file or address over to that one and exits
// at once, as single-instance desktop programs do. The copy that stays ends after two minutes, when killed, or when
// its server goes, so a failed test leaves nothing for long.
//
//   usage: HandOverApp STATE_FOLDER viewer FILE
//          HandOverApp STATE_FOLDER browser ADDRESS CLASS
//
// The viewer names its windows' class after the program's own name, as toolkits do ("reader", "Reader" for a
// program run as .../reader), and shows each file in a window of its own titled "<file name> - <Class>"; a file it
// shows already is not opened again: its window is raised and asks for the keyboard. The browser (class CLASS)
// titles its window by the page's title, never its address ("Probe page <last part of the path> - CLASS"), and
// opens each later address in a tab of the window it has: that window's title changes and it asks for the keyboard.
// Each window asks for the keyboard when it comes up.
//
// In STATE_FOLDER: "launches" gets a line per start; "windows" a line per window shown ("<title>"), raised again
// ("present <title>") or given a tab ("tab <title>"), and "focus <title>" once a window that asked has been given
// the keyboard (or "no-focus <title>" when it was not, ten seconds after it asked); "primary.pid" holds the staying
// copy's id, "primary.sock" is where the others hand over.
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::string folder;
std::string className;
std::string instanceName;
bool browser = false;

void append(const std::string& file, const std::string& line) {
    if (std::FILE* out = std::fopen((folder + "/" + file).c_str(), "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

sockaddr_un socketAddress() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/primary.sock", folder.c_str());
    return address;
}

// True when a running copy took the file.
bool handOver(const std::string& target) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socketAddress();
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const std::string line = target + "\n";
    const bool sent = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    char ack = 0;
    const bool acknowledged = sent && ::read(fd, &ack, 1) == 1;
    ::close(fd);
    return acknowledged;
}

double seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Desktop {
    xcb_connection_t* c = nullptr;
    const xcb_screen_t* screen = nullptr;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
    // Windows shown, by title, with the time they came up until they had the keyboard.
    std::map<xcb_window_t, std::string> titles;
    std::map<xcb_window_t, double> waitingForFocus;

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8, std::uint32_t(text.size()),
                            text.data());
    }

    // The window's title for a file or an address.
    static std::string titleFor(const std::string& target) {
        if (browser) {
            std::string path = target.substr(std::min(target.size(), target.find("://") + 3));
            while (!path.empty() && path.back() == '/')
                path.pop_back();
            const std::size_t slash = path.rfind('/');
            return "Probe page " + (slash == std::string::npos ? path : path.substr(slash + 1)) + " - " + className;
        }
        const std::size_t slash = target.rfind('/');
        return (slash == std::string::npos ? target : target.substr(slash + 1)) + " - " + className;
    }

    void setTitle(xcb_window_t window, const std::string& title) {
        setText(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        setText(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
    }

    // Asks the window manager to raise the window and give it the keyboard, as a program shows what it was handed.
    void present(xcb_window_t window) {
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = window;
        request.type = atom("_NET_ACTIVE_WINDOW");
        request.data.data32[0] = 1;
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&request));
        xcb_flush(c);
        waitingForFocus[window] = seconds();
    }

    void show(const std::string& target) {
        const std::string title = titleFor(target);
        if (browser && !titles.empty()) {
            const xcb_window_t window = titles.begin()->first;
            titles[window] = title;
            setTitle(window, title);
            append("windows", "tab " + title);
            present(window);
            return;
        }
        for (const auto& [window, shown] : titles) {
            if (shown == title) {
                const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
                xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
                append("windows", "present " + title);
                present(window);
                return;
            }
        }
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {0x00c06020, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 60, 60, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, instanceName + '\0' + className + '\0');
        setTitle(window, title);
        const std::uint32_t pid = std::uint32_t(::getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                            &deleteWindow);
        xcb_map_window(c, window);
        titles[window] = title;
        append("windows", title);
        present(window);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    folder = argv[1];
    browser = std::string(argv[2]) == "browser";
    const std::string target = argv[3];
    if (browser) {
        if (argc < 5)
            return 2;
        className = argv[4];
        instanceName = className;
        for (char& ch : instanceName)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
    } else {
        const std::string program = argv[0];
        instanceName = program.substr(program.rfind('/') + 1);
        className = instanceName;
        if (!className.empty())
            className[0] = char(std::toupper(static_cast<unsigned char>(className[0])));
    }
    append("launches", target);
    if (handOver(target))
        return 0;

    const sockaddr_un address = socketAddress();
    ::unlink(address.sun_path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0)
        return 1;
    if (std::FILE* out = std::fopen((folder + "/primary.pid").c_str(), "w")) {
        std::fprintf(out, "%d\n", int(::getpid()));
        std::fclose(out);
    }

    Desktop desktop;
    int screenNumber = 0;
    desktop.c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(desktop.c))
        return 1;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(desktop.c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    desktop.screen = it.data;
    desktop.deleteWindow = desktop.atom("WM_DELETE_WINDOW");
    desktop.show(target);

    alarm(120);
    for (;;) {
        pollfd fds[] = {{xcb_get_file_descriptor(desktop.c), POLLIN, 0}, {listener, POLLIN, 0}};
        ::poll(fds, 2, 200);
        while (xcb_generic_event_t* event = xcb_poll_for_event(desktop.c)) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_FOCUS_IN) {
                const xcb_window_t window = reinterpret_cast<xcb_focus_in_event_t*>(event)->event;
                if (desktop.waitingForFocus.erase(window) && desktop.titles.count(window))
                    append("windows", "focus " + desktop.titles[window]);
            } else if (type == XCB_CLIENT_MESSAGE) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->data.data32[0] == desktop.deleteWindow) {
                    xcb_destroy_window(desktop.c, message->window);
                    xcb_flush(desktop.c);
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(desktop.c))
            return 0;
        for (auto waiting = desktop.waitingForFocus.begin(); waiting != desktop.waitingForFocus.end();) {
            if (seconds() - waiting->second < 10) {
                ++waiting;
                continue;
            }
            append("windows", "no-focus " + desktop.titles[waiting->first]);
            waiting = desktop.waitingForFocus.erase(waiting);
        }
        if (fds[1].revents & POLLIN) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string line;
            char ch = 0;
            while (::read(client, &ch, 1) == 1 && ch != '\n')
                line += ch;
            desktop.show(line);
            const char ack = 1;
            (void)::write(client, &ack, 1);
            ::close(client);
        }
    }
}
