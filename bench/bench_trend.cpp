// Timings of the trend at scale (a plain timed tool; each repaint the median of 5):
//   1. the summary built over a 10 000 000-row record table: cost per row, bytes per row
//   2. live appends: one row into the table and into the summary at a time (cost per row)
//   3. a repaint of a 1920 x 1080 picture at 10 M rows at several zooms, and at 1 000 rows
//   4. the baseline: a Qt Charts line series holding every point, drawn into the same picture
// Usage: bench_trend [ROWS] [BASELINE_ROWS] [SAVE.db]   (defaults 10000000 and 1000000;
//        SAVE.db: the filled table is also saved there, for looking at it in the window)
// Times are the thread's CPU time (the wall clock on a loaded machine is reported beside).
#include <QApplication>
#include <QChart>
#include <QGraphicsScene>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QDateTimeAxis>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gui/trendpainter.h"
#include "chart/trendsource.h"
#include "chart/trendsummary.h"
#include "records/datafiles.h"
#include "records/recordtable.h"

namespace {
// The thread's CPU time: on a machine shared with other builds the wall clock measures the
// neighbours as much as the trend.
struct Clock {
    using time_point = double;
    static double now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
};
double Since(double t0) { return Clock::now() - t0; }

long RssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// A table of n readings, 0.4 s apart, a slow wave with noise and one spike, in volts.
void Fill(RecordTable& t, size_t n) {
    const double start = 46000.0;  // a date in 2025
    RecordRow row;
    row.DcAc = "DC";
    row.Unit = " V";
    row.Auto = "AUTO";
    char text[32];
    for (size_t i = 0; i < n; ++i) {
        const double v = 1.5 + 0.5 * std::sin(double(i) * 1e-5) + 0.01 * double((i * 7919) % 13) + (i == n / 3 ? 2.0 : 0.0);
        std::snprintf(text, sizeof text, "%.3f", v);
        row.No = int32_t(i + 1);
        row.Time = start + double(i) * 0.4 / 86400.0;
        row.Value = text;
        row.Nval = float(v * 1000);
        t.Append(row);
    }
}

double MedianRepaintMs(const TrendSummary& s, const TrendRows& rows, const TrendView& v, QImage& image) {
    std::vector<double> ms;
    for (int k = 0; k < 5; ++k) {
        const auto t0 = Clock::now();
        QPainter p(&image);
        PaintTrend(p, image.rect(), s, rows, v);
        p.end();
        ms.push_back(Since(t0) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    return ms[2];
}

std::string OpenScratchTable(RecordTable& t, const char* name) {
    const std::string path = std::string("/tmp/") + name + "-" + std::to_string(getpid()) + ".db";
    WriteEmptyRecordTable(path);
    t.Open(path);
    return path;
}
}  // namespace

int main(int argc, char** argv) {
    const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const size_t baselineRows = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QImage image(1920, 1080, QImage::Format_RGB32);

    // 1. The summary over a full table.
    RecordTable table;
    const std::string path = OpenScratchTable(table, "bench-trend");
    auto t0 = Clock::now();
    Fill(table, rows);
    const double fillS = Since(t0);
    const long rssBefore = RssKb();
    TableTrendRows source(table);
    TrendSummary summary(&source);
    t0 = Clock::now();
    summary.Update();
    const double buildS = Since(t0);
    const long rssAfter = RssKb();
    if (argc > 3) {
        const SaveOutcome saved = SaveTable(table, argv[3]);
        (void)saved;
        std::printf("table saved to %s\n", argv[3]);
    }
    std::printf("table of %zu rows filled in %.1f s (%.1f bytes/row held by the table)\n", rows, fillS,
                double(table.BytesAllocated()) / double(rows));
    std::printf("summary built over them: %.2f s = %.3f us/row; summary %.2f bytes/row (RSS grew %.2f bytes/row)\n",
                buildS, buildS * 1e6 / double(rows), double(summary.BytesAllocated()) / double(rows),
                double(rssAfter - rssBefore) * 1024.0 / double(rows));

    // 2. Live appends, one at a time: the table append with and without the summary's update
    //    after each row (the difference is the summary's cost).
    {
        const size_t n = 200'000;
        RecordRow row;
        row.DcAc = "DC";
        row.Unit = "mV";
        row.Value = "12.34";
        double tm = table.RowDateTime(table.RowCount() - 1);
        double with = 0, without = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const auto t1 = Clock::now();
            for (size_t i = 0; i < n; ++i) {
                row.Time = (tm += 0.4 / 86400.0);
                row.No = int32_t(table.RowCount() + 1);
                table.Append(row);
                if (pass == 0) summary.Update();
            }
            (pass == 0 ? with : without) = Since(t1);
            summary.Update();
        }
        std::printf("live append of %zu rows one by one: table alone %.3f us/row, table and summary %.3f us/row: "
                    "summary %.3f us/row\n",
                    n, without * 1e6 / double(n), with * 1e6 / double(n), (with - without) * 1e6 / double(n));
    }

    // 3. Repaints at several zooms.
    std::printf("\n| rows | view | repaint ms (median of 5, 1920x1080) |\n|---|---|---|\n");
    const TrendView whole = WholeRunView(summary);
    const LocalMs mid = summary.FirstTime() + (summary.LastTime() - summary.FirstTime()) / 3;
    struct Zoom {
        const char* name;
        LocalMs span;
    };
    const LocalMs full = whole.to - whole.from;
    const Zoom zooms[] = {{"whole run", full},
                          {"a tenth", full / 10},
                          {"a thousandth", full / 1000},
                          {"10 minutes (1 500 rows)", 600'000},
                          {"1 minute (150 rows)", 60'000}};
    for (const Zoom& z : zooms) {
        TrendView v = whole;
        if (z.span != full) {
            v.from = mid - z.span / 2;
            v.to = mid + z.span / 2;
        }
        std::printf("| %zu | %s | %.2f |\n", summary.Rows(), z.name, MedianRepaintMs(summary, source, v, image));
    }
    {
        TrendView v = whole;
        v.hasSelection = true;
        v.selFrom = whole.from + full / 4;
        v.selTo = whole.from + full / 2;
        const auto t3 = Clock::now();
        const GroupedStats st = summary.StatsOfSpan(v.selFrom, v.selTo, StatsLimits{true, true, 1.2, 1.8});
        std::printf("| %zu | statistics of a quarter of the run, with limits | %.2f |\n", summary.Rows(),
                    Since(t3) * 1000);
        (void)st;
    }
    {
        RecordTable small;
        const std::string p2 = OpenScratchTable(small, "bench-trend-small");
        Fill(small, 1000);
        TableTrendRows src(small);
        TrendSummary s(&src);
        s.Update();
        std::printf("| 1000 | whole run | %.2f |\n", MedianRepaintMs(s, src, WholeRunView(s), image));
        small.Close();
        ::unlink(p2.c_str());
    }

    // 4. Baseline: Qt Charts, a line series holding every point.
    for (size_t n : {size_t(1000), baselineRows}) {
        if (n == 0) continue;
        const long rss0 = RssKb();
        auto t4 = Clock::now();
        QList<QPointF> points;
        points.reserve(qsizetype(n));
        for (size_t i = 0; i < n; ++i) {
            const TrendPoint p = source.At(i);
            points.append(QPointF(double(p.t), p.v));
        }
        auto* series = new QLineSeries;
        series->replace(points);
        QChart chart;
        chart.addSeries(series);
        chart.createDefaultAxes();
        chart.legend()->hide();
        chart.setAnimationOptions(QChart::NoAnimation);
        QGraphicsScene scene;
        scene.addItem(&chart);
        chart.resize(1920, 1080);
        const double loadS = Since(t4);
        std::vector<double> ms;
        for (int k = 0; k < 3; ++k) {
            chart.update();
            const auto t5 = Clock::now();
            QPainter p(&image);
            scene.render(&p);
            p.end();
            ms.push_back(Since(t5) * 1000);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("| %zu | Qt Charts QLineSeries, every point, whole run | %.2f (load %.2f s, RSS +%.1f bytes/point) |\n",
                    n, ms[1], loadS, double(RssKb() - rss0) * 1024.0 / double(n));
        scene.removeItem(&chart);
    }
    table.Close();
    ::unlink(path.c_str());
    return 0;
}
