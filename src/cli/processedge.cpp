/*
 * Handles the signals that end the program, in two ways that share file-static state. StopSignals
 * points SIGINT, SIGTERM and SIGHUP at a handler that only stores the signal in an atomic, which
 * Caught reads. TerminateSignalPipe instead routes SIGTERM and SIGHUP into a nonblocking pipe, one
 * byte per signal, for TakeTerminateSignal to read; EndBySignal then gives the signal its default
 * action. Whichever installation came last handles SIGTERM and SIGHUP.
 */
#include "cli/processedge.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace processedge {

namespace {

// Set from the signal handler: a lock-free atomic is safe to store there.
std::atomic<int> gStopSignal{0};
// Checked at compile time, so the store in the handler cannot fall back to a lock.
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void OnStopSignal(int sig) { gStopSignal.store(sig); }

// The window's pipe: written from the signal handler with write(), signal() and raise()
// only, which may all be called there.
int gSignalPipe[2] = {-1, -1};
extern "C" void OnTerminateSignal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // With no pipe, or a pipe too full to take the byte, the default action is restored and the
    // signal raised again, ending the program as if no handler were there.
    if (gSignalPipe[1] < 0 || ::write(gSignalPipe[1], &b, 1) != 1) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
}

}  // namespace

bool IsTerminal(Stream stream) { return ::isatty(stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO) != 0; }

struct StopSignals::Saved {
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    struct sigaction oldHup {};
    struct sigaction oldPipe {};
};

StopSignals::StopSignals() : saved_(std::make_unique<Saved>()) {
    // Reset so that a signal caught under an earlier instance does not show as caught under this
    // one.
    gStopSignal.store(0);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    // sa_flags is 0, so no SA_RESTART: a blocking call interrupted by one of these signals fails
    // with EINTR instead of resuming.
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &saved_->oldInt);
    ::sigaction(SIGTERM, &sa, &saved_->oldTerm);
    ::sigaction(SIGHUP, &sa, &saved_->oldHup);
    // With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending
    // the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_->oldPipe);
}

StopSignals::~StopSignals() {
    ::sigaction(SIGINT, &saved_->oldInt, nullptr);
    ::sigaction(SIGTERM, &saved_->oldTerm, nullptr);
    ::sigaction(SIGHUP, &saved_->oldHup, nullptr);
    ::sigaction(SIGPIPE, &saved_->oldPipe, nullptr);
}

int StopSignals::Caught() const { return gStopSignal.load(); }

const char* StopSignalName(int sig) {
    switch (sig) {
        case SIGINT: return "Ctrl+C (SIGINT)";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

int TerminateSignalPipe() {
    if (gSignalPipe[0] < 0) {
        // O_NONBLOCK keeps the handler's write from blocking when the pipe is full, and O_CLOEXEC
        // keeps the pipe out of programs started by exec.
        if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        struct sigaction sa {};
        sa.sa_handler = OnTerminateSignal;
        sigemptyset(&sa.sa_mask);
        // SA_RESTART lets calls interrupted by these signals resume, since the signal is handled
        // through the pipe and not through EINTR.
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGHUP, &sa, nullptr);
    }
    return gSignalPipe[0];
}

int TakeTerminateSignal() {
    unsigned char sig = 0;
    // The read end is nonblocking, so an empty pipe gives a failed read and 0 at once.
    if (gSignalPipe[0] < 0 || ::read(gSignalPipe[0], &sig, 1) != 1) return 0;
    return sig;
}

void EndBySignal(int sig) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace processedge
