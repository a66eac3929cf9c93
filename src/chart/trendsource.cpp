/*
 * Turns recorded readings into trend rows from two sources. A record table is decoded row by row
 * when a row is asked for. A logger CSV is parsed once into compact points, and its text is kept
 * so each record's line can be handed back unchanged. TrendGroups gives each (base unit, coupling)
 * pair a small int id, so rows carry a group number instead of texts. OpenTrendFile looks at the
 * first bytes to choose: a CSV header goes to CsvTrendRows, and anything else is opened as a
 * RecordTable, closed at once and wrapped by TableTrendRows.
 */
#include "chart/trendsource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string_view>

#include "records/csvwriter.h"
#include "records/recordtable.h"

// A linear search over the pairs met so far, with last_ as a one-entry cache because neighbouring
// rows mostly repeat a pair. An unseen pair is appended, so ids are dense, start at 0 and never
// change. The method is const with mutable members, so const readers can register groups as they
// meet them.
int TrendGroups::Id(const std::string& siUnit, const std::string& dcAc) const {
    if (last_ < keys_.size() && keys_[last_].first == siUnit && keys_[last_].second == dcAc) return int(last_);
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i].first == siUnit && keys_[i].second == dcAc) return int(last_ = i);
    keys_.emplace_back(siUnit, dcAc);
    return int(last_ = keys_.size() - 1);
}

namespace {
// Only space characters are stripped, not tabs; an all-blank text becomes empty.
std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// A number text as a double; false when it is none.
bool Number(const std::string& text, double& v) {
    if (text.empty()) return false;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // end must reach the terminator, so "12 V" fails, and isfinite refuses inf and nan. strtod
    // accepts leading blanks, but a trailing blank fails.
    return end && *end == '\0' && std::isfinite(v);
}
}  // namespace

size_t TableTrendRows::Size() const { return table_->RowCount(); }

LocalMs TableTrendRows::TimeAt(size_t i) const { return LocalMsFromDateTime(table_->RowDateTime(i)); }

