/*
 * Keeps a pyramid of aggregate blocks over a TrendRows source, so span queries read few rows.
 * Update walks each new row once, noting gaps in time and runs of one unit group, and adds the
 * reading to its block at every level. Queries split a row range into ragged ends, read item by
 * item, and whole blocks answered one level up, recursively in Accum and Outside. Envelope maps
 * pixel columns to row ranges through LowerBound and BlockBound, then summarises each run of one
 * group within each column. Block times are running maxima, so they never decrease and the binary
 * searches hold even when the clock steps back.
 */
#include "chart/trendsummary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {
// A pause longer than this many typical steps, and at least kMinGapMs, is a gap.
constexpr double kGapSteps = 10.0;
constexpr double kMinGapMs = 5000.0;
}  // namespace

void TrendSummary::Agg::Add(double v) {
    ++count;
    if (count == 1) {
        // The first reading sets min, max and mean and clears m2; later readings go through
        // AddMoment with the count already raised.
        min = max = mean = v;
        m2 = 0.0;
        return;
    }
    min = std::min(min, v);
    max = std::max(max, v);
    AddMoment(count, mean, m2, v);
}

void TrendSummary::Agg::Merge(const Agg& o) {
    // Overloads are added even when o has no readings, because a block can hold overloads alone.
    overloads += o.overloads;
    if (o.count == 0) return;
    if (count == 0) {
        const size_t ov = overloads;
        *this = o;
        // Copying o whole takes its moments, but it would also replace the overloads summed just
        // above, so they are put back.
        overloads = ov;
        return;
    }
    // MergeMoments receives the old count, so count is raised only afterwards.
    MergeMoments(count, mean, m2, o.count, o.mean, o.m2);
    min = std::min(min, o.min);
    max = std::max(max, o.max);
    count += o.count;
}

void TrendSummary::Rebuild() {
    // Everything is cleared so that Update reads again from row 0.
    n_ = 0;
    for (auto& l : levels_) l.clear();
    runs_.clear();
    gaps_.clear();
    firstT_ = maxT_ = lastT_ = 0;
    typicalStep_ = 0.0;
    Update();
}

void TrendSummary::Update() {
    const size_t total = rows_->Size();
    // The source has shrunk, so the summary no longer matches it and is built again.
    if (total < n_) {
        Rebuild();
        return;
    }
    // Many rows at once (a table opened, the first summary of a long run): each level gets
    // room for all its blocks in one step, and an eighth more for the rows that follow live.
    // Grown an eighth at a time instead, the freed steps would stay in the heap, about a byte
    // a row over the summary's own.
    size_t levelSpan = 1;
    for (int k = 1; k <= kLevels; ++k) {
        levelSpan *= kFan;
        auto& level = levels_[k];
        // need is a ceiling division: with 100 rows and kFan 8, level 1 needs 13 blocks and level
        // 2 needs 2.
        const size_t need = (total + levelSpan - 1) / levelSpan;
        if (need > level.capacity() + level.capacity() / 8 + 4) level.reserve(need + need / 8 + 4);
    }
    for (; n_ < total; ++n_) {
        const TrendPoint p = rows_->At(n_);
        if (n_ == 0) {
            firstT_ = maxT_ = p.t;
        } else {
            // The step is measured from the previous row's own time, not from maxT_.
            const double step = double(p.t - lastT_);
            // A backward step is always a gap. Otherwise a step longer than max(5 s, 10 typical
            // steps) is one, and before any typical step exists only a step over an hour. Example:
            // with a typical step of 1000 ms, a 12 s pause is a gap and an 8 s one is not.
            const bool gap = step < 0 || (typicalStep_ > 0 && step > std::max(kMinGapMs, kGapSteps * typicalStep_)) ||
                             (typicalStep_ == 0 && step > 60000.0 * 60);
            if (gap)
                gaps_.push_back(n_);
            else
                typicalStep_ = typicalStep_ == 0 ? step : 0.9 * typicalStep_ + 0.1 * step;
            maxT_ = std::max(maxT_, p.t);
        }
        lastT_ = p.t;
        // A run begins at every change of group, including changes to or from -1.
        if (runs_.empty() || runs_.back().group != p.group) runs_.push_back({n_, p.group});
        size_t span = 1;
        for (int k = 1; k <= kLevels; ++k) {
            span *= kFan;
            // Example: row 20 falls in level-1 block 2 and in level-2 block 0.
            const size_t j = n_ / span;
            auto& level = levels_[k];
            // Rows arrive in order, so j is either the last block or the next one to add.
            if (j == level.size()) {
                // Grown by an eighth at a time: the slack stays small at any size.
                if (level.size() == level.capacity()) level.reserve(level.capacity() + level.capacity() / 8 + 4);
                level.push_back({Agg{}, maxT_});
            }
            Block& b = level[j];
            // A row without a group counts neither as a reading nor as an overload.
            if (p.hasValue)
                b.agg.Add(p.v);
            else if (p.group >= 0)
                ++b.agg.overloads;
            b.tLast = maxT_;
        }
    }
}

