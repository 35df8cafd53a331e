// ThreadSanitizer and Qt's own threads, for test programs that make HTTP requests or use a bus connection (compile
// this file into them).
//
// Qt is not built for ThreadSanitizer, and its locks (futex based) are invisible to it. A network request hands
// work between the main thread and the thread the network access manager starts for HTTP, through Qt's posted
// events (a bus connection likewise, with the thread QtDBus starts for its connections), and every such hand-over
// then looks like a race on memory Qt allocates, copies and frees. So the allocation and copy calls made from
// inside Qt (and from the GLib event loop and the bus library under it) are not tracked; all our own code, Qt's
// inline parts compiled into it included, stays checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Network.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif
