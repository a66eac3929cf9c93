/*
 * Turns record-table rows into the CSV form and converts between moments and the table's floating
 * day numbers counted from 1899-12-30. WriteCsvForm reads each row's texts into a CsvRow and takes
 * the datetime text from the caller's dates or from the row's Time field. CsvLine then joins the
 * quoted fields with the si_value and si_unit columns from SiOf. SiOf relies on SiUnitOf for the
 * base unit and power of ten, and on ShiftDecimal to move the point in the text without floating
 * point.
 */
#include "records/csvwriter.h"

#include <cstdio>
#include <cstdlib>

#include <cmath>
#include <vector>

#include "meter/segmentsymbols.h"
#include "records/recordtable.h"

const char* const kCsvHeader = "datetime,no,value,unit,dc_ac,auto,si_value,si_unit";

// Quotes only when needed, and doubles each quote inside, so a"b becomes "a""b" while plain texts
// pass through unchanged.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string IsoLocalTime(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    // offsetFromUtc is in seconds; the sign is kept apart, so -16200 gives minutes 270 and the
    // zone "-04:30", and 0 gives "+00:00".
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toStdString() + zone;
}

double LocalDateTime(const QDateTime& at) {
    // The local offset is added to the UTC milliseconds, then days are counted from 1899-12-30,
    // 25569 days before 1970-01-01: noon UTC on 1970-01-01 at offset 0 gives 25569.5.
    const qint64 localMs = at.toMSecsSinceEpoch() + qint64(at.toLocalTime().offsetFromUtc()) * 1000;
    return 25569.0 + double(localMs) / 86400000.0;
}

std::string CsvUnitText(const std::string& symbolText) { return SegmentText(symbolText).trimmed().toStdString(); }

// Works on the digit string alone. For "1.234" and -3 the digits are 1234 with the point after one
// digit; moved to -2, three zeros go in front, giving 0001234, split into 0 and 001234:
// "0.001234". "12" and 3 gives "12000". Leading zeros of the whole part are dropped, trailing
// fraction digits stay, and any other character (an overload letter, a second point) gives empty.
std::string ShiftDecimal(const std::string& text, int exponent) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string digits;
    long point = -1;  // digits before the point
    for (; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == '.' && point < 0) {
            point = long(digits.size());
        } else {
            return {};
        }
    }
    if (digits.empty()) return {};
    if (point < 0) point = long(digits.size());
    point += exponent;
    // Zeros in front or behind so that the point falls inside the digits.
    if (point < 1) {
        digits.insert(0, size_t(1 - point), '0');
        point = 1;
    }
    if (point > long(digits.size())) digits.append(size_t(point - long(digits.size())), '0');
    std::string whole = digits.substr(0, size_t(point));
    const std::string fraction = digits.substr(size_t(point));
    const size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? "0" : whole.substr(first);
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    // An all-zero value gets no minus sign: "-0.0" gives "0.0".
    std::string out = negative && !zero ? "-" : "";
    out += whole;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

SiUnit SiUnitOf(const std::string& symbolText) {
    // The base units after the prefix place, as the decoder writes them.
    struct Unit {
        const char* code;
        const char* si;
    };
    static const Unit kUnits[] = {
        {"V", "V"}, {"V)", "V"}, {"A", "A"}, {"Hz", "Hz"}, {"F", "F"}, {"*", "\u03A9"}, {"*&", "\u03A9"}, {"Duty", "%"},
    };
    std::string code = symbolText;
    while (!code.empty() && code.back() == ' ') code.pop_back();
    int exponent = 0;
    bool prefixKnown = true;
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits)
        if (code == u.code) unit = &u;
    // Without an exact match, the first character is the prefix and the rest must be a base unit:
    // "k*" gives Ω with exponent 3. A prefix outside the switch keeps the unit but sets known
    // false, so SiOf writes the unit without a value.
    if (!unit && code.size() > 1) {
        const std::string rest = code.substr(1);
        for (const Unit& u : kUnits)
            if (rest == u.code) unit = &u;
        switch (code[0]) {
            case ' ': exponent = 0; break;
            case 'm': exponent = -3; break;
            case 'u':
            case '+': exponent = -6; break;  // '+' is the segment font's micro sign
            case 'n': exponent = -9; break;
            case 'k': exponent = 3; break;
            case 'M': exponent = 6; break;
            default: prefixKnown = false; break;
        }
    }
    SiUnit out;
    if (!unit) return out;
    out.unit = unit->si;
    out.exponent = exponent;
    out.known = prefixKnown;
    return out;
}

