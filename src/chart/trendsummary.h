#pragma once
// The trend's view of recorded rows, in plain C++ (no Qt): a multi-level summary built as
// rows are appended, so that the envelope of any time span (the minimum and maximum of the
// readings of every pixel column) and its statistics cost the same at a thousand rows and at
// ten million. The rows themselves stay where they are (TrendRows reads them on demand); the
// summary adds about 7 bytes a row.
//
// Level 1 holds one block per kFan rows, level k one block per kFan^k rows; a block keeps
// count, overloads, minimum, maximum, mean and the sum of squared deviations of its readings
// and the latest time up to its end. A span is answered by its few whole blocks at the
// highest levels that fit and the rows at its two ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chart/stats.h"

// One row as the trend sees it.
struct TrendPoint {
    LocalMs t = 0;
    double v = 0.0;         // SI value
    int group = -1;         // unit group; -1: the row has no unit the trend knows (not shown)
    bool hasValue = false;  // false with a group: an overload
};

// Where the rows are: the record table, a file read into memory.
class TrendRows {
public:
    virtual ~TrendRows() = default;
    virtual size_t Size() const = 0;
    virtual LocalMs TimeAt(size_t i) const = 0;
    virtual TrendPoint At(size_t i) const = 0;
    // The unit group of an id that At returned: its base unit and coupling.
    virtual std::string GroupUnit(int group) const = 0;
    virtual std::string GroupDcAc(int group) const = 0;
};

class TrendSummary {
public:
    static constexpr size_t kFan = 8;
    static constexpr int kLevels = 9;  // up to kFan^9 rows in whole blocks

    explicit TrendSummary(const TrendRows* rows) : rows_(rows) {}
    // Takes in the rows appended to the source since the last call.
    void Update();
    // The source changed as a whole (opened, emptied): built again from its rows.
    void Rebuild();

    size_t Rows() const { return n_; }
    bool Empty() const { return n_ == 0; }
    LocalMs FirstTime() const { return firstT_; }
    LocalMs LastTime() const { return maxT_; }

    // Rows of one unit group in sequence (a mode change starts the next run).
    struct Run {
        size_t first;
        int group;
    };
    const std::vector<Run>& Runs() const { return runs_; }
    // Rows that begin after a gap in time (a pause, interval sampling, a restart).
    const std::vector<size_t>& Gaps() const { return gaps_; }
    // The first row whose time (the latest time up to it) is t or later; Rows() for none.
    size_t LowerBound(LocalMs t) const;

    // The readings of rows [a, b) of one run.
    struct Agg {
        uint32_t count = 0;  // 32 bits: a table holds far fewer rows
        uint32_t overloads = 0;
        double min = 0.0, max = 0.0, mean = 0.0, m2 = 0.0;
        void Add(double v);
        void Merge(const Agg& o);
    };
    Agg Summarise(size_t a, size_t b) const;
    // Readings of rows [a, b) (one run) outside the limits.
    size_t CountOutside(size_t a, size_t b, const StatsLimits& limits) const;

    // One pixel column of one group: the envelope of the readings it covers.
    struct Column {
        int x = 0;
        int group = -1;
        double min = 0.0, max = 0.0;      // of the readings with a value
        double first = 0.0, last = 0.0;   // values of the column's first and last readings
        size_t count = 0, overloads = 0;  // readings with a value; overloads
        size_t firstRow = 0, lastRow = 0;
        bool joined = false;  // continues the group's column before it (no gap, no other group between)
    };
    // The envelope of [from, to) over `columns` pixel columns, one entry per column and group.
    std::vector<Column> Envelope(LocalMs from, LocalMs to, int columns) const;
    // The statistics of every group over rows [a, b).
    GroupedStats Stats(size_t a, size_t b, const StatsLimits& limits) const;
    // The statistics of every group over the times [from, to].
    GroupedStats StatsOfSpan(LocalMs from, LocalMs to, const StatsLimits& limits) const;
    // Each group's value range over rows [a, b); false when it has no value there.
    bool GroupRange(int group, size_t a, size_t b, double& lo, double& hi) const;
    // Ids of the groups that occur, in the order of their first row.
    std::vector<int> Groups() const;

    // Bytes the summary holds (blocks, runs, gaps).
    size_t BytesAllocated() const;

private:
    struct Block {
        Agg agg;
        LocalMs tLast;
    };
    void Accum(int level, size_t a, size_t b, Agg& g) const;
    size_t Outside(int level, size_t a, size_t b, const StatsLimits& limits) const;
    size_t OutsideOfBlock(int level, size_t j, const StatsLimits& limits) const;
    size_t ItemsAt(int level) const { return level == 0 ? n_ : levels_[size_t(level)].size(); }
    size_t RunOf(size_t row) const;
    // Calls visit(r, ra, rb) for each run r that has rows in [a, b), with [ra, rb) its part there.
    template <class Visit>
    void ForEachRun(size_t a, size_t b, Visit&& visit) const;
    size_t BlockBound(LocalMs t) const;  // LowerBound at the start of a level-1 block
    bool GapBetween(size_t a, size_t b) const;  // a gap begins at a row in (a, b]

    const TrendRows* rows_;
    size_t n_ = 0;
    std::vector<Block> levels_[kLevels + 1];  // [0] unused
    std::vector<Run> runs_;
    std::vector<size_t> gaps_;
    LocalMs firstT_ = 0, maxT_ = 0, lastT_ = 0;
    double typicalStep_ = 0.0;  // running typical time between rows (ms)
};

// The statistics of every group of rows, read one by one (no summary needed).
GroupedStats StatsOfRows(const TrendRows& rows, const StatsLimits& limits);
