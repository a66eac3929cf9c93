// The program's dealings with its process that differ between systems, in one place: whether
// a standard stream is a terminal, and the signals that ask the program to stop (Ctrl+C, kill,
// logout, the terminal closing). The logger and the window use them; a port to another system
// replaces processedge.cpp.
#pragma once

#include <memory>

namespace processedge {

enum class Stream { Output, Error };  // standard output, standard error

// Whether the stream is a terminal (a person watching), not a file or a pipe.
bool IsTerminal(Stream stream);

// For its lifetime SIGINT, SIGTERM and SIGHUP no longer end the program: the last one that
// came is noted (Caught) for the caller to stop in good order. SIGPIPE is ignored, so that a
// reader that goes away is a failed write. When it ends, the handlers before are back. One at a
// time in a program.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The last stop signal that came since the start, 0 while none has.
    int Caught() const;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// How the logger names a stop signal to the user: "Ctrl+C (SIGINT)", "SIGTERM", "SIGHUP".
const char* StopSignalName(int sig);

// For the rest of the program SIGTERM and SIGHUP are each written as one byte into a pipe
// whose reading end this returns, so that the window's thread can write out what must not be
// lost before the signal ends the program (EndBySignal). When the byte cannot be written, the
// signal ends the program at once, as it would have without a handler. Installed once; later
// calls return the same end. -1 when no pipe can be made (the signals then stay as they were).
int TerminateSignalPipe();
// The signal read from that pipe, 0 when none was there.
int TakeTerminateSignal();
// The signal does what it does without a handler: for SIGTERM and SIGHUP, end the program.
void EndBySignal(int sig);

}  // namespace processedge
