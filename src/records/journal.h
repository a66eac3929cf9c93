#pragma once
// The recovery journal: every row recording appends to the record table is also appended to a
// small file beside it, so that a kill, a logout or a power cut does not take the unsaved rows
// with it. Recording still never writes into the record table file itself.
//
// File layout: a 24-byte head ("MS42K-JOURNAL 1\n" and the date-time of the first row, a
// little-endian double), then one record per row:
//   u8 n, then n bytes: i32 No, f64 Time, f32 Nval, four texts (u8 length + bytes) DC/AC,
//   Value, Unit, AUTO; then u16 Fletcher sum of those n bytes.
// About 40 bytes a row. A torn last record (the process died while writing it) is dropped on
// reading; every complete record before it is kept. A damaged record (a flipped byte) is
// skipped: the reader looks for the next place where a whole record with a right sum starts
// and goes on from there, so one bad byte costs one row, not the rest of the file. A record
// whose No is below 1 or whose Time is no date-time counts as damaged.
//
// A write that fails (a full disk) keeps its rows in memory: the file is cut back to its last
// whole record and the rows are written again at the next flush, so the file never holds a
// fragment followed by whole records. The head goes out with the first rows, never after.
//
// The file is made with O_EXCL and O_NOFOLLOW (a link, a named pipe or another file of that
// name is refused, never written through), locked, and its folder synced after it is made.
//
// Writes are buffered: the buffer goes to the file when it is a second old or 64 KB large
// (so a kill -9 loses at most the last second), and the file is synced at least every
// kSyncSeconds (so a power cut loses at most that much).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/recordtable.h"

class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RecordJournal {
public:
    static constexpr double kFlushSeconds = 1.0;
    static constexpr double kSyncSeconds = 3.0;
    static constexpr size_t kHeadSize = 24;

    // The journal beside a record table file: "<table file>.journal".
    static std::string PathFor(const std::string& recordTablePath);

    explicit RecordJournal(std::string path);
    ~RecordJournal();  // flushes and syncs what is buffered; the file stays
    RecordJournal(const RecordJournal&) = delete;
    RecordJournal& operator=(const RecordJournal&) = delete;

    const std::string& Path() const { return path_; }
    // Rows written since the last Clear (buffered ones included).
    size_t Rows() const { return rows_; }
    // True while the last write failed: rows wait in memory (Pending bytes of them).
    bool Failing() const { return failing_; }
    size_t Pending() const { return buf_.size(); }
    // The reason of the last failure ("No space left on device").
    const std::string& LastError() const { return lastError_; }

    // Appends one row (the file is created when the rows are first written out). now: the
    // current local date-time, kept in the head for the first row. The row is kept in memory
    // in any case; throws JournalError when the file cannot be created or written now (the
    // next flush tries again).
    void Append(const RecordRow& row, double now);
    // Writes the buffer out, and syncs the file when the last sync is kSyncSeconds old. Call
    // about once a second (the window's one-second timer does), so that a row waits at most
    // about a second in memory also when no further row comes.
    void Tick();
    // Writes the buffer out now / writes it and syncs the file now.
    void Flush();
    void Sync();
    // Forgets every row: the file this journal made or continued is removed (the rows are
    // saved or discarded). A file it does not hold (another program's) is never touched.
    void Clear();
    // Removes a journal file left by an earlier run when no running program holds it; false
    // when it is in use or cannot be removed.
    bool RemoveLeftover();
    // Continues an existing journal (after its rows were restored): later rows are appended
    // after its last complete record; a torn tail is cut off.
    void Continue();
    // Renames the file to a name of its own beside it and forgets it; returns the new path
    // (empty when there was no file).
    std::string KeepAside();

    // ---- reading a journal file ----
    struct Summary {
        size_t rows = 0;
        double firstDateTime = 0.0;  // local date-time of the first row (0 when the head's is no date)
        bool dateKnown = true;       // false when the head's date-time was damaged
        uint64_t goodBytes = 0;      // end of the last whole record
        size_t damagedSpots = 0;     // damaged places skipped between whole records
        uint64_t skippedBytes = 0;   // their bytes, and a damaged or torn tail's
    };
    // True when another running program holds the journal (it is still being written).
    static bool InUse(const std::string& path);
    // True when the bytes begin like a journal.
    static bool LooksLikeJournal(const uint8_t* data, size_t size);
    // Reads path and hands every complete row to each (each may be empty to count only).
    // Throws JournalError when the file cannot be read or is not a journal.
    static Summary Read(const std::string& path, const std::function<void(const RecordRow&)>& each);

private:
    void OpenFresh();
    void OpenExisting();
    void WriteOut();
    [[noreturn]] void Failed(const std::string& what, int err);
    static double Seconds();

    std::string path_;
    int fd_ = -1;
    std::vector<uint8_t> buf_;
    uint64_t fileGood_ = 0;  // bytes of the file that hold the head and whole records
    bool needHead_ = true;   // the next row is the first: the head goes before it
    bool failing_ = false;
    std::string lastError_;
    size_t rows_ = 0;
    double lastFlush_ = 0.0;
    double lastSync_ = 0.0;
    bool unsynced_ = false;
};

// The user's question at start-up: "N readings recorded on DATE from TIME were not saved.
// Restore them?" (a date-time out of the years 1 to 9999 is said to be unknown).
std::string JournalRestoreQuestion(size_t rows, double firstDateTime);
// The days of a journal's rows: a first row without a date part is on the date of the head
// (headDateTime; today where the head's date is not known).
DaySequence JournalDaySequence(double headDateTime);
// True for a date-time of the years 1 to 9999.
bool PlausibleDateTime(double dateTime);
// The number after a row numbered no (no is kept at the largest number instead of wrapping).
int32_t NextRecordNo(int32_t no);
