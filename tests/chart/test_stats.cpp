// Statistics per unit group against an independent computation (two passes in long double),
// both as read row by row and as the trend's summary answers them for a span; the output
// formats of `ms42k stats`.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chart/stats.h"
#include "chart/trendsummary.h"

namespace {

struct Row {
    LocalMs t;
    std::string unit, dcAc;
    bool overload;
    double v;
};

class VectorRows : public TrendRows {
public:
    explicit VectorRows(std::vector<Row> rows) : rows_(std::move(rows)) {}
    size_t Size() const override { return rows_.size(); }
    LocalMs TimeAt(size_t i) const override { return rows_[i].t; }
    TrendPoint At(size_t i) const override {
        const Row& r = rows_[i];
        TrendPoint p;
        p.t = r.t;
        p.v = r.v;
        p.hasValue = !r.overload;
        p.group = Id(r.unit, r.dcAc);
        return p;
    }
    std::string GroupUnit(int g) const override { return keys_[size_t(g)].first; }
    std::string GroupDcAc(int g) const override { return keys_[size_t(g)].second; }

private:
    int Id(const std::string& u, const std::string& d) const {
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i].first == u && keys_[i].second == d) return int(i);
        keys_.emplace_back(u, d);
        return int(keys_.size() - 1);
    }
    std::vector<Row> rows_;
    mutable std::vector<std::pair<std::string, std::string>> keys_;
};

// The expected statistics of one group, computed in two passes without any running update.
struct Expected {
    size_t count = 0, overloads = 0, outside = 0;
    long double min = 0, max = 0, mean = 0, stdev = 0;
    LocalMs first = 0, last = 0;
};

std::map<std::string, Expected> Independent(const std::vector<Row>& rows, size_t a, size_t b, const StatsLimits& lim) {
    std::map<std::string, std::vector<long double>> values;
    std::map<std::string, Expected> e;
    for (size_t i = a; i < b; ++i) {
        const Row& r = rows[i];
        const std::string key = r.unit + "|" + r.dcAc;
        Expected& x = e[key];
        if (x.count + x.overloads == 0) x.first = x.last = r.t;
        x.first = std::min(x.first, r.t);
        x.last = std::max(x.last, r.t);
        if (r.overload) {
            ++x.overloads;
            continue;
        }
        values[key].push_back(r.v);
        ++x.count;
        if (lim.Outside(r.v)) ++x.outside;
    }
    for (auto& [key, v] : values) {
        Expected& x = e[key];
        long double sum = 0;
        x.min = x.max = v[0];
        for (long double d : v) {
            sum += d;
            x.min = std::min(x.min, d);
            x.max = std::max(x.max, d);
        }
        x.mean = sum / v.size();
        long double ss = 0;
        for (long double d : v) ss += (d - x.mean) * (d - x.mean);
        x.stdev = v.size() > 1 ? std::sqrt(ss / (v.size() - 1)) : 0;
    }
    return e;
}

void ExpectSame(const GroupedStats& got, const std::map<std::string, Expected>& want, const std::string& what) {
    ASSERT_EQ(got.Groups().size(), want.size()) << what;
    for (const GroupStats& g : got.Groups()) {
        const auto it = want.find(g.siUnit + "|" + g.dcAc);
        ASSERT_NE(it, want.end()) << what << ": unexpected group " << g.siUnit << " " << g.dcAc;
        const Expected& x = it->second;
        const RunningStats& s = g.stats;
        const std::string where = what + " group " + g.siUnit + " " + g.dcAc;
        EXPECT_EQ(s.Count(), x.count) << where;
        EXPECT_EQ(s.Overloads(), x.overloads) << where;
        EXPECT_EQ(s.Outside(), x.outside) << where;
        EXPECT_EQ(s.First(), x.first) << where;
        EXPECT_EQ(s.Last(), x.last) << where;
        if (x.count == 0) continue;
        EXPECT_EQ(s.Min(), double(x.min)) << where;
        EXPECT_EQ(s.Max(), double(x.max)) << where;
        const double scale = std::max(1.0L, std::fabs(x.mean));
        EXPECT_NEAR(s.Mean(), double(x.mean), 1e-12 * scale) << where;
        // Within a millionth of itself: the values near 1e9 carry only about 1e-7 of absolute
        // precision each; a sum of squares would miss by far more than the deviation itself.
        EXPECT_NEAR(s.Stdev(), double(x.stdev), 1e-6 * double(x.stdev) + 1e-15) << where;
        if (got.Limits().Any()) {
            EXPECT_NEAR(s.OutsidePercent(), 100.0 * double(x.outside) / double(x.count), 1e-9) << where;
        }
    }
}

