// Linked into every program of a ThreadSanitizer build made with Clang (cmake/Project.cmake).
//
// Qt starts a process with a clone that shares the caller's memory and stops the caller until the child execs (as
// vfork does). Clang's ThreadSanitizer runtime wraps every clone in its fork bookkeeping, and in such a child that
// bookkeeping rewrites the parent's own thread state: the parent then stops on a failed check of the runtime. A clone
// that shares memory goes straight to the C library here, as it does under GCC's runtime, which has no such wrapper;
// every other clone keeps the runtime's. The runtime's `clone` is weak, so this definition is the one programs and
// libraries call.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int ___interceptor_clone(int (*fn)(void*), void* stack, int flags, void* arg, pid_t* parentTid, void* tls,
                                    pid_t* childTid);

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    // The C library's clone reads these whether or not the flags use them; passed on as they came.
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    auto* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if (flags & CLONE_VM) {
        using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
        static const auto library = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
        return library(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    return ___interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}
