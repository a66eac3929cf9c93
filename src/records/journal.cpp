#include "records/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "records/fileedge.h"

namespace {
constexpr char kMagic[16] = {'M', 'S', '4', '2', 'K', '-', 'J', 'O', 'U', 'R', 'N', 'A', 'L', ' ', '1', '\n'};
constexpr size_t kFlushBytes = 64 * 1024;

uint16_t Fletcher16(const uint8_t* p, size_t n) {
    uint32_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 255;
        b = (b + a) % 255;
    }
    return uint16_t((b << 8) | a);
}

void PutText(uint8_t*& p, const std::string& s) {
    const size_t n = std::min<size_t>(s.size(), 255);
    *p++ = uint8_t(n);
    std::memcpy(p, s.data(), n);
    p += n;
}

bool GetText(const uint8_t*& p, const uint8_t* end, std::string& s) {
    if (p >= end) return false;
    const size_t n = *p++;
    if (size_t(end - p) < n) return false;
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    return true;
}

std::string Err(const std::string& what, int err) { return what + ": " + std::strerror(err); }

constexpr size_t kMaxRecord = 1 + 255 + 2;

// Decodes one record at p; false when it is torn or damaged (a wrong sum, texts that do not
// fill it exactly, a No below 1, a Time that is no date-time).
bool DecodeRecord(const uint8_t* p, const uint8_t* end, RecordRow& row, size_t& used) {
    if (p >= end) return false;
    const size_t n = *p;
    if (n < 21 || size_t(end - p) < 1 + n + 2) return false;
    const uint8_t* body = p + 1;
    // The four texts must fill the body exactly (cheap, before the sum).
    size_t at = 16;
    for (int i = 0; i < 4; ++i) {
        if (at >= n) return false;
        at += 1 + body[at];
    }
    if (at != n) return false;
    const uint16_t sum = uint16_t(body[n] | (body[n + 1] << 8));
    if (Fletcher16(body, n) != sum) return false;
    const uint8_t* q = body;
    const uint8_t* qend = body + n;
    std::memcpy(&row.No, q, 4);
    std::memcpy(&row.Time, q + 4, 8);
    std::memcpy(&row.Nval, q + 12, 4);
    if (row.No < 1 || !PlausibleDateTime(row.Time)) return false;
    q += 16;
    if (!GetText(q, qend, row.DcAc) || !GetText(q, qend, row.Value) || !GetText(q, qend, row.Unit) ||
        !GetText(q, qend, row.Auto))
        return false;
    if (q != qend) return false;
    used = 1 + n + 2;
    return true;
}

int OpenFlagsNoFollow() { return O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC; }

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    fileedge::SyncFolder(dir);
}

const char* KindOf(mode_t m) {
    if (S_ISLNK(m)) return "a symbolic link";
    if (S_ISFIFO(m)) return "a named pipe (FIFO)";
    if (S_ISDIR(m)) return "a folder";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}
}  // namespace

bool PlausibleDateTime(double dt) { return std::isfinite(dt) && dt > -693594.0 && dt < 2958466.0; }

DaySequence JournalDaySequence(double headDateTime) {
    if (headDateTime >= 1.0 && PlausibleDateTime(headDateTime)) return DaySequence(int32_t(std::floor(headDateTime)));
    return DaySequence();
}

int32_t NextRecordNo(int32_t no) { return no < std::numeric_limits<int32_t>::max() ? no + 1 : no; }

std::string RecordJournal::PathFor(const std::string& recordTablePath) { return recordTablePath + ".journal"; }

RecordJournal::RecordJournal(std::string path) : path_(std::move(path)) { buf_.reserve(kFlushBytes + 1024); }

RecordJournal::~RecordJournal() {
    try {
        Sync();
    } catch (...) {
    }
    if (fd_ >= 0) ::close(fd_);
}

double RecordJournal::Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void RecordJournal::Failed(const std::string& what, int err) {
    failing_ = true;
    lastError_ = std::strerror(err);
    throw JournalError(Err(what + " '" + path_ + "'", err));
}

