#pragma once
// The rows a trend shows: the record table itself (read on demand, never copied), or a file
// read for looking back at an old run: a Paradox table, a kept journal or a logger CSV
// ("-" reads standard input).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart/trendsummary.h"

class RecordTable;

// A file that cannot be read as trend rows: the message names the file and the reason.
class TrendFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The unit groups met so far: ids for (base unit, coupling) pairs.
class TrendGroups {
public:
    int Id(const std::string& siUnit, const std::string& dcAc) const;
    std::string Unit(int id) const { return id >= 0 && size_t(id) < keys_.size() ? keys_[size_t(id)].first : ""; }
    std::string DcAc(int id) const { return id >= 0 && size_t(id) < keys_.size() ? keys_[size_t(id)].second : ""; }

private:
    mutable std::vector<std::pair<std::string, std::string>> keys_;
    mutable size_t last_ = 0;
};

// The rows of a record table: each reading decoded from the stored record when asked for
// (the value text with its unit's prefix applied gives the SI value; a value without a number,
// such as the meter's overload, is an overload).
class TableTrendRows : public TrendRows {
public:
    explicit TableTrendRows(const RecordTable& table) : table_(&table) {}
    size_t Size() const override;
    LocalMs TimeAt(size_t i) const override;
    TrendPoint At(size_t i) const override;
    std::string GroupUnit(int group) const override { return groups_.Unit(group); }
    std::string GroupDcAc(int group) const override { return groups_.DcAc(group); }

private:
    TrendPoint SlowAt(size_t i, LocalMs t) const;
    const RecordTable* table_;
    TrendGroups groups_;
    // The unit and coupling texts last seen, and what they stand for (most rows repeat them).
    mutable std::string lastUnit_, lastDcAc_;
    mutable int lastGroup_ = -1;
    mutable int lastExponent_ = 0;
    mutable bool lastKnown_ = false;
};

// Rows read from a logger CSV (its own compact copy: the file is not kept open).
class CsvTrendRows : public TrendRows {
public:
    size_t Size() const override { return points_.size(); }
    LocalMs TimeAt(size_t i) const override { return points_[i].t; }
    TrendPoint At(size_t i) const override;
    std::string GroupUnit(int group) const override { return groups_.Unit(group); }
    std::string GroupDcAc(int group) const override { return groups_.DcAc(group); }
    // Reads the CSV text (header line first); name: for the messages.
    void Read(const std::string& text, const std::string& name);
    // The record of row i as it stands in the file, without its line break: the span of a
    // logger CSV is written again as it was read.
    std::string_view LineText(size_t i) const;

private:
    struct Point {
        LocalMs t;
        double v;
        int32_t group;
        bool hasValue;
    };
    std::vector<Point> points_;
    // The file's text, and where each row's record begins and ends in it.
    std::string text_;
    std::vector<std::pair<size_t, size_t>> lines_;
    TrendGroups groups_;
};

// A file opened for the trend: its rows, and how their dates were found.
struct TrendFile {
    std::string name;
    std::unique_ptr<RecordTable> table;  // a Paradox table or a journal
    std::unique_ptr<TrendRows> rows;
    // Shown with the trend: "dates from the file's date ..." when the file held only times of day.
    std::string datesNote;
    TrendFile();
    ~TrendFile();
};

// Opens path (or standard input for "-"). Throws TrendFileError naming the file and the reason.
std::unique_ptr<TrendFile> OpenTrendFile(const std::string& path);