size_t TrendSummary::LowerBound(LocalMs t) const {
    if (n_ == 0) return 0;
    const auto& l1 = levels_[1];
    // The first level-1 block whose latest time reaches t holds the answer; its rows are then
    // scanned with the running maximum, seeded from the block before, just as Update computed it.
    const auto it = std::partition_point(l1.begin(), l1.end(), [t](const Block& b) { return b.tLast < t; });
    // No block reaches t, so every row is earlier.
    if (it == l1.end()) return n_;
    const size_t j = size_t(it - l1.begin());
    LocalMs run = j > 0 ? l1[j - 1].tLast : std::numeric_limits<LocalMs>::min();
    // The last block may be partial.
    const size_t end = std::min(n_, (j + 1) * kFan);
    for (size_t i = j * kFan; i < end; ++i) {
        run = std::max(run, rows_->TimeAt(i));
        if (run >= t) return i;
    }
    return end;
}

void TrendSummary::Accum(int level, size_t a, size_t b, Agg& g) const {
    if (a >= b) return;
    auto item = [&](size_t i) {
        if (level == 0) {
            const TrendPoint p = rows_->At(i);
            if (p.hasValue)
                g.Add(p.v);
            else if (p.group >= 0)
                ++g.overloads;
        } else {
            g.Merge(levels_[size_t(level)][i].agg);
        }
    };
    // Example with rows [5, 70): rows 5 to 7 are read one by one, level-1 blocks 1 to 7 are merged
    // one level up, then rows 64 to 69 are read one by one.
    const size_t a2 = (a + kFan - 1) / kFan, b2 = b / kFan;
    // At the top level, or when no whole block fits, the items are taken one by one.
    if (level == kLevels || a2 >= b2) {
        for (size_t i = a; i < b; ++i) item(i);
        return;
    }
    for (size_t i = a; i < a2 * kFan; ++i) item(i);
    Accum(level + 1, a2, b2, g);
    for (size_t i = b2 * kFan; i < b; ++i) item(i);
}

TrendSummary::Agg TrendSummary::Summarise(size_t a, size_t b) const {
    Agg g;
    Accum(0, a, std::min(b, n_), g);
    return g;
}

size_t TrendSummary::OutsideOfBlock(int level, size_t j, const StatsLimits& lim) const {
    if (level == 0) {
        const TrendPoint p = rows_->At(j);
        return p.hasValue && lim.Outside(p.v) ? 1 : 0;
    }
    const Agg& a = levels_[size_t(level)][j].agg;
    if (a.count == 0) return 0;
    // A block wholly inside or wholly outside the limits is answered from its min and max; only a
    // block that straddles a limit descends to its children, down to single rows.
    const bool allInside = !(lim.hasLower && a.min < lim.lower) && !(lim.hasUpper && a.max > lim.upper);
    if (allInside) return 0;
    const bool allOutside = (lim.hasLower && a.max < lim.lower) || (lim.hasUpper && a.min > lim.upper);
    if (allOutside) return a.count;
    size_t n = 0;
    // ItemsAt bounds the partial last block of the level below.
    const size_t end = std::min(ItemsAt(level - 1), (j + 1) * kFan);
    for (size_t i = j * kFan; i < end; ++i) n += OutsideOfBlock(level - 1, i, lim);
    return n;
}

size_t TrendSummary::Outside(int level, size_t a, size_t b, const StatsLimits& lim) const {
    if (a >= b) return 0;
    size_t n = 0;
    const size_t a2 = (a + kFan - 1) / kFan, b2 = b / kFan;
    if (level == kLevels || a2 >= b2) {
        for (size_t i = a; i < b; ++i) n += OutsideOfBlock(level, i, lim);
        return n;
    }
    for (size_t i = a; i < a2 * kFan; ++i) n += OutsideOfBlock(level, i, lim);
    n += Outside(level + 1, a2, b2, lim);
    for (size_t i = b2 * kFan; i < b; ++i) n += OutsideOfBlock(level, i, lim);
    return n;
}

