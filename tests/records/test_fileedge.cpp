// The file lock the record table, the journal and the logger's spool rely on: it belongs to
// one open of the file, so a second open of a locked file, in this program or another one, is
// refused until the holder lets go; and a sync that cannot be done says so.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "records/fileedge.h"
#include "records_fixture.h"

namespace {

enum class Expect { Taken, HeldByAnother, Failed };

struct LockCase {
    const char* what;
    // The descriptor that then asks for the lock, given the holder's and the file's path; the
    // holder may be let go first. -1: none opened here.
    int (*Other)(int& holder, const std::string& path);
    Expect expect;
    int error;
};

int OpenAgain(int&, const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }

const LockCase kLockCases[] = {
    {"a second open of the locked file", OpenAgain, Expect::HeldByAnother, EWOULDBLOCK},
    {"a descriptor duplicated from the holder", [](int& holder, const std::string&) { return ::dup(holder); },
     Expect::Taken, 0},
    {"a second open after Unlock",
     [](int& holder, const std::string& path) {
         fileedge::Unlock(holder);
         return OpenAgain(holder, path);
     },
     Expect::Taken, 0},
    {"a second open after the holder is closed",
     [](int& holder, const std::string& path) {
         ::close(holder);
         holder = -1;
         return OpenAgain(holder, path);
     },
     Expect::Taken, 0},
    {"a descriptor that is not open",
     [](int&, const std::string&) {
         const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
         ::close(fd);
         return fd;
     },
     Expect::Failed, EBADF},
};

TEST(FileEdge, ExclusiveLockBelongsToOneOpenOfTheFile) {
    ScratchFolder folder;
    const std::string path = folder.Path("locked.DB");
    WriteFileText(path, "rows");
    for (const LockCase& c : kLockCases) {
        SCOPED_TRACE(c.what);
        int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_TRUE(fileedge::TryLockExclusive(holder).Taken());
        const int other = c.Other(holder, path);
        const fileedge::LockResult r = fileedge::TryLockExclusive(other);
        EXPECT_EQ(r.Taken(), c.expect == Expect::Taken);
        EXPECT_EQ(r.HeldByAnother(), c.expect == Expect::HeldByAnother);
        EXPECT_EQ(r.error, c.error);
        if (other >= 0 && c.expect != Expect::Failed) ::close(other);
        if (holder >= 0) ::close(holder);
    }
}

TEST(FileEdge, SyncSaysWhenItCannot) {
    ScratchFolder folder;
    const std::string path = folder.Path("synced.txt");
    WriteFileText(path, "rows");
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const struct {
        const char* what;
        int fd;
        int error;
    } cases[] = {
        {"a regular file", fd, 0},
        {"a pipe", pipeEnds[1], EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fileedge::SyncFile(c.fd), c.error);
        EXPECT_EQ(fileedge::SyncData(c.fd), c.error);
    }
    ::close(fd);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // Gone: a closed descriptor is an error, never a success.
    EXPECT_EQ(fileedge::SyncFile(fd), EBADF);
    EXPECT_EQ(fileedge::SyncData(fd), EBADF);
}

// A save's leftover temporary file is removed only when its owner has ended: this program
// runs, a child that has ended and been reaped does not, a process we may not signal does.
TEST(FileEdge, ProcessMayRunUntilTheSystemSaysItIsGone) {
    EXPECT_EQ(fileedge::ProcessId(), long(::getpid()));
    EXPECT_TRUE(fileedge::ProcessMayRun(fileedge::ProcessId()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(fileedge::ProcessMayRun(long(child)));
    EXPECT_TRUE(fileedge::ProcessMayRun(1));  // init: runs, though another user's
    EXPECT_FALSE(fileedge::ProcessMayRun(0));
    EXPECT_FALSE(fileedge::ProcessMayRun(-1));
}

}  // namespace
