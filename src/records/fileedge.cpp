#include "records/fileedge.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace fileedge {

bool LockResult::HeldByAnother() const { return error == EWOULDBLOCK; }

// flock, not fcntl's record locks: those belong to the process, so a second open of the same
// file in this program would be granted the lock as well.
LockResult TryLockExclusive(int fd) {
    LockResult r;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) r.error = errno;
    return r;
}

void Unlock(int fd) { ::flock(fd, LOCK_UN); }

int SyncFile(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int SyncData(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

void SyncFolder(const std::string& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

long ProcessId() { return long(::getpid()); }

bool ProcessMayRun(long pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH); }

}  // namespace fileedge
