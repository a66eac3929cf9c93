/*
 * Reads a Paradox table file, or a recovery journal, into memory under an exclusive lock on the
 * file, checks that the seven record fields exist with types that can hold recorded values, and
 * maps them to the grid columns. Appended rows are written into the in-memory row store in the
 * file's own layout, each value converted to whatever type its field has. Each row's date is kept
 * in a list of day runs built through DaySequence. Open fills that list from the journal's rows,
 * leaves it empty when the Time field holds dates, or counts back from the file's modification
 * date; Append extends it. Date-times are floating days since 1899-12-30, local time.
 */
#include "records/recordtable.h"
#include "records/fileedge.h"
#include "records/journal.h"
#include "meter/civildate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

// The structure a journal opens into; its names are those of kFieldNames, so MapColumns finds all
// seven.
PxSchema RecordTable::DefaultSchema() {
    PxSchema s;
    s.Add("No", PxType::Long, 4);
    s.Add("Time", PxType::Time, 4);
    s.Add("DC/AC", PxType::Alpha, 2);
    s.Add("Value", PxType::Alpha, 10);
    s.Add("Unit", PxType::Alpha, 6);
    s.Add("AUTO", PxType::Alpha, 4);
    s.Add("Nval", PxType::Number, 8);
    return s;
}

RecordTable::RecordTable() {}

RecordTable::~RecordTable() { Close(); }