void RecordJournal::OpenFresh() {
    // Made here and now, never an existing name: a link, a named pipe or another program's
    // file of that name is not written through.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | OpenFlagsNoFollow(), 0666);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::lstat(path_.c_str(), &st) == 0) {
            failing_ = true;
            lastError_ = S_ISREG(st.st_mode) ? std::string("another file of that name exists")
                                             : std::string("the name belongs to ") + KindOf(st.st_mode);
            throw JournalError("Cannot write the recovery journal '" + path_ + "': " + lastError_);
        }
        Failed("Cannot write the recovery journal", err);
    }
    if (!fileedge::TryLockExclusive(fd).Taken()) {
        ::close(fd);
        failing_ = true;
        lastError_ = "another program is using it";
        throw JournalError("Cannot write the recovery journal '" + path_ + "': another program is using it");
    }
    fd_ = fd;
    fileGood_ = 0;
    // The new name must survive a power cut as the rows in it do.
    SyncFolderOf(path_);
}

void RecordJournal::OpenExisting() {
    const int fd = ::open(path_.c_str(), O_RDWR | OpenFlagsNoFollow());
    if (fd < 0) Failed("Cannot continue the recovery journal", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        failing_ = true;
        lastError_ = "not a regular file";
        throw JournalError("Cannot continue the recovery journal '" + path_ + "': not a regular file");
    }
    if (!fileedge::TryLockExclusive(fd).Taken()) {
        ::close(fd);
        failing_ = true;
        lastError_ = "another program is using it";
        throw JournalError("Cannot continue the recovery journal '" + path_ + "': another program is using it");
    }
    fd_ = fd;
}

void RecordJournal::Append(const RecordRow& row, double now) {
    if (needHead_) {
        // The head goes before the first row, in the same write.
        const double first = PlausibleDateTime(now) ? now : 0.0;
        uint8_t head[kHeadSize];
        std::memcpy(head, kMagic, 16);
        std::memcpy(head + 16, &first, 8);
        buf_.insert(buf_.begin(), head, head + kHeadSize);
        needHead_ = false;
        if (rows_ == 0) lastFlush_ = lastSync_ = Seconds();
    }
    const size_t at = buf_.size();
    buf_.resize(at + 1 + 16 + 4 + 4 * 255 + 2);
    uint8_t* start = buf_.data() + at;
    uint8_t* p = start + 1;
    std::memcpy(p, &row.No, 4);
    std::memcpy(p + 4, &row.Time, 8);
    std::memcpy(p + 12, &row.Nval, 4);
    p += 16;
    PutText(p, row.DcAc);
    PutText(p, row.Value);
    PutText(p, row.Unit);
    PutText(p, row.Auto);
    const size_t n = size_t(p - (start + 1));
    if (n > 255) {
        // Texts that long do not come from the meter: cut the value so that the record fits.
        buf_.resize(at);
        RecordRow cut = row;
        cut.Value.resize(std::min<size_t>(cut.Value.size(), 64));
        cut.Unit.resize(std::min<size_t>(cut.Unit.size(), 64));
        cut.DcAc.resize(std::min<size_t>(cut.DcAc.size(), 32));
        cut.Auto.resize(std::min<size_t>(cut.Auto.size(), 32));
        Append(cut, now);
        return;
    }
    *start = uint8_t(n);
    const uint16_t sum = Fletcher16(start + 1, n);
    p[0] = uint8_t(sum);
    p[1] = uint8_t(sum >> 8);
    buf_.resize(at + 1 + n + 2);
    ++rows_;
    if (buf_.size() >= kFlushBytes || Seconds() - lastFlush_ >= kFlushSeconds) Tick();
}

