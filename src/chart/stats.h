#pragma once
// Statistics of recorded readings, per unit group, in plain C++ (no Qt): count, minimum,
// maximum, mean, sample standard deviation (Welford's running update, stable at any count),
// first and last time, overloads (counted, never averaged) and the readings outside optional
// lower and upper limits. Also the date-time texts and the SI prefixes of the value axes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A moment as local wall-clock milliseconds since 1970-01-01 00:00 (what the clock on the
// wall showed when the reading was recorded).
using LocalMs = int64_t;

// From the record table's date-time (floating days since 1899-12-30, local time).
LocalMs LocalMsFromDateTime(double dateTime);
// "2026-12-10T14:05:48.123" (sep 'T') or "2026-12-10 14:05:48.123" (sep ' '); ms: with the
// milliseconds.
std::string FormatLocalMs(LocalMs t, char sep = 'T', bool ms = true);
// Parses "YYYY-MM-DD[ T]HH:MM[:SS[.mmm]]", "YYYY-MM-DD" or "HH:MM[:SS]" (then the date of
// dayOf); an ISO offset at the end is ignored (the time stays the local one written). False
// when the text is none of these.
bool ParseLocalMs(const std::string& text, LocalMs& out, LocalMs dayOf = 0);

// Limits typed by the user, in SI units.
struct StatsLimits {
    bool hasLower = false;
    bool hasUpper = false;
    double lower = 0.0;
    double upper = 0.0;
    bool Any() const { return hasLower || hasUpper; }
    bool Outside(double v) const { return (hasLower && v < lower) || (hasUpper && v > upper); }
};

// Welford's update: the mean and m2 of n - 1 readings take in the n-th, v (n above 1).
inline void AddMoment(size_t n, double& mean, double& m2, double v) {
    const double delta = v - mean;
    mean += delta / double(n);
    m2 += delta * (v - mean);
}

// Chan's parallel update: the mean and m2 (sum of squared deviations from the mean) of n
// readings take in those of another nB readings (n and nB both above 0).
inline void MergeMoments(size_t n, double& mean, double& m2, size_t nB, double meanB, double m2B) {
    const double total = double(n + nB);
    const double delta = meanB - mean;
    m2 += m2B + delta * delta * double(n) * double(nB) / total;
    mean += delta * double(nB) / total;
}

// The running statistics of one series of readings.
class RunningStats {
public:
    void Add(LocalMs t, double v, const StatsLimits& limits);
    void AddOverload(LocalMs t);
    void Merge(const RunningStats& o);
    // The statistics of readings summarised elsewhere (m2: sum of squared deviations from the mean).
    static RunningStats FromParts(size_t count, size_t overloads, size_t outside, double min, double max, double mean,
                                  double m2, LocalMs first, LocalMs last);

    size_t Count() const { return count_; }  // readings with a value (overloads not among them)
    size_t Overloads() const { return overloads_; }
    size_t Outside() const { return outside_; }
    double Min() const { return min_; }
    double Max() const { return max_; }
    double Mean() const { return mean_; }
    // Sample standard deviation (n - 1); 0 for fewer than two readings.
    double Stdev() const;
    // Percentage of the readings with a value that are outside the limits.
    double OutsidePercent() const { return count_ ? 100.0 * double(outside_) / double(count_) : 0.0; }
    bool HasTime() const { return count_ + overloads_ > 0; }
    LocalMs First() const { return first_; }  // first and last time of any reading, overloads included
    LocalMs Last() const { return last_; }

private:
    void Time(LocalMs t);
    size_t count_ = 0;
    size_t overloads_ = 0;
    size_t outside_ = 0;
    double min_ = 0.0;
    double max_ = 0.0;
    double mean_ = 0.0;
    double m2_ = 0.0;
    LocalMs first_ = 0;
    LocalMs last_ = 0;
};

// One unit group: the readings of one base unit and coupling (a mode change starts another).
struct GroupStats {
    std::string siUnit;  // V, A, Hz, F, Ω, % (UTF-8)
    std::string dcAc;    // DC, AC or empty
    RunningStats stats;
};

// The statistics of every unit group, in the order the groups first appear.
class GroupedStats {
public:
    explicit GroupedStats(StatsLimits limits = {}) : limits_(limits) {}
    // value: nullptr for an overload.
    void Add(const std::string& siUnit, const std::string& dcAc, LocalMs t, const double* value);
    // Readings gathered elsewhere, merged into their group.
    void AddStats(const std::string& siUnit, const std::string& dcAc, const RunningStats& stats);
    // Readings already summarised (RunningStats::FromParts), merged into their group.
    void AddSummary(const std::string& siUnit, const std::string& dcAc, size_t count, size_t overloads, size_t outside,
                    double min, double max, double mean, double m2, LocalMs first, LocalMs last);
    const std::vector<GroupStats>& Groups() const { return groups_; }
    const StatsLimits& Limits() const { return limits_; }

private:
    RunningStats& Group(const std::string& siUnit, const std::string& dcAc);
    StatsLimits limits_;
    std::vector<GroupStats> groups_;
    size_t last_ = 0;
};

// The statistics as text (one block per group), CSV (header and one line per group, RFC 4180,
// CR LF) or JSON (an array of one object per group). The keys: si_unit, dc_ac, count, min,
// max, mean, stdev, overloads, first, last, and with limits outside, outside_percent.
std::string StatsText(const GroupedStats& s);
std::string StatsCsv(const GroupedStats& s);
std::string StatsJson(const GroupedStats& s);
// A number as the outputs write it: the shortest text that reads back to the same double.
std::string StatsNumber(double v);

// ---- SI prefixes ----
// The prefix of a magnitude: exponent (multiple of 3, from -12 to 12) and its symbol ("µ" in
// UTF-8, "" for none).
struct SiPrefix {
    int exponent = 0;
    const char* symbol = "";
};
SiPrefix PrefixFor(double magnitude);
// "12.34 mV": value with `digits` significant digits and the prefix of its own magnitude.
std::string SiText(double value, const std::string& unit, int digits = 4);

// Ticks of a value axis from lo to hi (about `count` of them at round steps), labelled with one
// prefix for the whole axis ("mV"); unit "" gives plain numbers.
struct AxisTicks {
    std::vector<double> values;       // in SI units
    std::vector<std::string> labels;  // the numbers in the axis unit
    std::string unit;                 // prefix + unit, e.g. "mV"
};
AxisTicks ValueTicks(double lo, double hi, int count, const std::string& unit);
// Ticks of a time axis from lo to hi at round steps (ms, s, min, h, days), labelled with the
// time of day, or the date for day steps.
struct TimeTicks {
    std::vector<LocalMs> values;
    std::vector<std::string> labels;
};
TimeTicks TimeAxisTicks(LocalMs lo, LocalMs hi, int count);