// Unlocks before closing; fd_ = -1 makes IsOpen false, while schema and rows stay readable.
void RecordTable::Close() {
    if (fd_ >= 0) {
        fileedge::Unlock(fd_);
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {
// The field types the setters below can store a recorded value into; Open refuses a record field
// of any other type.
bool Writable(PxType t) {
    switch (t) {
        case PxType::Alpha:
        case PxType::Short:
        case PxType::Long:
        case PxType::AutoInc:
        case PxType::Number:
        case PxType::Money:
        case PxType::Date:
        case PxType::Time:
        case PxType::Timestamp: return true;
        default: return false;
    }
}

std::string SysError(int err) { return std::strerror(err); }
}  // namespace

namespace {
const char* FileKind(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a named pipe (FIFO)";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

void WriteRecordRow(const PxSchema& schema, const int* colField, uint8_t* r, const RecordRow& row);
}  // namespace

// path_ changes here only when no table is open, so FileName reports a failed path; an open table
// keeps its own path until the new one succeeds.
void RecordTable::Open(const std::string& path) {
    const std::string what = "Cannot open table '" + path + "': ";
    if (!IsOpen()) path_ = path;
    // O_NONBLOCK: opening a FIFO or a device must not wait for a writer; such files are
    // refused at once below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw TableError(what + SysError(errno));
    }
    // Closes the new descriptor on every throw below; a successful Open sets fd to -1 after
    // handing it to fd_, so nothing is closed then.
    struct Closer {
        int& fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw TableError(what + SysError(errno));
    if (!S_ISREG(st.st_mode)) throw TableError(what + FileKind(st.st_mode) + ", not a table file");
    // The file this table already holds is locked by ourselves: it is locked again below,
    // once the old one is let go.
    bool sameFile = false;
    if (fd_ >= 0) {
        struct stat cur {};
        // Device and inode identify the file however the path is spelled.
        sameFile = ::fstat(fd_, &cur) == 0 && cur.st_dev == st.st_dev && cur.st_ino == st.st_ino;
    }
    if (!sameFile) {
        const fileedge::LockResult lock = fileedge::TryLockExclusive(fd);
        if (lock.HeldByAnother())
            throw TableError(what + "the table is in use by another program (it is opened exclusively)");
        if (!lock.Taken()) throw TableError(what + "cannot lock the file: " + SysError(lock.error));
    }
    const int rfd = fd;
    // Reads until n bytes or the end of the file, retrying on EINTR; a short count means end of
    // file, so a file under 16 bytes fails the journal check and goes to the Paradox reader.
    const PxReadAt readAt = [rfd, &what](uint64_t off, uint8_t* buf, size_t n) -> size_t {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(rfd, buf + got, n - got, off_t(off + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw TableError(what + SysError(errno));
            if (r == 0) break;
            got += size_t(r);
        }
        return got;
    };
    PxTable t;
    std::vector<DayRun> days;
    DaySequence sequence;
    bool journal = false;
    uint8_t magic[16] = {};
    if (readAt(0, magic, sizeof magic) == sizeof magic && RecordJournal::LooksLikeJournal(magic, sizeof magic)) {
        // A recovery journal kept aside: its rows in the record table's own structure.
        t.schema = DefaultSchema();
        t.rows.Reset(t.schema.recordSize);
        t.codePage = 1252;
        t.sortOrderName = "ascii";
        int cols[7];
        for (int i = 0; i < 7; ++i) cols[i] = t.schema.Find(kFieldNames[i]);
        journal = true;
        try {
            RecordJournal::Read(path, [&](const RecordRow& row) {
                // Noted before Append, so t.rows.size() is the index the row is about to get.
                NoteRowDate(days, sequence, t.rows.size(), row.Time);
                WriteRecordRow(t.schema, cols, t.rows.Append(), row);
            });
        } catch (const JournalError& e) {
            throw TableError(what + e.what());
        }
    } else {
        try {
            t = ReadParadoxFrom(readAt, uint64_t(st.st_size));
        } catch (const ParadoxError& e) {
            throw TableError(what + e.what());
        }
    }
    // The seven record fields must exist and take the values recording writes.
    std::string missing;
    // Every missing name is collected before throwing, e.g. "Unit, AUTO", but the first field of
    // an unusable type throws at once.
    for (int i = 0; i < 7; ++i) {
        const int f = t.schema.Find(kFieldNames[i]);
        if (f < 0) {
            missing += missing.empty() ? "" : ", ";
            missing += kFieldNames[i];
        } else if (!Writable(t.schema.fields[f].type)) {
            throw TableError(what + "field '" + t.schema.fields[f].name + "' is of type " +
                             PxTypeName(t.schema.fields[f].type) + ", which cannot hold the recorded values");
        }
    }
    if (!missing.empty()) throw TableError(what + "the table lacks the record field(s) " + missing);

    // The new file is good: only now the old table goes.
    Close();
    if (sameFile) {
        if (const fileedge::LockResult lock = fileedge::TryLockExclusive(fd); !lock.Taken())
            throw TableError(what + "cannot lock the file: " + SysError(lock.error));
    }
    path_ = path;
    schema_ = std::move(t.schema);
    rows_ = std::move(t.rows);
    codePage_ = t.codePage;
    sortOrder_ = t.sortOrder;
    sortOrderName_ = t.sortOrderName;
    // After schema_ is moved in, so the indices refer to the new fields.
    MapColumns();
    fd_ = fd;
    fd = -1;
    // The dates: a journal keeps each row's own; a timestamp field holds them; a table with
    // only times of day is dated from the file's modification date, counted back over the day
    // changes of its rows.
    days_.clear();
    daySequence_ = DaySequence();
    datesFrom_ = RowDates::Recorded;
    if (journal) {
        days_ = std::move(days);
        daySequence_ = sequence;
        return;
    }
    // The field itself gives each row its date (RowDateTime), so no day list is built.
    if (schema_.fields[size_t(colField_[ColTime])].type == PxType::Timestamp ||
        schema_.fields[size_t(colField_[ColTime])].type == PxType::Date) {
        datesFrom_ = RowDates::InField;
        return;
    }
    // With no rows, daySequence_ stays unseeded and the first appended time-only row is dated on
    // the day it is recorded.
    if (rows_.empty()) return;
    struct tm mt {};
    const time_t mtime = st.st_mtime;
    localtime_r(&mtime, &mt);
    const int32_t lastDay = int32_t(
        civil::kEpoch1899 + civil::DaysFromCivil(mt.tm_year + 1900, unsigned(mt.tm_mon + 1), unsigned(mt.tm_mday)));
    // The day changes counted first (from day 0), then the rows dated back from the last day.
    DaySequence changes(0);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const int64_t tod = StoredTimeOfDayMs(i);
        if (tod >= 0 && tod < kMsPerDay) changes.DayOf(double(tod) / double(kMsPerDay));
    }
    // Two passes: counted from day 0, LastDay equals the number of day changes, so seeding with
    // lastDay minus that number puts the last row on the file's date. Times 22:00, 23:30, 01:00
    // give one change: the first two rows fall on the day before the modification date. Rows
    // without a readable time are skipped in both passes.
    daySequence_ = DaySequence(lastDay - changes.LastDay());
    for (size_t i = 0; i < rows_.size(); ++i) {
        const int64_t tod = StoredTimeOfDayMs(i);
        if (tod >= 0 && tod < kMsPerDay) NoteRowDate(days_, daySequence_, i, double(tod) / double(kMsPerDay));
    }
    datesFrom_ = RowDates::FileDate;
}

bool RecordTable::HoldsFile(const std::string& path) const {
    if (fd_ < 0) return false;
    struct stat a {
    }, b{};
    return ::fstat(fd_, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The schema is copied, rows and days moved; days_ of other is cleared so it holds no runs for
// rows it no longer has.
void RecordTable::TakeOver(RecordTable& other) {
    if (&other == this) return;
    Close();
    path_ = other.path_;
    fd_ = other.fd_;
    other.fd_ = -1;
    schema_ = other.schema_;
    rows_ = std::move(other.rows_);
    days_ = std::move(other.days_);
    other.days_.clear();
    daySequence_ = other.daySequence_;
    datesFrom_ = other.datesFrom_;
    codePage_ = other.codePage_;
    sortOrder_ = other.sortOrder_;
    sortOrderName_ = other.sortOrderName_;
    MapColumns();
}

// Indices follow kFieldNames, so entries 0..5 match RecordColumn and entry 6 is kNval; -1 marks a
// missing field.
void RecordTable::MapColumns() {
    for (int i = 0; i < 7; ++i) colField_[i] = schema_.Find(kFieldNames[i]);
}

std::string RecordTable::FieldText(size_t row, size_t field) const {
    if (row >= rows_.size() || field >= schema_.fields.size()) return std::string();
    return PxFieldText(schema_.fields[field], rows_.Row(row));
}

std::string RecordTable::CellText(size_t row, int column) const {
    const int f = ColumnField(column);
    if (f < 0) return std::string();
    return FieldText(row, size_t(f));
}

namespace {
// Values are clamped before the integer cast so out-of-range numbers saturate: 40000 into a Short
// field stores 32767. An Alpha field gets the shortest text, e.g. 1.5 as "1.5".
void SetNumber(const PxField& f, uint8_t* r, double v) {
    switch (f.type) {
        case PxType::Number:
        case PxType::Money: PxSetDouble(f, r, v); break;
        case PxType::Short: PxSetInt(f, r, int64_t(std::clamp(v, -32767.0, 32767.0))); break;
        case PxType::Long:
        case PxType::AutoInc: PxSetInt(f, r, int64_t(std::clamp(v, -2147483647.0, 2147483647.0))); break;
        case PxType::Alpha: {
            char b[64];
            auto res = std::to_chars(b, b + sizeof b, v);
            PxSetAlpha(f, r, std::string(b, res.ptr));
            break;
        }
        default: PxSetNull(f, r); break;
    }
}

// Only a text that strtod consumes completely is stored as a number: "12.5" stores 12.5, while
// "12.5V" or an empty text stores null.
void SetText(const PxField& f, uint8_t* r, const std::string& text) {
    if (f.type == PxType::Alpha) {
        PxSetAlpha(f, r, text);
        return;
    }
    // A text into a number field: its value, empty when it is no number.
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end != '\0')
        PxSetNull(f, r);
    else
        SetNumber(f, r, v);
}

// Each type keeps its part: Time the ms since midnight, Date the whole day, Timestamp both in ms.
// An Alpha field gets hh:mm:ss, e.g. 0.5 gives "12:00:00".
void SetDateTime(const PxField& f, uint8_t* r, double dt) {
    switch (f.type) {
        case PxType::Time: PxSetInt(f, r, TimeOfDayMs(dt)); break;
        case PxType::Date: PxSetInt(f, r, int64_t(std::floor(dt)) + kPxDateDelta); break;
        case PxType::Timestamp: PxSetDouble(f, r, std::round((dt + double(kPxDateDelta)) * double(kMsPerDay))); break;
        case PxType::Alpha: {
            const int64_t ms = TimeOfDayMs(dt);
            char b[16];
            std::snprintf(b, sizeof b, "%02d:%02d:%02d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60));
            PxSetAlpha(f, r, b);
            break;
        }
        default: SetNumber(f, r, dt); break;
    }
}

// Assumes every record field index is valid, which Open's field check and DefaultSchema provide.
void WriteRecordRow(const PxSchema& schema, const int* colField, uint8_t* r, const RecordRow& row) {
    const auto& fs = schema.fields;
    // Field order as recording sets them: value, Nval, time, no, DC/AC, unit, Auto.
    SetText(fs[colField[ColValue]], r, row.Value);
    SetNumber(fs[colField[RecordTable::kNval]], r, double(row.Nval));
    SetDateTime(fs[colField[ColTime]], r, row.Time);
    SetNumber(fs[colField[ColNo]], r, double(row.No));
    SetText(fs[colField[ColDcAc]], r, row.DcAc);
    SetText(fs[colField[ColUnit]], r, row.Unit);
    SetText(fs[colField[ColAuto]], r, row.Auto);
}
}  // namespace

void RecordTable::Append(const RecordRow& row, double recordedOn) {
    if (!IsOpen())
        throw TableError(path_.empty() ? std::string("No record table is open: the reading cannot be recorded")
                                       : "Table '" + path_ + "' is not open: the reading cannot be recorded");
    // A time of day alone takes recordedOn's date: Time 0.25 with recordedOn 45000.9 is dated
    // 45000.25. The stored field still gets row.Time; only the day list uses the combined value.
    const double dateTime = row.Time < 1.0 && recordedOn >= 1.0
                                ? std::floor(recordedOn) + double(TimeOfDayMs(row.Time)) / double(kMsPerDay)
                                : row.Time;
    NoteRowDate(days_, daySequence_, rows_.size(), dateTime);
    WriteRecordRow(schema_, colField_, rows_.Append(), row);
}

void RecordTable::Empty() {
    // A fresh DaySequence dates the next time-only row on the day it is recorded; the file and its
    // lock are kept.
    rows_.Clear();
    days_.clear();
    daySequence_ = DaySequence();
    datesFrom_ = RowDates::Recorded;
}

// Times of day alone move to the next day only when they fall below the previous one: 23:00 then
// 00:30 advances one day, two equal times stay on the same day.
int32_t DaySequence::DayOf(double dateTime) {
    const int64_t ms = TimeOfDayMs(dateTime);
    if (dateTime >= 1.0)
        day_ = int32_t(std::floor(dateTime));
    else if (!started_)
        day_ = firstDay_ ? *firstDay_ : int32_t(std::floor(NowDateTime()));  // a time of day alone: today
    else if (ms < lastMs_)
        ++day_;
    // lastMs_ starts at -1, but it is only compared once started_ is set here.
    started_ = true;
    lastMs_ = ms;
    return day_;
}

double DaySequence::DateTimeOf(double dateTime) {
    const int32_t day = DayOf(dateTime);
    return double(day) + double(lastMs_) / double(kMsPerDay);
}

// A run is added only when the day changes, so runs stay in ascending firstRow order, which
// DayOfRow's binary search needs.
void RecordTable::NoteRowDate(std::vector<DayRun>& days, DaySequence& sequence, size_t row, double dateTime) {
    const int32_t day = sequence.DayOf(dateTime);
    if (days.empty() || days.back().day != day) days.push_back({row, day});
}

int32_t RecordTable::DayOfRow(size_t row) const {
    // upper_bound finds the first run starting after row; the run before it holds the row. With
    // runs {0,D} and {5,D+1}, row 7 is on D+1.
    auto it = std::upper_bound(days_.begin(), days_.end(), row,
                               [](size_t r, const DayRun& d) { return r < d.firstRow; });
    // Rows before the first run take its day; with no runs the day is 0.
    if (it == days_.begin()) return days_.empty() ? 0 : days_.front().day;
    return std::prev(it)->day;
}

int64_t RecordTable::StoredTimeOfDayMs(size_t row) const {
    const int f = colField_[ColTime];
    if (f < 0 || row >= rows_.size()) return -1;
    const PxField& field = schema_.fields[size_t(f)];
    const uint8_t* r = rows_.Row(row);
    switch (field.type) {
        case PxType::Time: {
            int64_t ms = 0;
            return PxGetInt(field, r, ms) ? ms : -1;
        }
        case PxType::Alpha: {
            const std::string text = PxGetAlpha(field, r);
            int h = 0, m = 0, sec = 0;
            // An Alpha time must parse as three numbers h:m:s, otherwise the row counts as having
            // no time.
            if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &sec) != 3) return -1;
            return (int64_t(h) * 3600 + m * 60 + sec) * 1000;
        }
        default: {
            double v = 0;
            return PxGetDouble(field, r, v) ? TimeOfDayMs(v) : -1;
        }
    }
}

double RecordTable::RowDateTime(size_t row) const {
    const int f = colField_[ColTime];
    if (f < 0 || row >= rows_.size()) return 0.0;
    const PxField& field = schema_.fields[size_t(f)];
    const uint8_t* r = rows_.Row(row);
    if (field.type == PxType::Timestamp) {
        double ms = 0;
        if (!PxGetDouble(field, r, ms)) return 0.0;
        // The inverse of SetDateTime's Timestamp conversion.
        return ms / double(kMsPerDay) - double(kPxDateDelta);
    }
    if (field.type == PxType::Date) {
        int64_t d = 0;
        if (!PxGetInt(field, r, d)) return 0.0;
        return double(d - kPxDateDelta);
    }
    const int64_t tod = StoredTimeOfDayMs(row);
    if (tod < 0) return 0.0;
    // Time-only fields combine the remembered day of the row with its stored time of day.
    return double(DayOfRow(row)) + double(tod) / double(kMsPerDay);
}

// ---- date-time helpers ----

double NowDateTime() {
    const QDateTime now = QDateTime::currentDateTime();
    // Adding the UTC offset turns the instant into local time, so the fraction is the local time
    // of day.
    const qint64 localMs = now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
    // 25569 days move the Unix epoch onto the 1899-12-30 origin; 86400000 ms make one day.
    return 25569.0 + double(localMs) / 86400000.0;
}

int64_t TimeOfDayMs(double dt) {
    // The fractional part is taken by magnitude, so a negative date-time gives the time of day of
    // its absolute value.
    const double frac = std::fabs(dt - std::trunc(dt));
    int64_t ms = int64_t(std::llround(frac * double(kMsPerDay)));
    // Rounding can reach a full day, e.g. 0.9999999999 rounds to 86400000 ms, which wraps to 0.
    if (ms >= kMsPerDay) ms -= kMsPerDay;
    return ms;
}

double EncodeTime(int h, int m, int s, int ms) {
    // No range check: EncodeTime(12,0,0) gives 0.5, and hours past 23 spill into a date part above
    // 1.
    return (double(h) * 3600000.0 + double(m) * 60000.0 + double(s) * 1000.0 + double(ms)) / double(kMsPerDay);
}