void RecordJournal::WriteOut() {
    lastFlush_ = Seconds();
    if (buf_.empty()) return;
    if (fd_ < 0) OpenFresh();
    // Written at the end of the whole records; the buffer is let go only once all of it is in
    // the file. A write cut short (a full disk) is cut off again, so that whole records never
    // follow a fragment, and the same rows are written again at the next try.
    const uint8_t* p = buf_.data();
    size_t left = buf_.size();
    uint64_t at = fileGood_;
    while (left > 0) {
        const ssize_t w = ::pwrite(fd_, p, left, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int err = w < 0 ? errno : ENOSPC;
            if (at != fileGood_ && ::ftruncate(fd_, off_t(fileGood_)) != 0) {
                // Not cut off: the next write, at the same place, covers the fragment; a
                // reader takes a fragment at the end for a damaged tail.
            }
            Failed("Cannot write the recovery journal", err);
        }
        p += w;
        at += uint64_t(w);
        left -= size_t(w);
    }
    fileGood_ = at;
    buf_.clear();
    unsynced_ = true;
    failing_ = false;
    lastError_.clear();
}

void RecordJournal::Tick() {
    // Called about once a second: whatever waits in the buffer goes out now, so no row waits
    // longer than about a second even when no further row comes.
    if (!buf_.empty()) WriteOut();
    if (unsynced_ && Seconds() - lastSync_ >= kSyncSeconds) Sync();
}

void RecordJournal::Flush() { WriteOut(); }

void RecordJournal::Sync() {
    WriteOut();
    lastSync_ = Seconds();
    if (fd_ >= 0 && unsynced_) {
        unsynced_ = false;
        if (const int err = fileedge::SyncData(fd_)) Failed("Cannot sync the recovery journal", err);
    }
}

void RecordJournal::Clear() {
    buf_.clear();
    rows_ = 0;
    unsynced_ = false;
    needHead_ = true;
    failing_ = false;
    lastError_.clear();
    fileGood_ = 0;
    if (fd_ >= 0) {
        // Only the file this journal holds: the name may meanwhile belong to another one.
        struct stat mine {}, named{};
        if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino)
            ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }
}

bool RecordJournal::RemoveLeftover() {
    if (fd_ >= 0) return false;
    const int fd = ::open(path_.c_str(), O_RDONLY | OpenFlagsNoFollow());
    if (fd < 0) return false;
    bool removed = false;
    struct stat mine {}, named{};
    if (fileedge::TryLockExclusive(fd).Taken() && ::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) &&
        ::lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        removed = ::unlink(path_.c_str()) == 0;
    ::close(fd);
    return removed;
}

void RecordJournal::Continue() {
    if (fd_ >= 0) return;
    OpenExisting();
    Summary s;
    try {
        s = Read(path_, nullptr);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    // A torn or damaged tail after the last whole record is cut off; damaged places between
    // whole records stay (reading skips them).
    if (::ftruncate(fd_, off_t(s.goodBytes)) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        Failed("Cannot continue the recovery journal", err);
    }
    fileGood_ = s.goodBytes;
    needHead_ = false;
    rows_ = s.rows;
    lastFlush_ = lastSync_ = Seconds();
}

std::string RecordJournal::KeepAside() {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) return std::string();
    // "<table>.unsaved-YYYYMMDD-HHMMSS.journal", numbered when that name is taken.
    const std::string base = path_.size() > 8 && path_.compare(path_.size() - 8, 8, ".journal") == 0
                                 ? path_.substr(0, path_.size() - 8)
                                 : path_;
    char stamp[32];
    const time_t t = st.st_mtime;
    struct tm tmv {};
    localtime_r(&t, &tmv);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
    std::string target;
    for (int i = 0; i < 1000; ++i) {
        target = base + ".unsaved-" + stamp + (i ? "-" + std::to_string(i) : std::string()) + ".journal";
        // link() neither follows a symbolic link nor replaces an existing name.
        if (::link(path_.c_str(), target.c_str()) == 0) break;
        if (errno != EEXIST) throw JournalError(Err("Cannot keep the recovery journal '" + path_ + "'", errno));
        target.clear();
    }
    if (target.empty()) throw JournalError("Cannot keep the recovery journal '" + path_ + "': no free name");
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    ::unlink(path_.c_str());
    SyncFolderOf(path_);
    buf_.clear();
    rows_ = 0;
    needHead_ = true;
    failing_ = false;
    fileGood_ = 0;
    return target;
}

bool RecordJournal::InUse(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | OpenFlagsNoFollow());
    if (fd < 0) return false;
    const bool busy = fileedge::TryLockExclusive(fd).HeldByAnother();
    ::close(fd);
    return busy;
}

