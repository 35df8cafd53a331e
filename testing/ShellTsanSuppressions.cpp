// ThreadSanitizer and the libraries under the application's views, for test programs that reach all of them at
// once (windows, desktop entries, the audio server): Qt, D-Bus, GLib and GIO, and the audio server's client library
// lock with futexes or locks of their own that ThreadSanitizer cannot see (compile this file into such programs,
// instead of the narrower suppression files). Calls from inside those libraries are not tracked; our own code
// stays checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "mutex:libxcb.so.1\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libpulsecommon-16.1.so\n"
           "race:libpulse.so\n"
           "race:libpulse-mainloop-glib.so\n";
}
#endif
