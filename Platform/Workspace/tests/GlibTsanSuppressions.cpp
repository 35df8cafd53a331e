// GLib and GIO lock with futexes of their own that ThreadSanitizer cannot see, so the hand-overs between GIO's
// worker thread (which follows the applications folders) and the caller's thread look like races. Races with a
// frame in those libraries are excused; everything else is still reported. Linked into the test programs that
// reach GIO.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n";
}
