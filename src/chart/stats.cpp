/*
 * Turns record-table date-times into local milliseconds and formats and parses them as text. It
 * gathers statistics per unit group: GroupedStats::Group finds or appends the group for a unit and
 * coupling, and each RunningStats keeps counts, extremes and Welford moments, merging summaries by
 * Chan's update. StatsText, StatsCsv and StatsJson all read the same Fields list, so they share
 * keys and show a missing value the same way. The rest picks SI prefixes and round tick steps for
 * value and time axes.
 */
#include "chart/stats.h"

#include "meter/civildate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int64_t kMsPerDay = 86400000;
// dateTime minus this day number gives days since the LocalMs epoch, which LocalMsFromDateTime
// scales to milliseconds.
constexpr double kEpochDays = double(civil::kEpoch1899);

// Rounds toward negative infinity, where C++ division truncates toward zero: FloorDiv(-7, 2) is -3
// - 1 = -4, and FloorDiv(-1, kMsPerDay) is -1, so a moment before the epoch falls on the previous
// day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

// Rounds to the nearest millisecond, so a date-time half a day after kEpochDays gives 43200000,
// noon of the epoch day.
LocalMs LocalMsFromDateTime(double dateTime) { return LocalMs(std::llround((dateTime - kEpochDays) * double(kMsPerDay))); }

std::string FormatLocalMs(LocalMs t, char sep, bool ms) {
    // The floored day keeps rest in [0, kMsPerDay) even for negative t: t = -1 gives days -1, rest
    // 86399999, printed as 23:59:59.999.
    const int64_t days = FloorDiv(t, kMsPerDay);
    const int64_t rest = t - days * kMsPerDay;
    int64_t y;
    unsigned m, d;
    civil::CivilFromDays(days, y, m, d);
    char b[48];
    if (ms)
        std::snprintf(b, sizeof b, "%04lld-%02u-%02u%c%02d:%02d:%02d.%03d", static_cast<long long>(y), m, d, sep,
                      int(rest / 3600000), int(rest / 60000 % 60), int(rest / 1000 % 60), int(rest % 1000));
    else
        std::snprintf(b, sizeof b, "%04lld-%02u-%02u%c%02d:%02d:%02d", static_cast<long long>(y), m, d, sep,
                      int(rest / 3600000), int(rest / 60000 % 60), int(rest / 1000 % 60));
    return b;
}

bool ParseLocalMs(const std::string& text, LocalMs& out, LocalMs dayOf) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
    double frac = 0.0;
    const char* p = text.c_str();
    int64_t days;
    // %n with n == 10 demands the full YYYY-MM-DD width: "2026-1-5" stops at n == 8 and falls to
    // the time-only branch, where "%2d:%2d" then fails.
    if (std::sscanf(p, "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3 && n == 10) {
        if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
        days = civil::DaysFromCivil(y, unsigned(mo), unsigned(d));
        p += n;
        // A date alone is midnight of that day.
        if (*p == '\0') {
            out = days * kMsPerDay;
            return true;
        }
        if (*p != 'T' && *p != ' ') return false;
        ++p;
    } else {
        // A time alone takes the day of dayOf; the default 0 gives the epoch day.
        days = FloorDiv(dayOf, kMsPerDay);
    }
    n = 0;
    if (std::sscanf(p, "%2d:%2d%n", &h, &mi, &n) != 2) return false;
    p += n;
    // Seconds are optional and may carry a fraction; values up to just below 61 pass, so a leap
    // second 60 is accepted.
    if (*p == ':') {
        ++p;
        char* end = nullptr;
        const double sec = std::strtod(p, &end);
        if (end == p || sec < 0 || sec >= 61) return false;
        s = int(sec);
        frac = sec - s;
        p = end;
    }
    // An offset (Z, +01:00) may follow; the local time stands as written.
    if (*p != '\0' && *p != 'Z' && *p != '+' && *p != '-') return false;
    if (h > 23 || mi > 59) return false;
    // "01:02:03.5" adds (3600 + 120 + 3) * 1000 + 500 = 3723500 ms to the day's start.
    out = days * kMsPerDay + (int64_t(h) * 3600 + mi * 60 + s) * 1000 + int64_t(std::llround(frac * 1000));
    return true;
}

// ---- running statistics ----

void RunningStats::Time(LocalMs t) {
    // Add and AddOverload call Time before raising their count, so zero here means this is the
    // first reading of either kind and it seeds both first and last.
    if (count_ + overloads_ == 0) {
        first_ = last_ = t;
        return;
    }
    first_ = std::min(first_, t);
    last_ = std::max(last_, t);
}

