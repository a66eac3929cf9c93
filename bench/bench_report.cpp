// The printed report against a bare page writer (a plain timed tool): for each row count the
// report of that many readings is written as `ms42k report` writes it (WriteReportPdf), and a
// bare QPdfWriter draws the same texts at the same places on the same pages: title, captions,
// the six fields of every row in their fonts, the footer text. It prints the wall and CPU time
// and the file size of both, and the report's ratios to the bare writer.
//
// Usage: bench_report [--rows N[,N...]] [--repeat K] [--keep] [FOLDER]
//   --rows    row counts, default 10000,100000
//   --repeat  runs of each writer per row count, the fastest counted (default 1)
//   --keep    keep the PDF files of the last row count (their names are printed)
//   FOLDER    where the PDF files go (default /tmp); they are removed after
// Smoke run: bench_report --rows 100
#include <sys/stat.h>
#include <unistd.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "gui/program.h"
#include "gui/report.h"

namespace {
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

template <class F>
Timing Time(F f) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(), CpuSeconds() - c0};
}

long long FileSize(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// A recorded session: every unit symbol, AC/DC and AUTO both ways, values of varying width.
ReportRows Session(size_t n) {
    static const char* const units[] = {" V", "mV", "+*", "k*", "M*", ")", "&", "mA", "nF", "kHz"};
    static const char* const modes[] = {"DC", "AC"};
    ReportRows rows(n);
    char text[32];
    for (size_t i = 0; i < n; ++i) {
        ReportRow& row = rows[i];
        row[0] = std::to_string(i + 1);
        std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu", (i / 3600) % 24, (i / 60) % 60, i % 60);
        row[1] = text;
        row[2] = modes[i % 2];
        std::snprintf(text, sizeof text, "%s%zu.%03zu", i % 7 ? "" : "-", i % 400, (i * 37) % 1000);
        row[3] = text;
        row[4] = units[i % 10];
        row[5] = i % 3 ? "AUTO" : "";
    }
    return rows;
}

// The same texts as the report, drawn the plain way: one setFont and one drawText per text.
int WriteBare(const std::string& path, const ReportRows& rows) {
    QPdfWriter writer(QString::fromLocal8Bit(path.c_str()));
    writer.setCreator(QStringLiteral("ms42k"));
    writer.setTitle(QString::fromLatin1(kReportTitle));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                     QPageLayout::Millimeter));
    const ReportLayout layout = ReportLayoutFor(writer.pageLayout());
    const int pages = PageCount(rows.size(), layout);
    if (pages == 0) return 0;
    QPainter p(&writer);
    const double dpmm = writer.logicalDpiX() / kMmPerInch;
    const QRectF paint = writer.pageLayout().paintRect(QPageLayout::Millimeter);
    p.translate(-paint.left() * dpmm, -paint.top() * dpmm);
    const QFont report = ReportFont(ReportFontKind::Report);
    const QFont arial = ReportFont(ReportFontKind::Arial);
    const double ascent = std::max(QFontMetricsF(report, &writer).ascent(), QFontMetricsF(arial, &writer).ascent());
    const BandTops tops = BandTopsOf(layout);
    const auto& cols = ReportColumns();
    auto at = [&](double xMm, double yMm) { return QPointF(xMm * dpmm, yMm * dpmm + ascent); };
    auto fontOf = [&](ReportFontKind k) { return k == ReportFontKind::Arial ? arial : report; };
    const QString title = QString::fromLatin1(kReportTitle);
    const double titleLeft =
        layout.marginLeft + (layout.BandWidth() - QFontMetricsF(report, &writer).horizontalAdvance(title) / dpmm) / 2;
    p.setPen(Qt::black);
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        p.setFont(report);
        p.drawText(at(titleLeft, tops.pageHeader + kTitleTop), title);
        for (const ReportColumn& c : cols) {
            p.setFont(fontOf(c.captionFont));
            p.drawText(at(layout.marginLeft + c.captionLeft, tops.columnHeader + kCaptionTop),
                       QString::fromLatin1(c.caption));
        }
        const PageRows range = RowsOnPage(page, rows.size(), layout);
        for (size_t i = 0; i < range.count; ++i) {
            const double top = DetailTop(int(i), layout) + kFieldTop;
            for (int c = 0; c < kReportColumns; ++c) {
                p.setFont(fontOf(cols[size_t(c)].fieldFont));
                p.drawText(at(layout.marginLeft + cols[size_t(c)].fieldLeft, top),
                           ReportFieldText(c, rows[range.first + i][size_t(c)]));
            }
        }
        p.setFont(report);
        p.drawText(at(layout.marginLeft + kFootLeft, tops.pageFooter + kFootTop), QString::fromLatin1(kReportFoot));
    }
    return pages;
}