namespace {
// An alpha field's text without a copy.
std::string_view AlphaView(const PxField& f, const uint8_t* r) {
    const char* p = reinterpret_cast<const char*>(r + f.offset);
    // strnlen stops at the first NUL or at the field's size, so a field filled to its full width
    // without a terminator is still read only within that width.
    return std::string_view(p, strnlen(p, f.size));
}

// A plain decimal text (blanks, sign, digits, one point) as digits and decimals; false for
// anything else (the overload's "0.L", an empty field).
bool Decimal(std::string_view t, int64_t& mantissa, int& decimals) {
    size_t i = 0, n = t.size();
    while (i < n && t[i] == ' ') ++i;
    while (n > i && t[n - 1] == ' ') --n;
    bool negative = false;
    if (i < n && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    mantissa = 0;
    decimals = -1;
    int digits = 0;
    for (; i < n; ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            // At most 17 digits, which keeps the mantissa within int64_t; a longer text is
            // refused, and At then gives the row no value.
            if (++digits > 17) return false;
            mantissa = mantissa * 10 + (c - '0');
            // decimals counts only the digits after the point, so "-12.50" gives mantissa -1250
            // with decimals 2, and "5." gives 5 with decimals 0.
            if (decimals >= 0) ++decimals;
        } else if (c == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    // A sign or a point alone ("-", ".") has no digit and is refused.
    if (digits == 0) return false;
    if (decimals < 0) decimals = 0;
    if (negative) mantissa = -mantissa;
    return true;
}

// The powers of ten up to 1e22 are all exact in a double, so a single multiply or divide by one of
// them rounds only once.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace

TrendPoint TableTrendRows::At(size_t i) const {
    const LocalMs t = TimeAt(i);
    const PxSchema& schema = table_->Schema();
    const int fv = table_->ColumnField(ColValue), fu = table_->ColumnField(ColUnit), fd = table_->ColumnField(ColDcAc);
    // The quick path reads the raw record bytes, so it needs all three columns present and stored
    // as alpha fields; any other layout goes through SlowAt for every row.
    if (fv < 0 || fu < 0 || fd < 0 || schema.fields[size_t(fv)].type != PxType::Alpha ||
        schema.fields[size_t(fu)].type != PxType::Alpha || schema.fields[size_t(fd)].type != PxType::Alpha)
        return SlowAt(i, t);
    // The quick way, with the same result: the value's digits scaled by its decimals and the
    // unit's prefix (one correctly rounded operation, as reading the shifted decimal text).
    const uint8_t* r = table_->RowData(i);
    const std::string_view unit = AlphaView(schema.fields[size_t(fu)], r);
    const std::string_view dcAc = AlphaView(schema.fields[size_t(fd)], r);
    // Only a change of unit or coupling text costs SiUnitOf and a group lookup. The texts are
    // copied into std::string members, so the cache holds no views into row data.
    if (unit != lastUnit_ || dcAc != lastDcAc_) {
        lastUnit_ = unit;
        lastDcAc_ = dcAc;
        const SiUnit si = SiUnitOf(lastUnit_);
        lastGroup_ = si.unit.empty() ? -1 : groups_.Id(si.unit, Trimmed(lastDcAc_));
        lastKnown_ = si.known;
        lastExponent_ = si.exponent;
    }
    TrendPoint p;
    p.t = t;
    p.group = lastGroup_;
    // A row with no known unit keeps group -1; a unit with an unknown prefix keeps its group but
    // gets no value, so it counts as an overload.
    if (lastGroup_ < 0 || !lastKnown_) return p;  // no unit the trend knows; a prefix unknown: no value
    int64_t m = 0;
    int decimals = 0;
    if (!Decimal(AlphaView(schema.fields[size_t(fv)], r), m, decimals)) return p;  // an overload
    // Example: "1.25" gives m = 125 and decimals = 2; with a unit exponent of -3, e = -5 and v =
    // 125 / 1e5 = 0.00125.
    const int e = lastExponent_ - decimals;
    // Outside the table's range one exact operation is not possible, so the row takes the text
    // path instead.
    if (e < -22 || e > 22) return SlowAt(i, t);
    p.v = e < 0 ? double(m) / kPow10[-e] : double(m) * kPow10[e];
    p.hasValue = true;
    return p;
}

TrendPoint TableTrendRows::SlowAt(size_t i, LocalMs t) const {
    TrendPoint p;
    p.t = t;
    // SiOf works on the cell texts. An empty unit leaves group -1 and no value; otherwise a value
    // text that is not a finite number marks an overload.
    const SiReading si = SiOf(table_->CellText(i, ColValue), table_->CellText(i, ColUnit));
    if (si.unit.empty()) return p;
    p.group = groups_.Id(si.unit, Trimmed(table_->CellText(i, ColDcAc)));
    p.hasValue = Number(si.value, p.v);
    return p;
}

TrendPoint CsvTrendRows::At(size_t i) const {
    const Point& q = points_[i];
    TrendPoint p;
    p.t = q.t;
    p.v = q.v;
    p.group = q.group;
    p.hasValue = q.hasValue;
    return p;
}

namespace {
// The fields of one RFC 4180 record starting at pos; pos moves past its line end.
bool CsvRecord(const std::string& text, size_t& pos, std::vector<std::string>& fields) {
    fields.clear();
    // Returns false only when pos is already at the end; a last line without a line break still
    // gives a record.
    if (pos >= text.size()) return false;
    std::string f;
    bool quoted = false, wasQuoted = false;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (quoted) {
            if (c == '"') {
                // Inside quotes a doubled quote stands for one quote character; a single quote
                // closes the quoted part.
                if (pos < text.size() && text[pos] == '"') {
                    f += '"';
                    ++pos;
                } else {
                    quoted = false;
                }
            } else {
                f += c;
            }
        } else if (c == '"' && f.empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.push_back(f);
            f.clear();
            wasQuoted = false;
        } else if (c == '\n' || c == '\r') {
            // Both LF and CRLF end a record. A line break inside quotes never reaches this branch,
            // so it stays in the field.
            if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
            break;
        } else {
            f += c;
        }
    }
    // The last field is pushed even when empty, so an empty line gives one empty field, which Read
    // skips.
    fields.push_back(f);
    return true;
}
}  // namespace

void CsvTrendRows::Read(const std::string& text, const std::string& name) {
    size_t pos = 0;
    // Skips a UTF-8 byte order mark.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    std::vector<std::string> f;
    // Only the field count and the names of the first, seventh and eighth fields are checked; the
    // other header names may differ.
    if (!CsvRecord(text, pos, f) || f.size() < 8 || f[0] != "datetime" || f[6] != "si_value" || f[7] != "si_unit")
        throw TrendFileError("Cannot read '" + name + "': not a logger CSV (its first line is not \"" +
                             std::string(kCsvHeader) + "\")");
    // line counts records with the header as 1, so the messages give the record's number.
    size_t line = 1;
    size_t begin = pos;
    // The text is kept so that LineText can return views into it.
    text_ = text;
    while (CsvRecord(text, pos, f)) {
        ++line;
        size_t end = pos;
        while (end > begin && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
        const std::pair<size_t, size_t> record{begin, end};
        begin = pos;
        // A blank line is skipped but still counted in line.
        if (f.size() == 1 && f[0].empty()) continue;  // an empty line
        if (f.size() < 8)
            throw TrendFileError("Cannot read '" + name + "': line " + std::to_string(line) + " has " +
                                 std::to_string(f.size()) + " fields, not 8");
        Point p{};
        if (!ParseLocalMs(f[0], p.t))
            throw TrendFileError("Cannot read '" + name + "': line " + std::to_string(line) + ": '" + f[0] +
                                 "' is not a date and time");
        // The group key is si_unit with the fifth field as coupling; an empty si_unit means the
        // row has no group.
        p.group = f[7].empty() ? -1 : groups_.Id(f[7], f[4]);
        p.hasValue = p.group >= 0 && Number(f[6], p.v);
        // A grouped row with an empty si_value is an overload; a non-empty text that is not a
        // number stops the whole read.
        if (p.group >= 0 && !p.hasValue && !f[6].empty())
            throw TrendFileError("Cannot read '" + name + "': line " + std::to_string(line) + ": si_value '" + f[6] +
                                 "' is not a number");
        // points_ and lines_ grow together, so index i names the same row in both.
        points_.push_back(p);
        lines_.push_back(record);
    }
}

std::string_view CsvTrendRows::LineText(size_t i) const {
    // The view points into text_ and holds only while this object lives and text_ is unchanged.
    return std::string_view(text_).substr(lines_[i].first, lines_[i].second - lines_[i].first);
}

TrendFile::TrendFile() = default;
TrendFile::~TrendFile() = default;

namespace {
std::string DatesNote(const RecordTable& t) {
    // The note is made only when the dates come from the file's date and there is at least one
    // row.
    if (t.DatesFrom() != RecordTable::RowDates::FileDate || t.RowCount() == 0) return {};
    const std::string last = FormatLocalMs(LocalMsFromDateTime(t.RowDateTime(t.RowCount() - 1)), ' ', false);
    return "The table holds times of day only: dates are taken from the file's date (" + last.substr(0, 10) +
           ", its last reading) and the day changes in its sequence";
}

std::unique_ptr<TrendFile> FromTable(const std::string& path, const std::string& name) {
    auto f = std::make_unique<TrendFile>();
    f->name = name;
    f->table = std::make_unique<RecordTable>();
    try {
        f->table->Open(path);
    } catch (const TableError& e) {
        // Table errors are rethrown as TrendFileError, so callers catch only one type.
        throw TrendFileError(e.what());
    }
    f->table->Close();  // the rows stay; the file is let go
    f->rows = std::make_unique<TableTrendRows>(*f->table);
    f->datesNote = DatesNote(*f->table);
    return f;
}

bool IsCsv(const std::string& head) {
    // A head shorter than the compared text compares unequal, so it is not taken as CSV.
    size_t i = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    return head.compare(i, 9, "datetime,") == 0;
}
}  // namespace

std::unique_ptr<TrendFile> OpenTrendFile(const std::string& path) {
    if (path == "-") {
        // Standard input can be read only once, so it is read whole before its kind is known.
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (IsCsv(text)) {
            auto f = std::make_unique<TrendFile>();
            f->name = "standard input";
            auto rows = std::make_unique<CsvTrendRows>();
            rows->Read(text, f->name);
            f->rows = std::move(rows);
            return f;
        }
        // A table or a journal: read from a temporary copy (the readers work on files).
        const char* dir = std::getenv("TMPDIR");
        // TMPDIR is used when it is set and not empty; mkstemp replaces the X characters in place.
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/ms42k-stdin-XXXXXX";
        const int fd = ::mkstemp(tmpl.data());
        if (fd < 0) throw TrendFileError("Cannot read standard input: no temporary file: " + std::string(std::strerror(errno)));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
            // An interrupted write is retried; a zero-length write or an error stops with the file
            // removed.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const std::string why = std::strerror(errno);
                ::close(fd);
                ::unlink(tmpl.c_str());
                throw TrendFileError("Cannot read standard input: writing a temporary copy: " + why);
            }
            done += size_t(w);
        }
        ::close(fd);
        std::unique_ptr<TrendFile> f;
        try {
            // FromTable reads the rows and lets go of the file, so the temporary copy is removed
            // on success and on failure.
            f = FromTable(tmpl, "standard input");
        } catch (...) {
            ::unlink(tmpl.c_str());
            throw;
        }
        ::unlink(tmpl.c_str());
        if (!f->datesNote.empty())
            f->datesNote = "Standard input holds times of day only and has no file date: dates are counted from today";
        return f;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) throw TrendFileError("Cannot open '" + path + "': " + std::strerror(errno));
    // Sixteen bytes cover a byte order mark plus "datetime,", which is all IsCsv needs.
    char head[16] = {};
    const size_t got = std::fread(head, 1, sizeof head, in);
    if (IsCsv(std::string(head, got))) {
        std::string text;
        // Rewinds so the whole file, head included, is read into text.
        std::fseek(in, 0, SEEK_SET);
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
        // ferror is checked before fclose, and the message uses errno from the failed read.
        const bool bad = std::ferror(in);
        std::fclose(in);
        if (bad) throw TrendFileError("Cannot read '" + path + "': " + std::strerror(errno));
        auto f = std::make_unique<TrendFile>();
        f->name = path;
        auto rows = std::make_unique<CsvTrendRows>();
        rows->Read(text, path);
        f->rows = std::move(rows);
        return f;
    }
    // The handle is closed because FromTable opens the file again by its path.
    std::fclose(in);
    return FromTable(path, path);
}