void RunningStats::Add(LocalMs t, double v, const StatsLimits& limits) {
    Time(t);
    ++count_;
    // The first value seeds the moments directly; AddMoment needs n above 1.
    if (count_ == 1) {
        min_ = max_ = mean_ = v;
        m2_ = 0.0;
    } else {
        min_ = std::min(min_, v);
        max_ = std::max(max_, v);
        AddMoment(count_, mean_, m2_, v);
    }
    // Only readings with a value can be outside; overloads never are.
    if (limits.Outside(v)) ++outside_;
}

void RunningStats::AddOverload(LocalMs t) {
    Time(t);
    ++overloads_;
}

void RunningStats::Merge(const RunningStats& o) {
    // An empty other changes nothing, and an empty this takes the other whole, outside count
    // included.
    if (o.count_ + o.overloads_ == 0) return;
    if (count_ + overloads_ == 0) {
        *this = o;
        return;
    }
    first_ = std::min(first_, o.first_);
    last_ = std::max(last_, o.last_);
    if (o.count_) {
        // When this holds only overloads, the other's moments are copied, since MergeMoments needs
        // both counts above 0.
        if (!count_) {
            min_ = o.min_, max_ = o.max_, mean_ = o.mean_, m2_ = o.m2_;
        } else {
            MergeMoments(count_, mean_, m2_, o.count_, o.mean_, o.m2_);
            min_ = std::min(min_, o.min_);
            max_ = std::max(max_, o.max_);
        }
    }
    // Counts are summed only after MergeMoments, which needs the counts from before the merge.
    count_ += o.count_;
    overloads_ += o.overloads_;
    outside_ += o.outside_;
}

// The max with 0 keeps a slightly negative m2 from rounding out of sqrt; count 3 with m2 8 gives
// sqrt(8 / 2) = 2.
double RunningStats::Stdev() const { return count_ > 1 ? std::sqrt(std::max(0.0, m2_ / double(count_ - 1))) : 0.0; }

RunningStats RunningStats::FromParts(size_t count, size_t overloads, size_t outside, double min, double max,
                                     double mean, double m2, LocalMs first, LocalMs last) {
    RunningStats s;
    s.count_ = count;
    s.overloads_ = overloads;
    s.outside_ = outside;
    s.min_ = min;
    s.max_ = max;
    s.mean_ = mean;
    s.m2_ = m2;
    // Taking min and max keeps first not after last even when the caller swaps them.
    s.first_ = std::min(first, last);
    s.last_ = std::max(first, last);
    return s;
}

void GroupedStats::AddSummary(const std::string& siUnit, const std::string& dcAc, size_t count, size_t overloads,
                              size_t outside, double min, double max, double mean, double m2, LocalMs first,
                              LocalMs last) {
    // An empty summary is skipped, so it never creates an empty group.
    if (count + overloads == 0) return;
    Group(siUnit, dcAc).Merge(RunningStats::FromParts(count, overloads, outside, min, max, mean, m2, first, last));
}

void GroupedStats::AddStats(const std::string& siUnit, const std::string& dcAc, const RunningStats& stats) {
    if (stats.Count() + stats.Overloads() == 0) return;
    Group(siUnit, dcAc).Merge(stats);
}

void GroupedStats::Add(const std::string& siUnit, const std::string& dcAc, LocalMs t, const double* value) {
    RunningStats& s = Group(siUnit, dcAc);
    if (value)
        s.Add(t, *value, limits_);
    else
        s.AddOverload(t);
}

RunningStats& GroupedStats::Group(const std::string& siUnit, const std::string& dcAc) {
    // last_ caches the previous group, so a run of readings in one mode skips the linear search; a
    // new unit and coupling pair is appended, keeping first-appearance order.
    if (last_ >= groups_.size() || groups_[last_].siUnit != siUnit || groups_[last_].dcAc != dcAc) {
        last_ = groups_.size();
        for (size_t i = 0; i < groups_.size(); ++i)
            if (groups_[i].siUnit == siUnit && groups_[i].dcAc == dcAc) last_ = i;
        if (last_ == groups_.size()) groups_.push_back({siUnit, dcAc, {}});
    }
    return groups_[last_].stats;
}

// ---- outputs ----