std::vector<Row> Series(size_t n, uint32_t seed, double base, double spread, const char* unit, const char* dcAc,
                        LocalMs t0 = 1'780'000'000'000) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(base, spread);
    std::vector<Row> rows;
    for (size_t i = 0; i < n; ++i) rows.push_back({t0 + LocalMs(i) * 400, unit, dcAc, false, d(rng)});
    return rows;
}

struct Case {
    const char* name;
    std::vector<Row> rows;
    StatsLimits limits;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"one group", Series(5000, 1, 1.5, 0.01, "V", "DC"), {}});
    {
        // V DC, then A DC (a mode change), then V DC again: two groups, the first in two runs.
        auto a = Series(3000, 2, 0.005, 0.0002, "V", "DC");
        auto b = Series(2000, 3, 0.012, 0.001, "A", "DC", a.back().t + 400);
        auto c = Series(1000, 4, 0.006, 0.0002, "V", "DC", b.back().t + 400);
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        cases.push_back({"a mode change", a, {}});
    }
    {
        auto r = Series(4000, 5, 230.0, 0.5, "V", "AC");
        for (size_t i = 7; i < r.size(); i += 97) r[i].overload = true, r[i].v = 60.0;  // overloads counted, not averaged
        cases.push_back({"overloads", r, {}});
    }
    {
        StatsLimits lim;
        lim.hasLower = true, lim.lower = 0.0049;
        lim.hasUpper = true, lim.upper = 0.0051;
        cases.push_back({"limits", Series(6000, 6, 0.005, 0.0001, "V", "DC"), lim});
    }
    {
        StatsLimits lim;
        lim.hasUpper = true, lim.upper = 1000.5;
        // A large offset with a small spread: a naive sum of squares loses every digit here.
        cases.push_back({"large offset, upper limit only", Series(5000, 7, 1e9 + 1000.0, 0.5, "\u03A9", ""), lim});
    }
    return cases;
}

TEST(TrendStats, RowByRowAndSummaryAgreeWithAnIndependentComputation) {
    for (const Case& c : Cases()) {
        // Row by row, as `ms42k stats` computes them.
        VectorRows rows(c.rows);
        const GroupedStats byRows = StatsOfRows(rows, c.limits);
        ExpectSame(byRows, Independent(c.rows, 0, c.rows.size(), c.limits), std::string(c.name) + " (rows)");
        // To the last digit what adding every row to its group in turn gives.
        GroupedStats oneByOne(c.limits);
        for (const Row& r : c.rows) oneByOne.Add(r.unit, r.dcAc, r.t, r.overload ? nullptr : &r.v);
        EXPECT_EQ(StatsCsv(byRows), StatsCsv(oneByOne)) << c.name;
        // From the summary: the whole run and spans that cut blocks at odd places.
        TrendSummary s(&rows);
        s.Update();
        const size_t n = c.rows.size();
        const std::pair<size_t, size_t> spans[] = {{0, n}, {1, n - 1}, {13, 4107}, {n / 3, n / 3 + 1}, {777, 779}, {n - 9, n}};
        for (auto [a, b] : spans) {
            b = std::min(b, n);
            ExpectSame(s.Stats(a, b, c.limits), Independent(c.rows, a, b, c.limits),
                       std::string(c.name) + " (summary " + std::to_string(a) + ".." + std::to_string(b) + ")");
        }
    }
}

TEST(TrendStats, SummaryTakesInAppendedRowsLikeOneBuild) {
    // Appending in pieces (as live recording does) gives what one build gives.
    auto all = Series(3001, 8, 2.0, 0.3, "V", "DC");
    std::vector<Row> part;
    auto rows = std::make_unique<VectorRows>(part);
    for (size_t cut : {size_t(1), size_t(9), size_t(64), size_t(513), size_t(3001)}) {
        part.assign(all.begin(), all.begin() + long(cut));
        VectorRows grown(part);
        TrendSummary s(&grown);
        s.Update();
        ExpectSame(s.Stats(0, cut, {}), Independent(all, 0, cut, {}), "after " + std::to_string(cut) + " rows");
    }
}

struct FormatCase {
    const char* name;
    bool limits;
};

