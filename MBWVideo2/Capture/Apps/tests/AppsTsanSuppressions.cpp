// ThreadSanitizer and the libraries these tests reach without being built for it: GLib and GIO (the applications
// folders are followed on GIO's worker thread) and Qt, which converts the outlines' pictures on its own pool
// threads. Both lock with futexes ThreadSanitizer cannot see, so their hand-overs look like races; races with a
// frame in those libraries are excused, our own code stays checked. One definition for the whole program, so the
// two usual lists are joined here.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif
