/*
 * Forks a child that runs the phase and sends its PhaseResult back through a pipe as raw bytes.
 * Both ends are the same program, so the struct needs no encoding while it stays trivially
 * copyable. Without a pipe or child, the reported peak includes the caller's earlier work.
 */
#include "bench/PhaseRunner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace bench {

int64_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // stoll skips the blanks and stops at the unit: "VmHWM:   5120 kB" gives 5120.
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

PhaseResult runIsolated(const std::function<PhaseResult()>& phase) {
    int fds[2];
    if (pipe(fds) != 0) {
        PhaseResult result = phase();
        result.peakKiB = peakResidentKiB();
        return result;
    }
    // Text still buffered here would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        PhaseResult result = phase();
        result.peakKiB = peakResidentKiB();
        return result;
    }
    if (child == 0) {
        close(fds[0]);
        PhaseResult result = phase();
        result.peakKiB = peakResidentKiB();
        const bool written = write(fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        close(fds[1]);
        // Skip the parent's exit handlers: they belong to the parent.
        _exit(written ? 0 : 1);
    }
    // While the parent held a write end, read would never see end of file after a child that died
    // early.
    close(fds[1]);
    PhaseResult result;
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof result)) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(&result) + got, sizeof result - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof result)) {
        std::fprintf(stderr, "phase process ended without a result (status %d)\n", status);
        return PhaseResult{};
    }
    return result;
}

}  // namespace bench
