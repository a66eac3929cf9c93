// The trend's multi-level summary: every level answers spans as the rows themselves do, each
// pixel column's envelope holds the minimum and maximum of exactly the readings it covers (so
// one spike among many is never thinned away), gaps and mode changes break the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "chart/trendsummary.h"

namespace {

struct Row {
    LocalMs t;
    int group;
    bool hasValue;
    double v;
};

class VectorRows : public TrendRows {
public:
    std::vector<Row> rows;
    size_t Size() const override { return rows.size(); }
    LocalMs TimeAt(size_t i) const override { return rows[i].t; }
    TrendPoint At(size_t i) const override {
        TrendPoint p;
        p.t = rows[i].t;
        p.v = rows[i].v;
        p.group = rows[i].group;
        p.hasValue = rows[i].hasValue;
        return p;
    }
    std::string GroupUnit(int g) const override { return g == 0 ? "V" : "A"; }
    std::string GroupDcAc(int) const override { return "DC"; }
};

constexpr LocalMs kT0 = 1'780'000'000'000;

VectorRows Noise(size_t n, uint32_t seed, LocalMs step = 400) {
    VectorRows r;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (size_t i = 0; i < n; ++i) r.rows.push_back({kT0 + LocalMs(i) * step, 0, true, d(rng)});
    return r;
}

TEST(TrendSummary, EveryLevelAnswersSpansAsTheRowsDo) {
    // Enough rows for four levels; spans of every size and alignment, with overloads and a
    // second group in the rows.
    VectorRows r = Noise(40000, 11);
    for (size_t i = 5; i < r.rows.size(); i += 331) r.rows[i].hasValue = false;
    TrendSummary s(&r);
    s.Update();
    std::mt19937 rng(3);
    struct Span {
        size_t a, b;
    };
    std::vector<Span> spans = {{0, 40000}, {0, 1}, {7, 9}, {8, 16}, {8, 64}, {63, 513}, {511, 4097}, {1, 39999}, {4096, 36864}};
    for (int k = 0; k < 200; ++k) {
        const size_t a = rng() % 40000, b = a + 1 + rng() % (40000 - a);
        spans.push_back({a, b});
    }
    for (const Span& sp : spans) {
        const TrendSummary::Agg g = s.Summarise(sp.a, sp.b);
        size_t count = 0, overloads = 0;
        double lo = 1e300, hi = -1e300;
        for (size_t i = sp.a; i < sp.b; ++i) {
            if (!r.rows[i].hasValue) {
                ++overloads;
                continue;
            }
            ++count;
            lo = std::min(lo, r.rows[i].v);
            hi = std::max(hi, r.rows[i].v);
        }
        ASSERT_EQ(g.count, count) << sp.a << ".." << sp.b;
        ASSERT_EQ(g.overloads, overloads) << sp.a << ".." << sp.b;
        if (count) {
            ASSERT_EQ(g.min, lo) << sp.a << ".." << sp.b;
            ASSERT_EQ(g.max, hi) << sp.a << ".." << sp.b;
        }
        StatsLimits lim;
        lim.hasLower = true, lim.lower = -0.5;
        lim.hasUpper = true, lim.upper = 0.9;
        size_t outside = 0;
        for (size_t i = sp.a; i < sp.b; ++i) outside += r.rows[i].hasValue && lim.Outside(r.rows[i].v);
        ASSERT_EQ(s.CountOutside(sp.a, sp.b, lim), outside) << sp.a << ".." << sp.b;
    }
    // About 7 bytes a row (blocks of all levels), whatever the count.
    EXPECT_LE(double(s.BytesAllocated()) / 40000.0, 8.0);
}

TEST(TrendSummary, EachColumnHoldsExactlyItsReadings) {
    VectorRows r = Noise(100000, 12);
    TrendSummary s(&r);
    s.Update();
    struct Zoom {
        const char* name;
        LocalMs from, to;
        int columns;
    };
    const LocalMs end = r.rows.back().t + 1;
    const Zoom zooms[] = {{"whole run, 800 px", kT0, end, 800},
                          {"whole run, 1 px", kT0, end, 1},
                          {"a tenth", kT0 + 1'000'000, kT0 + 5'000'000, 1000},
                          {"fewer rows than columns", kT0 + 4'000'000, kT0 + 4'040'000, 500}};
    for (const Zoom& z : zooms) {
        const auto cols = s.Envelope(z.from, z.to, z.columns);
        const double w = double(z.to - z.from) / z.columns;
        size_t covered = 0;
        for (const auto& c : cols) {
            double lo = 1e300, hi = -1e300;
            // Every row of the column lies in its time slice; a column of many rows takes whole
            // blocks of rows, so a row may come from less than a column beside it.
            const double slack = c.lastRow - c.firstRow + 1 >= 2 * TrendSummary::kFan ? 1.0 : 0.0;
            for (size_t i = c.firstRow; i <= c.lastRow; ++i) {
                const double x = double(r.rows[i].t - z.from) / w;
                ASSERT_GE(x, c.x - slack - 1e-6) << z.name << " row " << i;
                ASSERT_LT(x, c.x + 1 + slack + 1e-6) << z.name << " row " << i;
                lo = std::min(lo, r.rows[i].v);
                hi = std::max(hi, r.rows[i].v);
            }
            ASSERT_EQ(c.min, lo) << z.name << " column " << c.x;
            ASSERT_EQ(c.max, hi) << z.name << " column " << c.x;
            ASSERT_EQ(c.count, c.lastRow - c.firstRow + 1) << z.name;
            covered += c.count;
        }
        // Every reading inside the span is in one column.
        size_t inside = 0;
        for (const Row& row : r.rows) inside += row.t >= z.from && row.t < z.to;
        EXPECT_EQ(covered, inside) << z.name;
    }
}

TEST(TrendSummary, OneSpikeAmongAMillionShowsAtEveryZoom) {
    VectorRows r;
    const size_t n = 1'000'000, spike = 654'321;
    for (size_t i = 0; i < n; ++i) r.rows.push_back({kT0 + LocalMs(i) * 100, 0, true, 0.001 * double(i % 7)});
    r.rows[spike].v = 5.0;
    TrendSummary s(&r);
    s.Update();
    for (int columns : {1, 37, 640, 1920, 4000}) {
        const auto cols = s.Envelope(kT0, r.rows.back().t + 1, columns);
        double top = -1;
        int at = -1;
        for (const auto& c : cols)
            if (c.max > top) top = c.max, at = c.x;
        EXPECT_EQ(top, 5.0) << columns << " columns";
        EXPECT_EQ(at, int(double(spike) / double(n) * columns)) << columns << " columns";
    }
}

TEST(TrendSummary, GapsAndModeChangesBreakTheLine) {
    VectorRows r;
    LocalMs t = kT0;
    for (int i = 0; i < 100; ++i) r.rows.push_back({t += 500, 0, true, 1.0});
    t += 3'600'000;  // an hour's pause
    for (int i = 0; i < 100; ++i) r.rows.push_back({t += 500, 0, true, 2.0});
    for (int i = 0; i < 100; ++i) r.rows.push_back({t += 500, 1, true, 0.01});  // another mode
    for (int i = 0; i < 100; ++i) r.rows.push_back({t += 500, 0, true, 3.0});   // back again
    TrendSummary s(&r);
    s.Update();
    ASSERT_EQ(s.Gaps(), std::vector<size_t>{100});
    ASSERT_EQ(s.Runs().size(), 3u);  // the pause is no mode change
    EXPECT_EQ(s.Groups(), (std::vector<int>{0, 1}));
    // Zoomed so that every row has a column of its own: only the columns after a gap or a
    // mode change start anew.
    const auto cols = s.Envelope(kT0, t + 1, int((t - kT0) / 250));
    std::vector<size_t> starts;
    for (const auto& c : cols)
        if (!c.joined) starts.push_back(c.firstRow);
    EXPECT_EQ(starts, (std::vector<size_t>{0, 100, 200, 300}));
}

TEST(TrendSummary, TimeThatGoesBackLosesNoRow) {
    // A clock set back: the rows keep their order and every one is in some column.
    VectorRows r = Noise(1000, 13);
    for (size_t i = 500; i < 1000; ++i) r.rows[i].t -= 100'000;
    TrendSummary s(&r);
    s.Update();
    const auto cols = s.Envelope(kT0 - 200'000, r.rows[999].t + 1000, 300);
    size_t covered = 0;
    for (const auto& c : cols) covered += c.count;
    EXPECT_EQ(covered, 1000u);
}

TEST(TrendSummary, AppendedRowsAndARebuild) {
    VectorRows r = Noise(10, 14);
    TrendSummary s(&r);
    s.Update();
    EXPECT_EQ(s.Rows(), 10u);
    for (size_t i = 0; i < 5000; ++i) r.rows.push_back({r.rows.back().t + 400, 0, true, double(i)});
    s.Update();
    EXPECT_EQ(s.Rows(), 5010u);
    EXPECT_EQ(s.Summarise(0, 5010).max, 4999.0);
    r.rows.resize(3);  // the table emptied and refilled: fewer rows than before
    s.Update();
    EXPECT_EQ(s.Rows(), 3u);
    EXPECT_EQ(s.Summarise(0, 3).count, 3u);
}

}  // namespace
