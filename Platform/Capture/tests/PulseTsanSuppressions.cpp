// The audio server's client library recycles its message and memory blocks through lock-free free lists whose
// atomics ThreadSanitizer cannot see (the library is not instrumented), so a block used by one thread's connection
// and then by another's looks like a race. GLib (the hot-plug watch runs in its main context) locks with futexes
// of its own. Races with a frame in those libraries are excused; everything else is still reported. Linked into
// the test programs that reach the audio server.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon-16.1.so\n"
           "race:libpulse.so\n"
           "race:libpulse-mainloop-glib.so\n"
           "race:libglib-2.0.so\n";
}