bool RecordJournal::LooksLikeJournal(const uint8_t* data, size_t size) {
    return size >= 16 && std::memcmp(data, kMagic, 16) == 0;
}

RecordJournal::Summary RecordJournal::Read(const std::string& path, const std::function<void(const RecordRow&)>& each) {
    const int fd = ::open(path.c_str(), O_RDONLY | OpenFlagsNoFollow());
    if (fd < 0) {
        if (errno == ELOOP)
            throw JournalError("Cannot read the recovery journal '" + path + "': it is a symbolic link");
        throw JournalError(Err("Cannot read the recovery journal '" + path + "'", errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw JournalError(Err("Cannot read the recovery journal '" + path + "'", errno));
    if (!S_ISREG(st.st_mode))
        throw JournalError("Cannot read the recovery journal '" + path + "': " + KindOf(st.st_mode) +
                           ", not a regular file");
    Summary s;
    // A buffer of up to 1 MB (a small journal needs no more than its size).
    const uint64_t want = uint64_t(st.st_size > 0 ? st.st_size : 0) + 4 * kMaxRecord;
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(want, uint64_t(1) << 20)));
    size_t have = 0, pos = 0;
    uint64_t consumed = 0;  // file offset of buf[0]
    bool eof = false;
    // Keeps at least two records' worth of bytes after pos in the buffer (or all that is left).
    auto fill = [&] {
        while (!eof && have - pos < 2 * kMaxRecord) {
            if (pos > 0) {
                std::memmove(buf.data(), buf.data() + pos, have - pos);
                consumed += pos;
                have -= pos;
                pos = 0;
            }
            const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw JournalError(Err("Cannot read the recovery journal '" + path + "'", errno));
            if (n == 0) eof = true;
            have += size_t(n);
        }
    };
    fill();
    if (have < kHeadSize) throw JournalError("'" + path + "' is not a recovery journal of this program (too short)");
    if (!LooksLikeJournal(buf.data(), have)) throw JournalError("'" + path + "' is not a recovery journal of this program");
    std::memcpy(&s.firstDateTime, buf.data() + 16, 8);
    if (!PlausibleDateTime(s.firstDateTime)) {
        s.firstDateTime = 0.0;
        s.dateKnown = false;
    }
    pos = kHeadSize;
    s.goodBytes = kHeadSize;
    RecordRow row;
    size_t used = 0;
    while (true) {
        fill();
        if (pos >= have) break;
        if (DecodeRecord(buf.data() + pos, buf.data() + have, row, used)) {
            if (each) each(row);
            ++s.rows;
            pos += used;
            s.goodBytes = consumed + pos;
            continue;
        }
        // Damaged or torn: the next whole record is where one decodes and is followed by
        // another one or by the end of the file.
        const uint64_t badAt = consumed + pos;
        bool found = false;
        while (!found) {
            ++pos;
            fill();
            if (pos >= have) break;
            size_t u1 = 0, u2 = 0;
            RecordRow probe;
            if (!DecodeRecord(buf.data() + pos, buf.data() + have, row, u1)) continue;
            const uint8_t* next = buf.data() + pos + u1;
            found = next == buf.data() + have || DecodeRecord(next, buf.data() + have, probe, u2);
        }
        s.skippedBytes += consumed + pos - badAt;
        if (!found) break;  // the rest is a torn or damaged tail
        ++s.damagedSpots;
    }
    return s;
}

std::string JournalRestoreQuestion(size_t rows, double firstDateTime) {
    if (!PlausibleDateTime(firstDateTime))
        return std::to_string(rows) + " readings recorded at an unknown time were not saved. Restore them?";
    // Date-time: days since 1899-12-30, local time.
    const double days = std::floor(firstDateTime);
    const int64_t ms = TimeOfDayMs(firstDateTime);
    const int64_t unixDays = int64_t(days) - 25569;
    // Civil date of a day count since 1970-01-01.
    int64_t z = unixDays + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char date[32], time[16];
    std::snprintf(date, sizeof date, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60));
    return std::to_string(rows) + " readings recorded on " + date + " from " + time + " were not saved. Restore them?";
}
