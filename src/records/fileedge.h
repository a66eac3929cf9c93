// The file calls that differ between systems, in one place: the exclusive lock that keeps a
// second program (or a second open of the same file in this one) off a table, a journal or a
// spool, the syncs that make written bytes and new names survive a power cut, and the process
// numbers that name a save's temporary file after its owner. A port to
// another system replaces fileedge.cpp; its callers stay as they are.
#pragma once

#include <string>

namespace fileedge {

// What taking a file's exclusive lock gave: nothing (the lock is ours) or the system's error
// number.
struct LockResult {
    int error = 0;
    bool Taken() const { return error == 0; }
    // Another open of the file holds the lock: in another program, or another open of the
    // same file in this program.
    bool HeldByAnother() const;
};

// Takes the exclusive lock of the open file fd without waiting. The lock belongs to that open
// of the file: a descriptor duplicated from fd shares it, a second open of the same file does
// not. It ends with Unlock or when the last descriptor of that open is closed.
LockResult TryLockExclusive(int fd);
void Unlock(int fd);

// Writes the file's data and its size and times through to the disk: 0 or the system's error
// number.
int SyncFile(int fd);
// The file's data and size only (not its times): 0 or the system's error number.
int SyncData(int fd);
// Writes the folder's names through to the disk, so that a file just made, renamed or removed
// in it stays so after a power cut. A folder that cannot be opened or synced is left as it is.
void SyncFolder(const std::string& folder);

// This program's process number.
long ProcessId();
// Whether the process pid may still run: false only when the system says there is no such
// process (one it does not let us signal still runs).
bool ProcessMayRun(long pid);

}  // namespace fileedge