std::string StatsNumber(double v) {
    // NaN and infinity become empty text, which the outputs show as "-", an empty CSV field or
    // null.
    if (!std::isfinite(v)) return "";
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

namespace {
struct Field {
    const char* key;
    std::string text;
    bool number;
};

std::vector<Field> Fields(const GroupStats& g, const StatsLimits& limits) {
    const RunningStats& s = g.stats;
    // With only overloads the minimum, maximum and mean hold no reading, so they are left empty.
    const bool any = s.Count() > 0;
    std::vector<Field> f = {
        {"si_unit", g.siUnit, false},
        {"dc_ac", g.dcAc, false},
        {"count", std::to_string(s.Count()), true},
        {"min", any ? StatsNumber(s.Min()) : "", true},
        {"max", any ? StatsNumber(s.Max()) : "", true},
        {"mean", any ? StatsNumber(s.Mean()) : "", true},
        {"stdev", s.Count() > 1 ? StatsNumber(s.Stdev()) : "", true},
        {"overloads", std::to_string(s.Overloads()), true},
        {"first", s.HasTime() ? FormatLocalMs(s.First()) : "", false},
        {"last", s.HasTime() ? FormatLocalMs(s.Last()) : "", false},
    };
    // The outside fields depend only on the limits, so every group, and the CSV header, gets the
    // same keys.
    if (limits.Any()) {
        f.push_back({"outside", std::to_string(s.Outside()), true});
        f.push_back({"outside_percent", any ? StatsNumber(s.OutsidePercent()) : "", true});
    }
    return f;
}

std::string CsvQuoted(const std::string& t) {
    // Quotes only when needed, doubling inner quotes: a"b becomes "a""b".
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string o = "\"";
    for (char c : t) {
        if (c == '"') o += '"';
        o += c;
    }
    return o + '"';
}

std::string JsonString(const std::string& t) {
    std::string o = "\"";
    for (unsigned char c : t) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += char(c);
        }
    }
    return o + '"';
}
}  // namespace

std::string StatsText(const GroupedStats& s) {
    std::string out;
    if (s.Groups().empty()) return "no readings\n";
    for (const GroupStats& g : s.Groups()) {
        out += (g.dcAc.empty() ? g.siUnit : g.siUnit + " " + g.dcAc) + "\n";
        for (const Field& f : Fields(g, s.Limits())) {
            // The unit and coupling already head the block, so they are skipped; keys are padded
            // to 16 columns to align the values.
            if (std::string(f.key) == "si_unit" || std::string(f.key) == "dc_ac") continue;
            std::string key = f.key;
            key.resize(16, ' ');
            out += "  " + key + (f.text.empty() ? "-" : f.text) + "\n";
        }
    }
    return out;
}

std::string StatsCsv(const GroupedStats& s) {
    // A default group yields the same keys as every row, so the header matches even when there are
    // no groups.
    GroupStats empty;
    std::string out;
    bool firstKey = true;
    for (const Field& f : Fields(empty, s.Limits())) {
        out += (firstKey ? "" : ",") + std::string(f.key);
        firstKey = false;
    }
    out += "\r\n";
    for (const GroupStats& g : s.Groups()) {
        bool first = true;
        for (const Field& f : Fields(g, s.Limits())) {
            out += (first ? "" : ",") + CsvQuoted(f.text);
            first = false;
        }
        out += "\r\n";
    }
    return out;
}

std::string StatsJson(const GroupedStats& s) {
    std::string out = "[";
    bool firstGroup = true;
    for (const GroupStats& g : s.Groups()) {
        out += firstGroup ? "\n  {" : ",\n  {";
        firstGroup = false;
        bool first = true;
        for (const Field& f : Fields(g, s.Limits())) {
            out += (first ? "" : ", ") + JsonString(f.key) + ": ";
            first = false;
            if (f.text.empty())
                out += "null";
            else
                out += f.number ? f.text : JsonString(f.text);
        }
        out += "}";
    }
    // No groups gives "[]\n".
    out += firstGroup ? "]\n" : "\n]\n";
    return out;
}

// ---- SI prefixes and axes ----

SiPrefix PrefixFor(double magnitude) {
    static const SiPrefix kPrefixes[] = {{-12, "p"}, {-9, "n"}, {-6, "\u00B5"}, {-3, "m"}, {0, ""},
                                         {3, "k"},   {6, "M"},  {9, "G"},       {12, "T"}};
    magnitude = std::fabs(magnitude);
    // Zero, NaN and infinity take kPrefixes[4], no prefix; !(magnitude > 0) also catches NaN.
    if (!(magnitude > 0) || !std::isfinite(magnitude)) return kPrefixes[4];
    SiPrefix p = kPrefixes[0];
    for (const SiPrefix& c : kPrefixes)
        if (magnitude >= std::pow(10.0, c.exponent) * 0.9999999) p = c;
    return p;
}