std::vector<size_t> ParseCounts(const char* text) {
    std::vector<size_t> counts;
    for (const char* s = text; *s;) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(s, &end, 10);
        if (end == s || n == 0) return {};
        counts.push_back(size_t(n));
        s = *end == ',' ? end + 1 : end;
        if (*end && *end != ',') return {};
    }
    return counts;
}
}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<size_t> counts = {10000, 100000};
    int repeat = 1;
    bool keep = false;
    std::string folder = "/tmp";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            counts = ParseCounts(argv[++i]);
            if (counts.empty()) {
                std::fprintf(stderr, "bench_report: --rows wants row counts such as 10000,100000\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: bench_report [--rows N[,N...]] [--repeat K] [--keep] [FOLDER]\n");
            return 2;
        } else {
            folder = argv[i];
        }
    }
    const auto app = GuiSubcommandApplication();
    const std::string base = folder + "/bench_report_" + std::to_string(getpid());
    const std::string reportPdf = base + "_report.pdf";
    const std::string barePdf = base + "_bare.pdf";

    std::printf("%8s %6s | %-18s %11s | %-18s %11s | %-13s %6s\n", "rows", "pages", "report s (cpu s)", "bytes",
                "bare writer s (cpu)", "bytes", "time x (cpu x)", "size x");
    for (const size_t n : counts) {
        const ReportRows rows = Session(n);
        Timing report{1e300, 1e300};
        Timing bare{1e300, 1e300};
        int pages = 0;
        int barePages = 0;
        for (int r = 0; r < repeat; ++r) {
            // Alternated, so that a busy moment of the machine falls on both alike.
            const Timing b = Time([&] { barePages = WriteBare(barePdf, rows); });
            const Timing t = Time([&] {
                try {
                    pages = WriteReportPdf(QString::fromLocal8Bit(reportPdf.c_str()), rows);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "bench_report: %s\n", e.what());
                    std::exit(1);
                }
            });
            bare = {std::min(bare.wall, b.wall), std::min(bare.cpu, b.cpu)};
            report = {std::min(report.wall, t.wall), std::min(report.cpu, t.cpu)};
        }
        const long long reportBytes = FileSize(reportPdf);
        const long long bareBytes = FileSize(barePdf);
        if (pages != barePages || reportBytes <= 0 || bareBytes <= 0) {
            std::fprintf(stderr, "bench_report: %zu rows: report %d pages (%lld bytes), bare writer %d (%lld bytes)\n",
                         n, pages, reportBytes, barePages, bareBytes);
            return 1;
        }
        std::printf("%8zu %6d | %7.3f (%7.3f) %11lld | %7.3f (%7.3f) %11lld | %5.2f (%5.2f) %6.2f\n", n, pages,
                    report.wall, report.cpu, reportBytes, bare.wall, bare.cpu, bareBytes, report.wall / bare.wall,
                    report.cpu / bare.cpu, double(reportBytes) / double(bareBytes));
    }
    if (keep) {
        std::printf("kept: %s %s\n", reportPdf.c_str(), barePdf.c_str());
    } else {
        std::remove(reportPdf.c_str());
        std::remove(barePdf.c_str());
    }
    return 0;
}
