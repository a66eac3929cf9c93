// ms42k stats and ms42k chart as a user runs them: the statistics of a logger CSV, a table and
// standard input in each format; one spike among a million readings visible in the chart's
// picture, in the pixel column of its time.
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "chart/stats.h"
#include "records/recordtable.h"
#include "records/datafiles.h"

namespace {
// The path to the built ms42k program, so that every case runs the real executable as a separate
// process rather than calling its code in-process.
const QString kProgram = QStringLiteral(MS42K_BINARY_DIR "/ms42k");

// A status of -1 with empty output means the run did not finish in time and was killed.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs ms42k with the given arguments and waits up to 120 s for it to finish. Input is written
// only when it is not empty.
ProgramRun Ms42k(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(kProgram, args);
    if (!input.isEmpty()) p.write(input);
    // The write channel is closed in every case, so a program that reads standard input sees its
    // end instead of waiting for more.
    p.closeWriteChannel();
    ProgramRun r;
    // On timeout the process is killed and reaped, and the run is returned with status -1 and
    // empty output.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// The CSV holds three volt readings, one overload ("0.L", with no si_value) and one 12 uA reading
// whose SI value is 1.2e-05 A. This gives two groups, V DC and A DC.
const char* kCsv =
    "datetime,no,value,unit,dc_ac,auto,si_value,si_unit\r\n"
    "2026-12-10T14:05:48.000+01:00,1,0.500,V,DC,AUTO,0.500,V\r\n"
    "2026-12-10T14:05:48.500+01:00,2,1.000,V,DC,AUTO,1.000,V\r\n"
    "2026-12-10T14:05:49.000+01:00,3,0.L,V,DC,AUTO,,V\r\n"
    "2026-12-10T14:05:49.500+01:00,4,1.500,V,DC,AUTO,1.500,V\r\n"
    "2026-12-10T14:05:50.000+01:00,5,12.0,uA,DC,,0.000012,A\r\n";

struct StatsCase {
    const char* name;
    QStringList args;
    std::string expected;  // the whole standard output
};

TEST(TrendCommands, StatsFormats) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kCsv);
    }
    // 0.5, 1 and 1.5 V and an overload: mean 1, sample deviation 0.5 (exact in binary).
    const std::string vFields = "V,DC,3,0.5,1.5,1,0.5,1,"
                                "2026-12-10T14:05:48.000,2026-12-10T14:05:49.500";
    // The ampere group has a single reading, so min, max and mean are equal and the deviation
    // field is empty (null in JSON).
    const std::string aFields = "A,DC,1,1.2e-05,1.2e-05,1.2e-05,,0,2026-12-10T14:05:50.000,2026-12-10T14:05:50.000";
    // With limits 0.75 to 1.25, 0.5 and 1.5 V fall outside, so 2 of 3 counted readings are
    // outside: 66.66666666666667 %. The overload is not counted. The 1.2e-05 A reading is below
    // 0.75, so 1 of 1 is outside: 100 %.
    const StatsCase cases[] = {
        {"csv", {QStringLiteral("stats"), csv, QStringLiteral("--format=csv")},
         "si_unit,dc_ac,count,min,max,mean,stdev,overloads,first,last\r\n" + vFields + "\r\n" + aFields + "\r\n"},
        {"csv with limits", {QStringLiteral("stats"), csv, QStringLiteral("--format"), QStringLiteral("csv"),
                             QStringLiteral("--min"), QStringLiteral("0.75"), QStringLiteral("--max"), QStringLiteral("1.25")},
         "si_unit,dc_ac,count,min,max,mean,stdev,overloads,first,last,outside,outside_percent\r\n" + vFields +
             ",2,66.66666666666667\r\n" + aFields + ",1,100\r\n"},
        {"json, from standard input", {QStringLiteral("stats"), QStringLiteral("-"), QStringLiteral("--format=json")},
         "[\n  {\"si_unit\": \"V\", \"dc_ac\": \"DC\", \"count\": 3, \"min\": 0.5, \"max\": 1.5, "
         "\"mean\": 1, \"stdev\": 0.5, \"overloads\": 1, "
         "\"first\": \"2026-12-10T14:05:48.000\", \"last\": \"2026-12-10T14:05:49.500\"},\n"
         "  {\"si_unit\": \"A\", \"dc_ac\": \"DC\", \"count\": 1, \"min\": 1.2e-05, \"max\": 1.2e-05, "
         "\"mean\": 1.2e-05, \"stdev\": null, \"overloads\": 0, \"first\": \"2026-12-10T14:05:50.000\", "
         "\"last\": \"2026-12-10T14:05:50.000\"}\n]\n"},
    };
    for (const StatsCase& c : cases) {
        // Only the case whose file argument is "-" gets the CSV on standard input; the others get
        // nothing written.
        const ProgramRun r = Ms42k(c.args, c.args.contains(QStringLiteral("-")) ? QByteArray(kCsv) : QByteArray());
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << c.name;
    }
    // Bad input gets a message naming the file and a failure status.
    struct Bad {
        const char* name;
        QStringList args;
        int status;
        const char* says;
    };
    // A file name inside the existing temporary folder that is never created.
    const QString missing = dir.filePath(QStringLiteral("none.csv"));
    // Status 1 is for a file that cannot be read; status 2 is for bad arguments. Each expected
    // text must appear somewhere in standard error.
    const Bad bad[] = {
        {"missing file", {QStringLiteral("stats"), missing}, 1, "none.csv"},
        {"--format xml", {QStringLiteral("stats"), csv, QStringLiteral("--format=xml")}, 2, "--format"},
        {"--min not a number", {QStringLiteral("stats"), csv, QStringLiteral("--min=low")}, 2, "'low' is not a number"},
        {"chart without --out", {QStringLiteral("chart"), csv}, 2, "--out"},
        {"chart --from not a time", {QStringLiteral("chart"), csv, QStringLiteral("--out"), dir.filePath(QStringLiteral("x.png")),
                                     QStringLiteral("--from=soon")}, 2, "'soon' is not a date and time"},
    };
    for (const Bad& b : bad) {
        const ProgramRun r = Ms42k(b.args);
        EXPECT_EQ(r.status, b.status) << b.name << ": " << r.err;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << b.name << ": " << r.err;
    }
}