size_t TrendSummary::CountOutside(size_t a, size_t b, const StatsLimits& limits) const {
    // With no limit set, nothing is outside.
    if (!limits.Any()) return 0;
    return Outside(0, a, std::min(b, n_), limits);
}

size_t TrendSummary::RunOf(size_t row) const {
    // runs_ is sorted by first row, so this finds the last run that starts at or before row.
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), row,
                                     [](size_t r, const Run& run) { return r < run.first; });
    return it == runs_.begin() ? 0 : size_t(it - runs_.begin()) - 1;
}

template <class Visit>
void TrendSummary::ForEachRun(size_t a, size_t b, Visit&& visit) const {
    // Starts at the run holding a and stops at the first run that starts at or after b.
    for (size_t r = RunOf(a); r < runs_.size() && runs_[r].first < b; ++r) {
        const size_t ra = std::max(a, runs_[r].first);
        const size_t rb = r + 1 < runs_.size() ? std::min(b, runs_[r + 1].first) : b;
        if (ra < rb) visit(r, ra, rb);
    }
}

bool TrendSummary::GapBetween(size_t a, size_t b) const {
    // gaps_ is pushed in row order, so it is sorted; this finds the first gap row after a.
    const auto it = std::upper_bound(gaps_.begin(), gaps_.end(), a);
    return it != gaps_.end() && *it <= b;
}

size_t TrendSummary::BlockBound(LocalMs t) const {
    const auto& l1 = levels_[1];
    const auto it = std::partition_point(l1.begin(), l1.end(), [t](const Block& b) { return b.tLast < t; });
    // The result is a multiple of kFan, or n_.
    return std::min(n_, size_t(it - l1.begin()) * kFan);
}

std::vector<TrendSummary::Column> TrendSummary::Envelope(LocalMs from, LocalMs to, int columns) const {
    std::vector<Column> out;
    if (n_ == 0 || columns <= 0 || to <= from) return out;
    // w is the width of one column in ms.
    const double w = double(to - from) / double(columns);
    // A column that covers many rows takes its bounds at whole level-1 blocks: a row moves at
    // most kFan - 1 rows into the neighbouring column (less than a pixel there), and the
    // column is answered from blocks alone. A column of few rows takes its exact rows.
    constexpr size_t kDense = 2 * kFan;
    // The last column of each group drawn so far (index into out), for joining.
    std::vector<long> lastOf;
    size_t a = LowerBound(from);
    for (int c = 0; c < columns && a < n_; ++c) {
        // The last column ends exactly at to, free of rounding drift.
        const LocalMs end = c + 1 == columns ? to : from + LocalMs(std::llround(w * double(c + 1)));
        size_t b;
        if (c + 1 == columns && to > maxT_) {
            b = n_;  // the last reading belongs to the last column
        } else {
            const size_t snapped = BlockBound(end);
            // The snapped bound is used only when it leaves at least kDense rows after a;
            // otherwise the exact bound is taken, never below a.
            b = snapped >= a + kDense ? snapped : std::max(a, LowerBound(end));
        }
        // An empty column adds no entry, so x values can skip numbers.
        if (b == a) continue;
        const bool dense = b - a >= kDense;
        // Each run of one group within the column.
        ForEachRun(a, b, [&](size_t r, size_t ra, size_t rb) {
            const int g = runs_[r].group;
            // Rows without a group are not drawn.
            if (g < 0) return;
            const Agg agg = Summarise(ra, rb);
            Column col;
            col.x = c;
            col.group = g;
            col.count = agg.count;
            col.overloads = agg.overloads;
            col.min = agg.min;
            col.max = agg.max;
            col.firstRow = ra;
            col.lastRow = rb - 1;
            // Both the column and this run's part of it must be dense.
            if (dense && rb - ra >= kDense) {
                // Joined at the middle of the envelope: the line stays within the readings.
                col.first = col.last = (agg.min + agg.max) / 2;
            } else {
                const TrendPoint pf = rows_->At(ra), pl = rows_->At(rb - 1);
                // An overload at either end falls back to the aggregate's min or max.
                col.first = pf.hasValue ? pf.v : agg.min;
                col.last = pl.hasValue ? pl.v : agg.max;
            }
            // lastOf grows to cover each new group id, with -1 for a group that has no column yet.
            if (size_t(g) >= lastOf.size()) lastOf.resize(size_t(g) + 1, -1);
            const long prev = lastOf[size_t(g)];
            if (prev >= 0) {
                const Column& p = out[size_t(prev)];
                // Joined only when both columns have readings, they lie in the same run (no other
                // group between) and no gap begins between them.
                col.joined = p.count > 0 && agg.count > 0 && RunOf(p.lastRow) == r && !GapBetween(p.lastRow, ra);
            }
            lastOf[size_t(g)] = long(out.size());
            out.push_back(col);
        });
        a = b;
    }
    return out;
}