SiReading SiOf(const std::string& valueText, const std::string& symbolText) {
    const SiUnit unit = SiUnitOf(symbolText);
    SiReading out;
    if (unit.unit.empty()) return out;
    out.unit = unit.unit;
    if (unit.known) out.value = ShiftDecimal(valueText, unit.exponent);
    return out;
}

std::string CsvLine(const CsvRow& row) { return CsvLine(IsoLocalTime(row.at), row); }

std::string CsvLine(const std::string& dateTime, const CsvRow& row) {
    const SiReading si = SiOf(row.valueText, row.symbolText);
    std::string line;
    line += CsvField(dateTime) + ',';
    line += CsvField(row.no) + ',';
    line += CsvField(row.valueText) + ',';
    line += CsvField(CsvUnitText(row.symbolText)) + ',';
    line += CsvField(row.acDcText) + ',';
    line += CsvField(row.autoText) + ',';
    line += CsvField(si.value) + ',';
    line += CsvField(si.unit);
    line += "\r\n";
    return line;
}

QDateTime FromLocalDateTime(double localDays) {
    const double days = std::floor(localDays);
    // The day's fraction is rounded to milliseconds; if that reaches a whole day it is carried
    // into the next day. floor keeps negative values right: -0.25 gives day -1 at 18:00.
    int64_t ms = int64_t(std::llround((localDays - days) * double(kMsPerDay)));
    qint64 day = qint64(days);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++day;
    }
    return QDateTime(QDate(1899, 12, 30).addDays(day), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

std::string TimeOfDayText(int64_t ms) {
    // Any count is wrapped into one day, negative ones too: -1 gives 23:59:59.999.
    ms %= kMsPerDay;
    if (ms < 0) ms += kMsPerDay;
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                  int(ms % 1000));
    return b;
}

namespace {
// The datetime text of a row from its Time field.
std::string FieldDateTime(const RecordTable& table, int field, size_t row) {
    if (field < 0) return {};
    const PxField& f = table.Schema().fields[size_t(field)];
    const uint8_t* r = table.RowData(row);
    if (PxIsNull(f, r)) return {};
    int64_t v = 0;
    double d = 0;
    switch (f.type) {
        case PxType::Time: return PxGetInt(f, r, v) ? TimeOfDayText(v) : std::string();
        case PxType::Timestamp:
            if (!PxGetDouble(f, r, d)) return {};
            // The timestamp holds milliseconds; divided by a day's length and shifted by
            // kPxDateDelta, it becomes the day number FromLocalDateTime takes.
            return IsoLocalTime(FromLocalDateTime(d / double(kMsPerDay) - double(kPxDateDelta)));
        default: return table.CellText(row, ColTime);
    }
}
}  // namespace

void WriteCsvForm(const RecordTable& table, const RowDateTimes& dates,
                  const std::function<void(const char*, size_t)>& sink) {
    constexpr size_t kPiece = 64 * 1024;
    std::string out = std::string(kCsvHeader) + "\r\n";
    const int timeField = table.ColumnField(ColTime);
    for (size_t r = 0; r < table.RowCount(); ++r) {
        CsvRow row;
        row.no = table.CellText(r, ColNo);
        row.valueText = table.CellText(r, ColValue);
        row.symbolText = table.CellText(r, ColUnit);
        row.acDcText = table.CellText(r, ColDcAc);
        row.autoText = table.CellText(r, ColAuto);
        std::optional<double> at;
        if (dates) at = dates(r);
        // A date-time from dates wins over the row's own Time field.
        out += CsvLine(at ? IsoLocalTime(FromLocalDateTime(*at)) : FieldDateTime(table, timeField, r), row);
        // Once the gathered text reaches 64 KB it goes to sink, so memory stays bounded for any
        // row count.
        if (out.size() >= kPiece) {
            sink(out.data(), out.size());
            out.clear();
        }
    }
    if (!out.empty()) sink(out.data(), out.size());
}
