/*
 * Keeps outgoing messages in a file, one per line, behind a header of a fixed text and a 16-digit
 * uppercase hex mark, the offset of the first unacknowledged message. acked_, end_ and waiting_
 * mirror the mark, the file's end and the line count between them. Open creates or checks the file
 * under an exclusive lock and drops a line cut short; Append adds lines at end_; ReadAt reads them
 * back by offset; Acknowledge moves the mark, cutting the file back when all is acknowledged;
 * CompactIfWorth copies the live lines into a fresh file and returns the shift of their offsets.
 */
#include "cli/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "records/fileedge.h"

namespace {
constexpr char kMagic[] = "ms42k mqtt spool 1 acked=";
constexpr size_t kMagicLen = sizeof kMagic - 1;
constexpr size_t kMarkDigits = 16;
// The header is the magic, the 16 mark digits and a newline; the first message starts at
// kHeaderLen.
constexpr size_t kHeaderLen = kMagicLen + kMarkDigits + 1;

std::string Err() { return std::strerror(errno); }

bool PwriteAll(int fd, const char* p, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        // An interrupted write is retried, and a short write continues from where it stopped; a
        // write of 0 bytes counts as failure so the loop cannot spin.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}
}  // namespace

MessageSpool::MessageSpool(std::string path, uint64_t compactBytes)
    : path_(std::move(path)), compactBytes_(compactBytes) {}

MessageSpool::~MessageSpool() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t MessageSpool::Start() { return kHeaderLen; }

bool MessageSpool::WriteMark(uint64_t mark, std::string& why) {
    char digits[kMarkDigits + 1];
    // The mark is rewritten in place, with only the digits written: mark 0x1F becomes
    // 000000000000001F, and the terminating NUL stays in the buffer.
    std::snprintf(digits, sizeof digits, "%016" PRIX64, mark);
    if (!PwriteAll(fd_, digits, kMarkDigits, off_t(kMagicLen))) {
        why = "cannot write the spool " + path_ + ": " + Err();
        return false;
    }
    return true;
}

bool MessageSpool::Open(std::string& why, std::string& note) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        why = "cannot open the spool " + path_ + ": " + Err();
        return false;
    }
    // The exclusive lock keeps a second logger from using the same spool at once.
    if (const fileedge::LockResult lock = fileedge::TryLockExclusive(fd_); !lock.Taken()) {
        why = lock.HeldByAnother() ? "the spool " + path_ + " is in use by another logger"
                                   : "cannot lock the spool " + path_ + ": " + std::strerror(lock.error);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        why = "cannot read the spool " + path_ + ": " + Err();
        return false;
    }
    if (st.st_size == 0) {
        std::string header = std::string(kMagic) + std::string(kMarkDigits, '0') + "\n";
        // A new file gets a header of zeros and then the mark kHeaderLen: nothing acknowledged,
        // nothing waiting.
        if (!PwriteAll(fd_, header.data(), header.size(), 0) || !WriteMark(kHeaderLen, why)) {
            why = "cannot write the spool " + path_ + ": " + Err();
            return false;
        }
        acked_ = end_ = kHeaderLen;
        return true;
    }
    char header[kHeaderLen];
    const ssize_t got = ::pread(fd_, header, kHeaderLen, 0);
    uint64_t mark = 0;
    bool valid = got == ssize_t(kHeaderLen) && std::memcmp(header, kMagic, kMagicLen) == 0 &&
                 header[kHeaderLen - 1] == '\n';
    for (size_t i = 0; valid && i < kMarkDigits; ++i) {
        const char c = header[kMagicLen + i];
        // Only uppercase hex digits are accepted, as WriteMark writes them; anything else,
        // lowercase included, makes the file invalid.
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) valid = false;
        mark = mark * 16 + uint64_t(d < 0 ? 0 : d);
    }
    if (!valid) {
        why = path_ + " is not a spool of ms42k log; it is left as it is (give another --mqtt-spool)";
        return false;
    }
    end_ = uint64_t(st.st_size);
    // A mark beyond the end: the file was cut back before the mark was written.
    acked_ = mark < kHeaderLen ? kHeaderLen : mark > end_ ? end_ : mark;
    // The messages not acknowledged, and a last line cut by a kill.
    std::vector<char> buf(1 << 16);
    uint64_t lastLineEnd = acked_;
    waiting_ = 0;
    // Each newline from the mark on closes one waiting message; lastLineEnd stays at the end of
    // the last complete line.
    for (uint64_t pos = acked_; pos < end_;) {
        const ssize_t n = ::pread(fd_, buf.data(), buf.size(), off_t(pos));
        if (n <= 0) {
            why = "cannot read the spool " + path_ + ": " + (n < 0 ? Err() : std::string("it ended early"));
            return false;
        }
        for (ssize_t i = 0; i < n; ++i)
            if (buf[size_t(i)] == '\n') {
                ++waiting_;
                lastLineEnd = pos + uint64_t(i) + 1;
            }
        pos += uint64_t(n);
    }
    if (lastLineEnd < end_) {
        note = "the last message in the spool " + path_ + " was cut by a kill (" + std::to_string(end_ - lastLineEnd) +
               " bytes) and is dropped";
        // Only the unfinished tail is cut, so every complete line keeps its offset.
        if (::ftruncate(fd_, off_t(lastLineEnd)) != 0) {
            why = "cannot cut the spool " + path_ + ": " + Err();
            return false;
        }
        end_ = lastLineEnd;
    }
    return true;
}

