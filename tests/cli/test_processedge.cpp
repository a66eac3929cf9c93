// The logger's stop signals: while it runs, SIGINT, SIGTERM and SIGHUP are noted instead of
// ending the program and SIGPIPE is ignored; afterwards the handlers before are back, and a
// new run starts with no signal noted. The window's signal pipe carries SIGTERM and SIGHUP to
// its thread, and ending by the signal then ends the program.
#include <gtest/gtest.h>
#include <signal.h>

#include "cli/processedge.h"

namespace {

volatile sig_atomic_t gPreviousHandlerSaw = 0;
extern "C" void PreviousHandler(int sig) { gPreviousHandlerSaw = sig; }

void (*CurrentHandler(int sig))(int) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST(StopSignals, NotedWhileRunningAndThePreviousHandlersBackAfter) {
    const struct {
        int sig;
        int caught;  // what the run notes of it
    } cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGHUP, SIGHUP}, {SIGPIPE, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        struct sigaction previous {};
        struct sigaction before {};
        previous.sa_handler = PreviousHandler;
        sigemptyset(&previous.sa_mask);
        ASSERT_EQ(::sigaction(c.sig, &previous, &before), 0);
        gPreviousHandlerSaw = 0;
        {
            const processedge::StopSignals stops;
            EXPECT_EQ(stops.Caught(), 0);
            ::raise(c.sig);  // neither ends the test nor reaches the previous handler
            EXPECT_EQ(stops.Caught(), c.caught);
            EXPECT_EQ(gPreviousHandlerSaw, 0);
        }
        EXPECT_EQ(CurrentHandler(c.sig), &PreviousHandler);
        ::raise(c.sig);
        EXPECT_EQ(gPreviousHandlerSaw, c.sig);
        ::sigaction(c.sig, &before, nullptr);
    }
    // A second run in the same program does not inherit the first one's stop.
    {
        const processedge::StopSignals first;
        ::raise(SIGTERM);
        EXPECT_EQ(first.Caught(), SIGTERM);
    }
    const processedge::StopSignals second;
    EXPECT_EQ(second.Caught(), 0);
}

TEST(TerminateSignalPipe, CarriesTheSignalAndEndingByItEndsTheProgram) {
    const int fd = processedge::TerminateSignalPipe();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(processedge::TerminateSignalPipe(), fd);
    EXPECT_EQ(processedge::TakeTerminateSignal(), 0);
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        ::raise(sig);  // caught: written into the pipe
        EXPECT_EQ(processedge::TakeTerminateSignal(), sig);
        EXPECT_EQ(processedge::TakeTerminateSignal(), 0);
        EXPECT_EXIT(processedge::EndBySignal(sig), testing::KilledBySignal(sig), "");
    }
}

}  // namespace
