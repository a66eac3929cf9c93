#pragma once
// The record table: a Paradox table file opened exclusively (an OS lock on the file, held
// until Close or the end of the process), all of its rows read into memory, and the rows
// appended by recording kept in memory next to them (cached updates: recording never writes
// into the file). Rows are stored compactly in the file's own record layout.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/paradox.h"

// An error of the record table: the message names the file and the reason.
class TableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One appended reading, the values of the seven record fields.
struct RecordRow {
    int32_t No = 0;
    double Time = 0.0;  // date-time as floating days since 1899-12-30; the field keeps what its type holds
    std::string DcAc;
    std::string Value;
    std::string Unit;
    std::string Auto;
    float Nval = 0.0f;
};

// The day of each row where rows keep only their time of day, in the order they were recorded:
// a row with a date part is on that date; a time of day alone is on the day of the row before,
// or on the next day when it is smaller than the time of day before; the first row without a
// date part is on the first day given (none given: the current day when that row comes).
class DaySequence {
public:
    // firstDay: days since 1899-12-30.
    explicit DaySequence(std::optional<int32_t> firstDay = std::nullopt) : firstDay_(firstDay) {}
    // The day of the next row (dateTime: as recorded, floating days since 1899-12-30).
    int32_t DayOf(double dateTime);
    // The next row's full local date-time: its day and its time of day.
    double DateTimeOf(double dateTime);
    // The day of the last row (0 before the first).
    int32_t LastDay() const { return day_; }

private:
    std::optional<int32_t> firstDay_;
    bool started_ = false;
    int32_t day_ = 0;
    int64_t lastMs_ = -1;
};

// The grid's six columns, in order.
enum RecordColumn : int { ColNo = 0, ColTime, ColDcAc, ColValue, ColUnit, ColAuto, kRecordColumns };

class RecordTable {
public:
    // Names of the seven record fields (matched without regard to case).
    static constexpr const char* kFieldNames[7] = {"No", "Time", "DC/AC", "Value", "Unit", "AUTO", "Nval"};
    static constexpr int kNval = 6;
    // The structure of the shipped empty table Ms35fdb.DB.
    static PxSchema DefaultSchema();

    RecordTable();
    ~RecordTable();
    RecordTable(const RecordTable&) = delete;
    RecordTable& operator=(const RecordTable&) = delete;

    // Opens path in place of the current table: locks it exclusively, reads the header, then
    // every row, and checks that the seven record fields exist; only then the current table is
    // closed (its lock released) and replaced. On failure the current table stays open, with
    // its rows, and recording goes on into it; throws TableError naming the file and the
    // reason. A FIFO, device or folder is refused at once, without waiting. A recovery journal
    // kept aside (RecordJournal) opens as a table of the record table's own structure.
    void Open(const std::string& path);
    // True when path names the file this table holds open.
    bool HoldsFile(const std::string& path) const;
    // Takes over what other holds (its file, lock and rows); the current table is closed
    // first and other is left closed and empty.
    void TakeOver(RecordTable& other);
    // Releases the file and its lock. The rows stay readable until the next Open or Empty.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The path as given to the last Open (also after a failed one).
    const std::string& FileName() const { return path_; }

    // Rows: the file's rows first, then the appended ones.
    size_t RowCount() const { return rows_.size(); }
    const PxSchema& Schema() const { return schema_; }
    const RowStore& Rows() const { return rows_; }
    // One record as stored (Schema().recordSize bytes).
    const uint8_t* RowData(size_t row) const { return rows_.Row(row); }

    // The grid's text of a cell: column 0..5 = No, Time, DC/AC, Value, Unit, AUTO. Unit is the
    // raw segment-font code (show it through SegmentText). Empty fields give empty texts.
    std::string CellText(size_t row, int column) const;
    // Any field of the table as text (PxFieldText).
    std::string FieldText(size_t row, size_t field) const;
    // Index in Schema().fields of a grid column's field, -1 when the table has none.
    int ColumnField(int column) const { return column >= 0 && column < kRecordColumns ? colField_[column] : -1; }

    // Appends a row (cached: never written to the file). Throws TableError when the table is
    // not open. recordedOn: the local date-time the row was recorded at, for its date where
    // row.Time is a time of day alone (below 1: the day follows the rows before, DaySequence).
    void Append(const RecordRow& row, double recordedOn = 0.0);
    // Removes every row, the file's and the appended ones; the file itself is not touched.
    void Empty();

    // The language of the texts as the file declared it (carried into a Paradox copy).
    uint16_t CodePage() const { return codePage_; }
    uint8_t SortOrder() const { return sortOrder_; }
    const std::string& SortOrderName() const { return sortOrderName_; }

    // Bytes held for the rows.
    size_t BytesAllocated() const { return rows_.BytesAllocated(); }

    // ---- dates ----
    // The Paradox Time field keeps only the time of day; the date of every row is kept beside
    // the rows in memory, as a list of day changes (a few bytes per day, not per row).
    // Where the dates of the rows came from.
    enum class RowDates {
        Recorded,  // each row's own date (recorded here, or kept in a journal)
        FileDate,  // the file held only times of day: its rows are dated from the file's
                   // modification date (the day of its last row) and the day changes in their
                   // sequence (a time of day smaller than the one before starts the next day)
        InField,   // the Time field itself holds dates (a timestamp field)
    };
    RowDates DatesFrom() const { return datesFrom_; }
    // The row's full local date-time (floating days since 1899-12-30); 0 for an empty field.
    double RowDateTime(size_t row) const;

private:
    void MapColumns();
    // A row's date: day number since 1899-12-30 from the row index (day changes list).
    struct DayRun {
        size_t firstRow;
        int32_t day;
    };
    int32_t DayOfRow(size_t row) const;
    // The time of day (ms) of a stored row, -1 when its field holds none.
    int64_t StoredTimeOfDayMs(size_t row) const;
    // Notes the day of row `row` in days (dateTime: as recorded; see DaySequence).
    static void NoteRowDate(std::vector<DayRun>& days, DaySequence& sequence, size_t row, double dateTime);
    std::vector<DayRun> days_;
    DaySequence daySequence_;  // the days of the rows so far, for the next appended one
    RowDates datesFrom_ = RowDates::Recorded;

    std::string path_;
    int fd_ = -1;
    PxSchema schema_;
    RowStore rows_;
    int colField_[7] = {-1, -1, -1, -1, -1, -1, -1};
    uint16_t codePage_ = 0;
    uint8_t sortOrder_ = 0;
    std::string sortOrderName_;
};

// ---- date-time helpers (floating days since 1899-12-30, local time) ----
// The current local date and time.
double NowDateTime();
// Milliseconds since midnight of a date-time (its time-of-day part, rounded to the ms).
int64_t TimeOfDayMs(double dateTime);
// A date-time of the time of day h:m:s (no date part).
double EncodeTime(int h, int m, int s, int ms = 0);