bool MessageSpool::Append(const std::string& message, std::string& why) {
    std::string line = message;
    line += '\n';
    // Writing at end_ with pwrite, not at the descriptor's offset, keeps every line exactly at the
    // offset that end_ recorded.
    if (!PwriteAll(fd_, line.data(), line.size(), off_t(end_))) {
        why = "cannot write the spool " + path_ + ": " + Err();
        // Nothing of a message written in part stays.
        if (::ftruncate(fd_, off_t(end_)) != 0) why += " (and it cannot be cut back)";
        return false;
    }
    end_ += line.size();
    ++waiting_;
    return true;
}

bool MessageSpool::ReadAt(uint64_t pos, std::string& message, uint64_t& next) const {
    message.clear();
    char buf[4096];
    while (pos < end_) {
        // Reads in 4 KiB pieces until a newline. Example: for the line abc at pos, message is abc
        // and next is pos + 4.
        const ssize_t n = ::pread(fd_, buf, std::min<uint64_t>(sizeof buf, end_ - pos), off_t(pos));
        if (n <= 0) return false;
        const void* nl = std::memchr(buf, '\n', size_t(n));
        if (nl) {
            const size_t len = size_t(static_cast<const char*>(nl) - buf);
            message.append(buf, len);
            next = pos + len + 1;
            return true;
        }
        message.append(buf, size_t(n));
        pos += uint64_t(n);
    }
    // Reaching end_ without a newline, or a failed read, gives false; message may then hold a
    // partial line.
    return false;
}

bool MessageSpool::Acknowledge(uint64_t upTo, uint64_t messages, std::string& why) {
    // Marks at or behind the current one, or past the end, are ignored as success, so an
    // acknowledgement that arrives late changes nothing.
    if (upTo <= acked_ || upTo > end_) return true;
    const uint64_t n = messages;
    if (upTo == end_) {
        // Everything is acknowledged: the file is cut back first, so that a kill between the
        // two writes leaves a mark beyond the end (nothing to send), never old messages.
        if (::ftruncate(fd_, off_t(kHeaderLen)) != 0) {
            why = "cannot cut the spool " + path_ + ": " + Err();
            return false;
        }
        end_ = kHeaderLen;
        upTo = kHeaderLen;
        acked_ = kHeaderLen;
        waiting_ = 0;
    }
    if (!WriteMark(upTo, why)) return false;
    acked_ = upTo;
    // The count cannot go below zero, however many messages are claimed.
    waiting_ = n > waiting_ ? 0 : waiting_ - n;
    if (end_ == kHeaderLen) waiting_ = 0;
    return true;
}

uint64_t MessageSpool::CompactIfWorth(std::string& why) {
    const uint64_t dead = acked_ - kHeaderLen;
    // Compaction runs only when the acknowledged bytes reach compactBytes_ and are at least the
    // unacknowledged bytes. Example: with compactBytes_ 1000 and 2000 dead bytes, 500 live bytes
    // compact and 3000 do not.
    if (dead == 0 || dead < compactBytes_ || dead < end_ - acked_) return 0;
    const std::string tmp = path_ + ".new";
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot compact the spool " + path_ + ": " + Err();
        return 0;
    }
    auto fail = [&](const std::string& what) {
        why = "cannot compact the spool " + path_ + ": " + what;
        ::close(fd);
        ::unlink(tmp.c_str());
        return uint64_t(0);
    };
    // Locked before it takes the name, so that no second logger can take it in between.
    if (const fileedge::LockResult lock = fileedge::TryLockExclusive(fd); !lock.Taken())
        return fail(std::strerror(lock.error));
    char mark[kMarkDigits + 1];
    std::snprintf(mark, sizeof mark, "%016" PRIX64, uint64_t(kHeaderLen));
    const std::string header = std::string(kMagic) + mark + "\n";
    if (!PwriteAll(fd, header.data(), header.size(), 0)) return fail(Err());
    std::vector<char> buf(1 << 16);
    // Each live byte moves from offset pos to kHeaderLen + (pos - acked_), so every offset shifts
    // down by dead, the value returned.
    for (uint64_t pos = acked_; pos < end_;) {
        const ssize_t n = ::pread(fd_, buf.data(), std::min<uint64_t>(buf.size(), end_ - pos), off_t(pos));
        if (n <= 0) return fail(n < 0 ? Err() : "it ended early");
        if (!PwriteAll(fd, buf.data(), size_t(n), off_t(kHeaderLen + (pos - acked_)))) return fail(Err());
        pos += uint64_t(n);
    }
    // The data reach the disk before the rename points the spool's name at them; a failure leaves
    // the old spool in place and removes the new file.
    if (const int err = fileedge::SyncData(fd)) return fail(std::strerror(err));
    if (::rename(tmp.c_str(), path_.c_str()) != 0) return fail(Err());
    ::close(fd_);
    fd_ = fd;
    end_ -= dead;
    acked_ = kHeaderLen;
    return dead;
}
