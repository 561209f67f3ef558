// Defaults every test executable starts with, however it is run (ctest, by hand, gdb):
// sanitizer reports (address, undefined behaviour, threads) fail the run, allocations that
// system libraries keep for the life of the process are not reported as leaks, and SDL runs
// headless.

#include <cstdlib>

extern "C" {

// intercept_tls_get_addr=0: GCC 12's runtime takes a dynamic TLS block that happens to start
// 16 bytes into a page for an old glibc's header and reads the words before it; the leak
// checker's tracer then dies at exit ("Tracer caught signal 11") in a run that passed.
const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"; }

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// Font caches, GL drivers and SDL keep these until exit; none of them is ours to free.
const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libSDL2\n"
           "leak:libdbus-1.so\n";
}

// The threads lane: the first race fails the run. Only system libraries are let off: the
// GL driver, font configuration and SDL's audio thread keep their own locking, invisible to
// ThreadSanitizer since they are not built with it. So do FFmpeg's reference-counted buffers:
// a packet handed to a writer thread holds its own reference, and the last one to let go
// frees the bytes after an atomic count that ThreadSanitizer does not see.
const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }

const char* __tsan_default_suppressions() {
    return "called_from_lib:libGLX_mesa.so\n"
           "called_from_lib:libEGL_mesa.so\n"
           "called_from_lib:swrast_dri.so\n"
           "called_from_lib:libgallium\n"
           "called_from_lib:libfontconfig.so\n"
           "race:libfontconfig.so\n"
           "race:swrast_dri.so\n"
           "race:libgallium\n"
           "race:SDL_RunAudio\n"
           "race:av_buffer_unref\n";
}

}  // extern "C"

namespace {

// Headless unless the caller chose a driver (a run under Xvfb sets x11).
const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return true;
}();

}  // namespace