TEST(TrendCommands, TableWithTimesOfDayIsDatedFromTheFileAndSaysSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("t.db")).toStdString();
    WriteEmptyRecordTable(path);
    {
        RecordTable t;
        t.Open(path);
        // 23:59:59 then 00:00:01: the second reading is on the next day.
        const double times[] = {EncodeTime(23, 59, 59), EncodeTime(0, 0, 1)};
        int no = 1;
        for (double tm : times) {
            RecordRow row;
            row.No = no++;
            row.Time = tm;
            row.DcAc = "DC";
            row.Value = "1.000";
            row.Unit = " V";
            t.Append(row);
        }
        // The statistics are read from this saved copy, and its modification date is what the
        // expected dates below are built from.
        SaveTable(t, path + ".saved.db");
    }
    const std::string saved = path + ".saved.db";
    const ProgramRun r = Ms42k({QStringLiteral("stats"), QString::fromStdString(saved), QStringLiteral("--format=csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dates are taken from the file's date"), std::string::npos) << r.err;
    // The file's date is the day of its last reading; the first was the day before.
    const QDate today = QFileInfo(QString::fromStdString(saved)).lastModified().date();
    const std::string first = today.addDays(-1).toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "T23:59:59.000";
    const std::string last = today.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "T00:00:01.000";
    EXPECT_NE(r.out.find(first + "," + last), std::string::npos) << r.out;
}

TEST(TrendCommands, OneSpikeAmongAMillionIsInTheChart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString csv = dir.filePath(QStringLiteral("million.csv"));
    const int n = 1'000'000, spike = 654'321;
    {
        std::FILE* f = std::fopen(csv.toLocal8Bit().constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("datetime,no,value,unit,dc_ac,auto,si_value,si_unit\r\n", f);
        // Readings are 100 ms apart from t0. Values cycle through 0 to 0.006 V, except one 5 V
        // spike.
        const LocalMs t0 = 1'780'000'000'000;
        for (int i = 0; i < n; ++i) {
            const double v = i == spike ? 5.0 : 0.001 * (i % 7);
            std::fprintf(f, "%s,%d,%g,V,DC,AUTO,%g,V\r\n", FormatLocalMs(t0 + LocalMs(i) * 100).c_str(), i + 1, v, v);
        }
        std::fclose(f);
    }
    const QString png = dir.filePath(QStringLiteral("million.png"));
    const ProgramRun r = Ms42k({QStringLiteral("chart"), csv, QStringLiteral("--out"), png, QStringLiteral("--width=1000"),
                         QStringLiteral("--height=300")});
    ASSERT_EQ(r.status, 0) << r.err;
    QImage image(png);
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.width(), 1000);
    // The series' blue in the upper half of the picture: only at the spike's column (and the
    // line that climbs to it from the column before).
    auto blue = [](QRgb c) { return qRed(c) < 60 && qGreen(c) > 60 && qGreen(c) < 120 && qBlue(c) > 160; };
    std::vector<int> high;
    // Only the first blue pixel of each column between row 40 and mid-height is recorded, so each
    // column appears in the list at most once.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 40; y < image.height() / 2; ++y)
            if (blue(image.pixel(x, y))) {
                high.push_back(x);
                break;
            }
    // The spike's column: the plot starts 70 px in and ends 12 px before the edge; the view
    // is the whole run with 1 % either side.
    const double span = double(n - 1) * 100;
    const double from = -span / 100, to = span + span / 100 + 1;
    const int expected = 70 + int((double(spike) * 100 - from) / (to - from) * (1000 - 70 - 12));
    ASSERT_FALSE(high.empty()) << "the spike is not drawn";
    // A tolerance of one pixel allows for rounding in the painter's mapping from time to x.
    for (int x : high) EXPECT_LE(std::abs(x - expected), 1) << "blue high up at x = " << x << ", spike at " << expected;
}

}  // namespace