GroupedStats TrendSummary::Stats(size_t a, size_t b, const StatsLimits& limits) const {
    GroupedStats s(limits);
    b = std::min(b, n_);
    if (a >= b) return s;
    // Per group: the runs' aggregates merged, then handed over as one running statistic.
    ForEachRun(a, b, [&](size_t r, size_t ra, size_t rb) {
        const int g = runs_[r].group;
        if (g < 0) return;
        const Agg agg = Summarise(ra, rb);
        const size_t outside = CountOutside(ra, rb, limits);
        s.AddSummary(rows_->GroupUnit(g), rows_->GroupDcAc(g), agg.count, agg.overloads, outside, agg.min, agg.max,
                     agg.mean, agg.m2, rows_->TimeAt(ra), rows_->TimeAt(rb - 1));
    });
    return s;
}

GroupedStats TrendSummary::StatsOfSpan(LocalMs from, LocalMs to, const StatsLimits& limits) const {
    const size_t a = LowerBound(from);
    // to is inclusive: LowerBound(to + 1) is the first row after it, and a to at or beyond the
    // last time takes every row.
    const size_t b = to >= maxT_ ? n_ : LowerBound(to + 1);
    return Stats(a, b, limits);
}

bool TrendSummary::GroupRange(int group, size_t a, size_t b, double& lo, double& hi) const {
    bool any = false;
    b = std::min(b, n_);
    if (a >= b) return false;
    // lo and hi are left untouched when the result is false.
    ForEachRun(a, b, [&](size_t r, size_t ra, size_t rb) {
        if (runs_[r].group != group) return;
        const Agg agg = Summarise(ra, rb);
        if (!agg.count) return;
        lo = any ? std::min(lo, agg.min) : agg.min;
        hi = any ? std::max(hi, agg.max) : agg.max;
        any = true;
    });
    return any;
}

std::vector<int> TrendSummary::Groups() const {
    std::vector<int> ids;
    for (const Run& r : runs_)
        if (r.group >= 0 && std::find(ids.begin(), ids.end(), r.group) == ids.end()) ids.push_back(r.group);
    return ids;
}

size_t TrendSummary::BytesAllocated() const {
    // Capacities rather than sizes, so reserved slack is counted; the rows themselves are not.
    size_t n = runs_.capacity() * sizeof(Run) + gaps_.capacity() * sizeof(size_t);
    for (const auto& l : levels_) n += l.capacity() * sizeof(Block);
    return n;
}

GroupedStats StatsOfRows(const TrendRows& rows, const StatsLimits& limits) {
    // Each group's readings gathered under its id (no texts per row), in the order the groups
    // first appear, then handed over once each.
    std::vector<std::pair<int, RunningStats>> groups;
    // last caches the index of the previous row's group, so a repeated group needs no search.
    size_t last = 0;
    for (size_t i = 0, n = rows.Size(); i < n; ++i) {
        const TrendPoint p = rows.At(i);
        if (p.group < 0) continue;
        // A new group is appended in the order of its first row.
        if (last >= groups.size() || groups[last].first != p.group) {
            last = 0;
            while (last < groups.size() && groups[last].first != p.group) ++last;
            if (last == groups.size()) groups.emplace_back(p.group, RunningStats());
        }
        RunningStats& g = groups[last].second;
        if (p.hasValue)
            g.Add(p.t, p.v, limits);
        else
            g.AddOverload(p.t);
    }
    GroupedStats s(limits);
    // Each group's statistics are handed over once, with its unit and coupling texts looked up
    // only then.
    for (const auto& [group, stats] : groups) s.AddStats(rows.GroupUnit(group), rows.GroupDcAc(group), stats);
    return s;
}