TEST(TrendStats, OutputFormatsCarryExactlyTheKeys) {
    GroupedStats plain;
    StatsLimits lim;
    lim.hasLower = true;
    lim.lower = 1.0;
    GroupedStats limited(lim);
    const double a = 0.5, b = 2.0;
    for (GroupedStats* s : {&plain, &limited}) {
        s->Add("V", "DC", 1'780'000'000'000, &a);
        s->Add("V", "DC", 1'780'000'000'400, &b);
        s->Add("V", "DC", 1'780'000'000'800, nullptr);
        s->Add("\u03A9", "", 1'780'000'001'200, &a);
    }
    const std::string keys = "si_unit,dc_ac,count,min,max,mean,stdev,overloads,first,last";
    const FormatCase cases[] = {{"without limits", false}, {"with limits", true}};
    for (const FormatCase& c : cases) {
        const GroupedStats& s = c.limits ? limited : plain;
        const std::string csv = StatsCsv(s);
        const std::string header = keys + (c.limits ? ",outside,outside_percent" : "");
        EXPECT_EQ(csv.substr(0, csv.find("\r\n")), header) << c.name;
        // V DC: two values and one overload; the overload is counted, not averaged.
        const std::string vLine = "V,DC,2,0.5,2,1.25,1.0606601717798212,1,2026-05-28T20:26:40.000,2026-05-28T20:26:40.800";
        EXPECT_NE(csv.find(vLine + (c.limits ? ",1,50" : "") + "\r\n"), std::string::npos) << c.name << "\n" << csv;
        const std::string json = StatsJson(s);
        EXPECT_EQ(json.front(), '[') << c.name;
        // One object per group, each with exactly the keys in order.
        size_t objects = 0;
        for (size_t at = json.find('{'); at != std::string::npos; at = json.find('{', at + 1)) {
            ++objects;
            const std::string obj = json.substr(at, json.find('}', at) - at);
            std::string got;
            for (size_t k = obj.find("\""); k != std::string::npos;) {
                const size_t e = obj.find('"', k + 1);
                got += (got.empty() ? "" : ",") + obj.substr(k + 1, e - k - 1);
                // skip the value: to the next ", \"" or the end
                const size_t next = obj.find(", \"", e);
                k = next == std::string::npos ? std::string::npos : next + 2;
            }
            EXPECT_EQ(got, header) << c.name << ": " << obj;
        }
        EXPECT_EQ(objects, 2u) << c.name;
        // A group of one reading has no standard deviation: null, not 0.
        EXPECT_NE(json.find("\"stdev\": null"), std::string::npos) << c.name;
        EXPECT_NE(StatsText(s).find("overloads       1"), std::string::npos) << c.name;
    }
}

struct PrefixCase {
    double value;
    const char* unit;
    const char* text;
};

TEST(TrendStats, SiPrefixesAndAxisUnits) {
    const PrefixCase cases[] = {
        {0.001234, "V", "1.234 mV"}, {0.0000123, "A", "12.3 \u00B5A"}, {4700.0, "\u03A9", "4.7 k\u03A9"},
        {0.0, "V", "0 V"},           {-0.25, "V", "-250 mV"},          {1.0e-9, "F", "1 nF"},
        {50.0, "%", "50 %"},
    };
    for (const PrefixCase& c : cases) EXPECT_EQ(SiText(c.value, c.unit), c.text) << c.value;
    EXPECT_EQ(ValueTicks(0.0049, 0.0051, 4, "V").unit, "mV");
    EXPECT_EQ(ValueTicks(1000.0, 47000.0, 4, "\u03A9").unit, "k\u03A9");
    const AxisTicks t = ValueTicks(0.0049, 0.0051, 4, "V");
    ASSERT_FALSE(t.values.empty());
    for (double v : t.values) EXPECT_TRUE(v >= 0.0049 - 1e-12 && v <= 0.0051 + 1e-12) << v;
}

struct TimeCase {
    const char* text;
    bool ok;
    const char* formatted;
};

TEST(TrendStats, DateTimesReadAndWritten) {
    const LocalMs day = 0;  // for texts with a time only
    const TimeCase cases[] = {
        {"2026-12-10T14:05:48.123+01:00", true, "2026-12-10T14:05:48.123"},
        {"2026-12-10 14:05", true, "2026-12-10T14:05:00.000"},
        {"2026-12-10", true, "2026-12-10T00:00:00.000"},
        {"14:05:48", true, "1970-01-01T14:05:48.000"},
        {"25:00", false, ""},
        {"2026-13-01", false, ""},
        {"yesterday", false, ""},
    };
    for (const TimeCase& c : cases) {
        LocalMs t = 0;
        ASSERT_EQ(ParseLocalMs(c.text, t, day), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(FormatLocalMs(t), c.formatted) << c.text;
        }
    }
    // The record table's date-time and back.
    EXPECT_EQ(FormatLocalMs(LocalMsFromDateTime(46001.5)), "2025-12-10T12:00:00.000");
}

}  // namespace