std::string SiText(double value, const std::string& unit, int digits) {
    // A percentage takes no prefix; 0.01234 with "V" and 4 digits scales to 12.34 and reads "12.34
    // mV".
    const bool prefixed = unit != "%";
    const SiPrefix p = prefixed ? PrefixFor(value) : SiPrefix{};
    const double scaled = value / std::pow(10.0, p.exponent);
    char b[64];
    std::snprintf(b, sizeof b, "%.*g", digits, scaled);
    return std::string(b) + " " + p.symbol + unit;
}

AxisTicks ValueTicks(double lo, double hi, int count, const std::string& unit) {
    AxisTicks t;
    // A reversed, NaN or infinite range gives no ticks.
    if (!(hi >= lo) || !std::isfinite(lo) || !std::isfinite(hi)) return t;
    // Equal bounds are widened, by 1 around zero or 1% otherwise, so the step below is never zero.
    if (hi == lo) {
        const double pad = lo == 0 ? 1.0 : std::fabs(lo) * 0.01;
        lo -= pad;
        hi += pad;
    }
    count = std::max(count, 2);
    // Rounds the raw step up to 1, 2, 2.5, 5 or 10 times its power of ten: lo 0, hi 1, count 5
    // gives raw 0.2, magnitude 0.1, step 0.2.
    const double raw = (hi - lo) / count;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double f : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= f * mag * 1.0000001) {
            step = f * mag;
            break;
        }
    // One prefix, from the larger bound, serves every label on the axis.
    const SiPrefix p = unit == "%" ? SiPrefix{} : PrefixFor(std::max(std::fabs(lo), std::fabs(hi)));
    const double scale = std::pow(10.0, p.exponent);
    t.unit = std::string(p.symbol) + unit;
    // Decimals that show the step in the axis unit.
    const double scaledStep = step / scale;
    // Adds decimals until the scaled step is a whole number at that precision, at most 9: a step
    // of 0.25 gives 2.
    int decimals = 0;
    while (decimals < 9 && std::fabs(scaledStep * std::pow(10.0, decimals) - std::round(scaledStep * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    // Starts at the first multiple of step at or above lo; the tolerance keeps hi itself when
    // rounding leaves v a hair above it.
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) {
        // Snaps a near-zero sum to 0 so the label does not read "-0.0".
        const double value = std::fabs(v) < step * 1e-9 ? 0.0 : v;
        t.values.push_back(value);
        char b[64];
        std::snprintf(b, sizeof b, "%.*f", decimals, value / scale);
        t.labels.push_back(b);
        if (t.values.size() > 100) break;
    }
    return t;
}

TimeTicks TimeAxisTicks(LocalMs lo, LocalMs hi, int count) {
    TimeTicks t;
    if (hi <= lo) return t;
    count = std::max(count, 2);
    static const int64_t kSteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000,
                                     60000, 120000, 300000, 600000, 900000, 1800000, 3600000, 7200000, 10800000,
                                     21600000, 43200000, kMsPerDay, 2 * kMsPerDay, 7 * kMsPerDay, 14 * kMsPerDay,
                                     30 * kMsPerDay, 91 * kMsPerDay, 365 * kMsPerDay};
    // The step is the smallest table entry not below the raw span per tick, else the largest: lo
    // 0, hi 600000, count 5 gives raw 120000, step 120000, labelled HH:MM.
    const int64_t raw = (hi - lo) / count;
    int64_t step = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
    for (int64_t s : kSteps)
        if (s >= raw) {
            step = s;
            break;
        }
    // Adding step - 1 before the floored division gives the first multiple of step at or above lo,
    // negative lo included.
    for (int64_t v = FloorDiv(lo + step - 1, step) * step; v <= hi; v += step) {
        t.values.push_back(v);
        const int64_t rest = v - FloorDiv(v, kMsPerDay) * kMsPerDay;
        std::string label;
        // Day steps and ticks at midnight show the date, the first ten characters of the formatted
        // text.
        if (step >= kMsPerDay || rest == 0) {
            label = FormatLocalMs(v, ' ', false).substr(0, 10);
        } else {
            char b[32];
            if (step < 1000)
                std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", int(rest / 3600000), int(rest / 60000 % 60),
                              int(rest / 1000 % 60), int(rest % 1000));
            else if (step < 60000)
                std::snprintf(b, sizeof b, "%02d:%02d:%02d", int(rest / 3600000), int(rest / 60000 % 60),
                              int(rest / 1000 % 60));
            else
                std::snprintf(b, sizeof b, "%02d:%02d", int(rest / 3600000), int(rest / 60000 % 60));
            label = b;
        }
        t.labels.push_back(label);
        if (t.values.size() > 200) break;
    }
    return t;
}
