// ms42k log as a person runs it: a child process of the built program, driven by the simulated
// cable (--simulate), by a file of frames (--frames) or by the fake hidraw cables of
// tests/fixture through the real HID backend, with signals, kills, a pipe into head, a removed
// folder, a full file system and two loggers side by side.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "link/simmeter.h"
#include "meter/meterframe.h"
#include "logger_test_support.h"
#include "records/recordtable.h"

namespace {
using namespace logger_test;

// ---------------------------------------------------------------- streaming

struct StreamCase {
    // Label shown by SCOPED_TRACE, so a failure names the output kind it happened in.
    const char* name;
    QString out;  // empty: standard output
    QChar separator;
    // Index of the "No" field in a row: 0 in the text layout, 1 in CSV, where the datetime comes
    // first.
    int noColumn;
    // The exact first line the output must start with, compared to Output::header.
    const char* header;
};

// For each output kind, waits until rows show up while the logger still runs, stops it with
// SIGTERM, then checks the header, a complete last line, the row count against the logger's own
// report and numbering from 1.
TEST_F(LoggerRun, RowsAreThereWhileTheRunGoesOnAndAllOfThemWhenItEnds) {
    const StreamCase cases[] = {
        {"csv file", QStringLiteral("s.csv"), QLatin1Char(','), 1,
         "datetime,no,value,unit,dc_ac,auto,si_value,si_unit"},
        {"text file", QStringLiteral("s.txt"), QLatin1Char('\t'), 0, "No\tTime\tDC/AC\tValue\tUnit\tAUTO"},
        {"standard output", QString(), QLatin1Char('\t'), 0, "No\tTime\tDC/AC\tValue\tUnit\tAUTO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(dir_.path(), Tmp());
        QStringList args{QStringLiteral("--simulate")};
        // The "--out=path" spelling is used here; with no --out the rows go to standard output.
        if (!c.out.isEmpty()) args << QStringLiteral("--out=") + Path(c.out);
        child.Start(args);
        // Rows seen so far. Standard output is counted by its CR LFs minus the header's, so a
        // header and two rows give 3 - 1 = 2; a file is re-read on each call, and ReadOutput
        // leaves out a line not yet finished.
        auto seen = [&] {
            if (c.out.isEmpty()) return int(child.Out().count("\r\n")) - 1;
            return int(ReadOutput(Path(c.out), c.separator).rows.size());
        };
        // WaitFor polls every 50 ms for up to a minute and also gives up when the child ends, so a
        // logger that exits early fails here rather than hanging.
        ASSERT_TRUE(child.WaitFor([&] { return seen() >= 3; })) << child.Err().toStdString();
        // Still running after three rows proves the rows are written during the run, not only at
        // exit.
        EXPECT_TRUE(child.Running()) << "rows are written while the logger runs";
        child.Signal(SIGTERM);
        ASSERT_EQ(child.Finish(), 0) << child.Err().toStdString();
        EXPECT_TRUE(child.Err().contains(QStringLiteral("stopped by SIGTERM"))) << child.Err().toStdString();

        Output o;
        // Standard output is captured in memory; writing it to a file lets ReadOutput parse it
        // under the same rules as the file outputs.
        if (c.out.isEmpty()) {
            const QString path = Path(QStringLiteral("stdout.txt"));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(child.Out());
            f.close();
            o = ReadOutput(path, c.separator);
        } else {
            o = ReadOutput(Path(c.out), c.separator);
        }
        EXPECT_EQ(o.header, QString::fromUtf8(c.header));
        EXPECT_TRUE(o.endsWithWholeLine);
        // The rows in the output must match the row count the logger printed on standard error.
        EXPECT_EQ(int(o.rows.size()), child.RowsReported());
        EXPECT_TRUE(Consecutive(Numbers(o, c.noColumn), 1));
    }
}

// The logger's standard output is piped into head -n 3; head must get its three lines promptly,
// and the logger must then end by itself with status 0 once the reader is gone.
TEST_F(LoggerRun, PipedIntoHeadItsLinesComeAtOnceAndTheRunEndsWithTheReader) {
    // ms42k log --simulate | head -n 3. Without a flush per row, head would wait for ever and
    // the logger would never see the pipe close.
    QProcess logger, head;
    logger.setWorkingDirectory(dir_.path());
    // Qt joins the logger's standard output to head's standard input; head is started first so the
    // pipe has its reader in place.
    logger.setStandardOutputProcess(&head);
    head.start(QStringLiteral("head"), {QStringLiteral("-n"), QStringLiteral("3")});
    logger.start(kProgram, {QStringLiteral("log"), QStringLiteral("--simulate")});
    // head ends only after three lines, so a timeout here means the rows were held back in a
    // buffer.
    ASSERT_TRUE(head.waitForFinished(60000)) << "head got no three lines";
    const bool ended = logger.waitForFinished(60000);
    // A logger still running is killed so it does not outlive the test, and only then is the
    // failure asserted.
    if (!ended) logger.kill();
    ASSERT_TRUE(ended) << "the logger did not end after head";
    EXPECT_EQ(logger.exitStatus(), QProcess::NormalExit);
    // Exit code 0 means the closed pipe counts as a normal end of the run, not an error.
    EXPECT_EQ(logger.exitCode(), 0) << logger.readAllStandardError().toStdString();
    const QList<QByteArray> lines = head.readAllStandardOutput().split('\n');
    // The lines end in CR LF, so splitting on LF leaves a CR at the end of each line; startsWith
    // below is unaffected by it.
    ASSERT_EQ(lines.size(), 4);  // three lines and the empty rest
    EXPECT_TRUE(lines[0].startsWith("No\tTime"));
    // Rows are numbered from 1, right after the header.
    EXPECT_TRUE(lines[1].startsWith("1\t"));
    EXPECT_TRUE(lines[2].startsWith("2\t"));
}

// ---------------------------------------------------------------- signals and kills

struct SignalCase {
    const char* name;
    int sig;
    QString out;
    // Text the logger must print on standard error to name the signal that stopped it.
    const char* said;
};

// Each stop signal ends the run with status 0 and every recorded row in the output, for CSV, text
// and the record table, including an upper-case .DB extension.
TEST_F(LoggerRun, StopSignalsEndTheRunWithEveryRowWritten) {
    const SignalCase cases[] = {
        {"SIGHUP, csv", SIGHUP, QStringLiteral("hup.csv"), "stopped by SIGHUP"},
        {"SIGINT, text", SIGINT, QStringLiteral("int.txt"), "stopped by Ctrl+C (SIGINT)"},
        {"SIGHUP, db", SIGHUP, QStringLiteral("hup.db"), "stopped by SIGHUP"},
        {"SIGTERM, db in upper case", SIGTERM, QStringLiteral("term.DB"), "stopped by SIGTERM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(dir_.path(), Tmp());
        child.Start({QStringLiteral("--simulate"), QStringLiteral("--out"), Path(c.out)});
        // Rows are being recorded when the signal comes (seen in the file, or, for db, after
        // a while: the table is written every 10 s and at the end).
        if (c.out.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) || c.out.endsWith(QStringLiteral(".txt")))
            ASSERT_TRUE(child.WaitFor([&] { return ReadOutput(Path(c.out), QLatin1Char(',')).rows.size() >= 2; }));
        else
            QThread::msleep(1500);
        // Signal sends the raw signal to the child's process id with kill(2).
        child.Signal(c.sig);
        ASSERT_EQ(child.Finish(), 0) << child.Err().toStdString();
        EXPECT_TRUE(child.Err().contains(QString::fromUtf8(c.said))) << child.Err().toStdString();
        const int reported = child.RowsReported();
        // A positive count makes sure the check below compares real rows, not two empty outputs.
        ASSERT_GT(reported, 0) << child.Err().toStdString();
        // Matched without regard to case, so "term.DB" is read back as a record table.
        if (c.out.endsWith(QStringLiteral(".db"), Qt::CaseInsensitive)) {
            RecordTable t;
            ASSERT_NO_THROW(t.Open(Path(c.out).toStdString()));
            // Every reported row was saved by the final write the stop signal triggers.
            EXPECT_EQ(int(t.RowCount()), reported);
        } else {
            const QChar sep = c.out.endsWith(QStringLiteral(".csv")) ? QLatin1Char(',') : QLatin1Char('\t');
            EXPECT_EQ(int(ReadOutput(Path(c.out), sep).rows.size()), reported);
        }
        // With no write failure, nothing may land in the temporary folder used for fallback files.
        EXPECT_TRUE(Fallbacks().isEmpty());
    }
}

// SIGKILL gives the logger no chance to finish, yet the rows already in a CSV or text file stay
// there, numbered from 1 with no gap.
TEST_F(LoggerRun, KillNineKeepsTheRowsSoFar) {
    struct Case {
        const char* name;
        QString out;
        QChar separator;
        int noColumn;
    } cases[] = {
        {"csv", QStringLiteral("k.csv"), QLatin1Char(','), 1},
        {"text", QStringLiteral("k.txt"), QLatin1Char('\t'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(dir_.path(), Tmp());
        child.Start({QStringLiteral("--simulate"), QStringLiteral("--out"), Path(c.out)});
        size_t before = 0;
        // The lambda stores the row count it last read, so `before` holds how many rows were in
        // the file just before the kill.
        ASSERT_TRUE(child.WaitFor([&] { return (before = ReadOutput(Path(c.out), c.separator).rows.size()) >= 4; }));
        child.Signal(SIGKILL);
        // Finish returns -1 for a child that died of a signal.
        EXPECT_EQ(child.Finish(), -1);
        const Output o = ReadOutput(Path(c.out), c.separator);
        // The file may have grown between that read and the kill, so only "not fewer" holds; a row
        // cut by the kill is left out by ReadOutput.
        EXPECT_GE(o.rows.size(), before);
        EXPECT_TRUE(Consecutive(Numbers(o, c.noColumn), 1));
    }
}

// With a .db output the table is rewritten every 10 s, so SIGKILL leaves the last rewrite intact
// and readable.
TEST_F(LoggerRun, KillNineOfADbRunLosesAtMostTheLastTenSeconds) {
    const QString out = Path(QStringLiteral("k.db"));
    Child child(dir_.path(), Tmp());
    child.Start({QStringLiteral("--simulate"), QStringLiteral("--out"), out});
    // The first rewrite comes 10 s after the start.
    ASSERT_TRUE(child.WaitFor([&] { return QFile::exists(out); })) << child.Err().toStdString();
    // The table file existing means at least one rewrite has finished before the kill.
    child.Signal(SIGKILL);
    EXPECT_EQ(child.Finish(), -1);
    RecordTable t;
    ASSERT_NO_THROW(t.Open(out.toStdString()));
    EXPECT_GT(t.RowCount(), 10u);
    // Each stored row's number equals its index plus one: no row lost or reordered inside the
    // saved table.
    for (size_t i = 0; i < t.RowCount(); ++i) ASSERT_EQ(t.CellText(i, ColNo), std::to_string(i + 1));
}

// ---------------------------------------------------------------- limits

TEST_F(LoggerRun, TimeAndLimitEndTheRunAndSaySo) {
    // The run must end on its own after --time seconds or --limit rows, with the reason printed,
    // in both "--opt value" and "--opt=value" spellings.
    struct Case {
        const char* name;
        QStringList args;
        const char* said;
        int rows;  // -1: some
    } cases[] = {
        {"--time", {QStringLiteral("--time"), QStringLiteral("1.5")}, "the --time of 1.5 s is over", -1},
        {"--time=", {QStringLiteral("--time=2")}, "the --time of 2 s is over", -1},
        {"--limit", {QStringLiteral("--limit"), QStringLiteral("5")}, "the record limit of 5 rows is reached", 5},
        {"--limit 0", {QStringLiteral("--limit=0")}, "the record limit of 0 rows is reached", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = Path(QStringLiteral("limit.csv"));
        Child child(dir_.path(), Tmp());
        child.Start(QStringList{QStringLiteral("--simulate"), QStringLiteral("--out"), out} + c.args);
        // No signal is sent: Finish waits its default 60 s, so a run that does not end by itself
        // fails here.
        ASSERT_EQ(child.Finish(), 0) << "the run ends by itself; " << child.Err().toStdString();
        EXPECT_TRUE(child.Err().contains(QString::fromUtf8(c.said))) << child.Err().toStdString();
        const Output o = ReadOutput(out, QLatin1Char(','));
        // The file and the reported count agree whatever the limit; with --limit=0 both must be 0.
        EXPECT_EQ(int(o.rows.size()), child.RowsReported());
        if (c.rows >= 0)
            EXPECT_EQ(int(o.rows.size()), c.rows);
        else
            EXPECT_GT(o.rows.size(), 0u);
    }
}

// ---------------------------------------------------------------- CSV columns

TEST_F(LoggerRun, CsvColumnsForEveryUnitPrefixAndOverload) {
    // One frame of every scene of the simulated meter, in its order.
    struct Expected {
        const char* unit;
        const char* siUnit;
        // Power of ten that turns the shown value into si_value, e.g. -3 for mV and 6 for MΩ.
        int exponent;
        // For the overloaded scene, the value field holds an "L" and si_value stays empty.
        bool overload;
    };
    // One entry per scene, in SimMeter::Scenes order; the assertion below keeps the two lists the
    // same length.
    const std::vector<Expected> expected = {
        {"V", "V", 0, false},    {"V", "V", 0, false},    {"V", "V", 0, false},   {"mV", "V", -3, false},
        {"mA", "A", -3, false},  {"A", "A", 0, false},    {"uA", "A", -6, false}, {"Hz", "Hz", 0, false},
        {"kHz", "Hz", 3, false}, {"Duty", "%", 0, false}, {"nF", "F", -9, false}, {"uF", "F", -6, false},
        {"Ω", "Ω", 0, false},    {"kΩ", "Ω", 3, false},   {"MΩ", "Ω", 6, false},  {"Ω♫", "Ω", 0, false},
        {"V▶|", "V", 0, false},  {"MΩ", "Ω", 6, true},
    };
    ASSERT_EQ(SimMeter::Scenes().size(), expected.size());
    // With one frame per scene, frame k of the cycle shows scene k, written as one line of hex
    // bytes per frame.
    const QString frames = WriteFrames(Path(QStringLiteral("scenes.txt")), expected.size(), 1);
    const QString out = Path(QStringLiteral("scenes.csv"));
    Child child(dir_.path(), Tmp());
    // The run reads the frames file and ends when it runs out, so no signal is needed.
    child.Start({QStringLiteral("--frames=") + frames, QStringLiteral("--out=") + out});
    ASSERT_EQ(child.Finish(), 0) << child.Err().toStdString();
    const Output o = ReadOutput(out, QLatin1Char(','));
    ASSERT_EQ(o.rows.size(), expected.size()) << child.Err().toStdString();
    // ISO 8601 local time with milliseconds and an explicit UTC offset, e.g.
    // 2024-01-01T12:00:00.000+01:00.
    const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("scene " + std::to_string(i));
        const QStringList& r = o.rows[i];
        // Eight fields, as in the CSV header checked in the streaming test.
        ASSERT_EQ(r.size(), 8);
        EXPECT_TRUE(iso.match(r[0]).hasMatch()) << r[0].toStdString();
        EXPECT_EQ(r[1], QString::number(i + 1));
        EXPECT_EQ(r[3], QString::fromUtf8(expected[i].unit));
        EXPECT_EQ(r[7], QString::fromUtf8(expected[i].siUnit));
        if (expected[i].overload) {
            EXPECT_TRUE(r[2].contains(QLatin1Char('L'))) << r[2].toStdString();
            EXPECT_TRUE(r[6].isEmpty()) << r[6].toStdString();
        } else {
            bool okValue = false, okSi = false;
            // The value field may carry padding, so it is trimmed before parsing; si_value must
            // parse as it stands.
            const double value = r[2].trimmed().toDouble(&okValue);
            const double si = r[6].toDouble(&okSi);
            ASSERT_TRUE(okValue && okSi) << r[2].toStdString() << " / " << r[6].toStdString();
            // The tolerance scales with the size: value 4.700 at exponent 3 gives si 4700, allowed
            // off by 4.7e-6; below 1 it stays at 1e-9.
            EXPECT_NEAR(si, value * std::pow(10.0, expected[i].exponent), 1e-9 * std::max(1.0, std::fabs(si)));
        }
        EXPECT_TRUE(r[4] == QLatin1String("AC") || r[4] == QLatin1String("DC") || r[4].isEmpty());
    }
}

// ---------------------------------------------------------------- write failures

// A small tmpfs of its own, mounted for the test and gone after it.
class SmallDisk {
public:
    // Mounting a 64 KiB tmpfs needs CAP_SYS_ADMIN; without it Mounted() is false and Why() holds
    // the system's error text.
    explicit SmallDisk(const QString& path) : path_(path) {
        QDir().mkpath(path);
        mounted_ = ::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        // MNT_DETACH unmounts even while a file on it is still held open.
        if (mounted_) ::umount2(path_.toLocal8Bit().constData(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    // Fills the disk: a filler file takes every free block.
    void Fill() {
        // 1 KiB writes go on until one fails; the single byte that follows takes the last partial
        // block, so the disk ends up with no room at all.
        const int fd = ::open((path_ + QStringLiteral("/filler")).toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0644);
        std::vector<char> block(1024, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::write(fd, block.data(), 1);
        ::close(fd);
    }
    // Removing the filler gives its blocks back, making room again during a run.
    void Free() { QFile::remove(path_ + QStringLiteral("/filler")); }

private:
    QString path_;
    bool mounted_ = false;
    std::string why_;
};

// A full disk in mid-run is reported at once and the run goes on; either the rows are written once
// room comes back (status 0) or the rest goes to one fallback file in the temporary folder (status
// 1), and no row is lost or repeated.
TEST_F(LoggerRun, DiskFullMidRunIsReportedAndNoRowIsLost) {
    struct Case {
        const char* name;
        bool freeAgain;  // room is made while the run goes on
        // Exit status expected: 1 when rows had to go to a fallback file, 0 when all reached the
        // output.
        int status;
    } cases[] = {
        {"disk stays full: the rest goes to a fallback file", false, 1},
        {"room made again: the kept rows are written", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tmpfs each case; its destructor unmounts it at the end of the loop body.
        SmallDisk disk(Path(QStringLiteral("disk")));
        if (!disk.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN): " << disk.Why();
        // Fallbacks from an earlier case are removed, so the check for exactly one file holds.
        for (const QString& f : Fallbacks()) QFile::remove(QDir(Tmp()).filePath(f));
        const QString out = Path(QStringLiteral("disk/full.csv"));
        Child child(dir_.path(), Tmp());
        child.Start({QStringLiteral("--simulate"), QStringLiteral("--out"), out});
        // Rows must be on the disk before it fills, so the file has a header and some rows to
        // keep.
        ASSERT_TRUE(child.WaitFor([&] { return ReadOutput(out, QLatin1Char(',')).rows.size() >= 2; }));
        disk.Fill();
        // The failure is said as soon as a row does not fit (the file's last block fills first).
        ASSERT_TRUE(child.WaitFor([&] { return child.Err().contains(QStringLiteral("No space left on device")); }))
            << child.Err().toStdString();
        EXPECT_TRUE(child.Err().contains(QStringLiteral("cannot write to ") + out));
        // The write failure must not end the run.
        EXPECT_TRUE(child.Running());
        // Rows keep coming while the disk is full, so there are kept rows to write later.
        QThread::msleep(700);  // rows keep coming while the disk is full
        if (c.freeAgain) {
            disk.Free();
            // The logger reports when writing works again; the wait fails if it never does.
            ASSERT_TRUE(child.WaitFor([&] { return child.Err().contains(QStringLiteral("again")); }))
                << child.Err().toStdString();
        }
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Finish(), c.status) << child.Err().toStdString();
        const int reported = child.RowsReported();

        const Output main = ReadOutput(out, QLatin1Char(','));
        EXPECT_TRUE(main.endsWithWholeLine) << "a row cut by the full disk is taken off the file";
        // Row numbers from the main file; fallback numbers are appended below to check the whole
        // sequence.
        std::vector<int> numbers = Numbers(main, 1);
        if (c.freeAgain) {
            EXPECT_TRUE(Fallbacks().isEmpty());
        } else {
            ASSERT_EQ(Fallbacks().size(), 1u) << child.Err().toStdString();
            const QString fallback = QDir(Tmp()).filePath(Fallbacks().first());
            EXPECT_TRUE(child.Err().contains(QStringLiteral("they are in ") + fallback)) << child.Err().toStdString();
            const Output rest = ReadOutput(fallback, QLatin1Char(','));
            // The fallback starts with the same header, so it can be read on its own.
            EXPECT_EQ(rest.header, main.header);
            EXPECT_FALSE(rest.rows.empty());
            for (int n : Numbers(rest, 1)) numbers.push_back(n);
        }
        // Every recorded row is in the file or in the fallback, once and in order.
        EXPECT_EQ(int(numbers.size()), reported);
        EXPECT_TRUE(Consecutive(numbers, 1));
    }
}

// The disk is full before the run starts; the 10 s table rewrite fails, the rows stay in memory,
// and at the end the whole table goes to a .db fallback file in the temporary folder.
TEST_F(LoggerRun, DiskFullForTheDbKeepsTheTableAndWritesItToAFallback) {
    SmallDisk disk(Path(QStringLiteral("disk")));
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN): " << disk.Why();
    disk.Fill();
    const QString out = Path(QStringLiteral("disk/full.db"));
    Child child(dir_.path(), Tmp());
    child.Start({QStringLiteral("--simulate"), QStringLiteral("--out"), out});
    // The rewrite after 10 s fails, is said at once, and the run goes on.
    ASSERT_TRUE(child.WaitFor([&] { return child.Err().contains(QStringLiteral("No space left on device")); }))
        << child.Err().toStdString();
    EXPECT_TRUE(child.Running());
    EXPECT_TRUE(child.Err().contains(QStringLiteral("are kept"))) << child.Err().toStdString();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Finish(), 1) << child.Err().toStdString();
    // The failed rewrite must leave no partial table at the output path.
    EXPECT_FALSE(QFile::exists(out));
    ASSERT_EQ(Fallbacks().size(), 1u) << child.Err().toStdString();
    const QString fallback = QDir(Tmp()).filePath(Fallbacks().first());
    EXPECT_TRUE(fallback.endsWith(QStringLiteral(".db")));
    EXPECT_TRUE(child.Err().contains(QStringLiteral("they are in ") + fallback)) << child.Err().toStdString();
    RecordTable t;
    ASSERT_NO_THROW(t.Open(fallback.toStdString()));
    EXPECT_EQ(int(t.RowCount()), child.RowsReported());
    // More than ten rows shows the fallback holds the rows of the whole run, not a stub.
    EXPECT_GT(t.RowCount(), 10u);
}

// Removing the output's folder in mid-run is reported, and the rows from then on are written to a
// fallback file at the end, with exit status 1.
TEST_F(LoggerRun, FolderRemovedMidRunIsReportedAndTheLaterRowsKept) {
    const QString folder = Path(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString out = folder + QStringLiteral("/x.txt");
    Child child(dir_.path(), Tmp());
    child.Start({QStringLiteral("--simulate"), QStringLiteral("--out"), out});
    ASSERT_TRUE(child.WaitFor([&] { return ReadOutput(out, QLatin1Char('\t')).rows.size() >= 2; }));
    // The file and its folder are deleted while the logger still holds the file open.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(child.WaitFor([&] { return child.Err().contains(QStringLiteral("the file was removed")); }))
        << child.Err().toStdString();
    // Half a second of further rows, so the fallback has something to hold.
    QThread::msleep(500);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Finish(), 1) << child.Err().toStdString();
    ASSERT_EQ(Fallbacks().size(), 1u) << child.Err().toStdString();
    const QString fallback = QDir(Tmp()).filePath(Fallbacks().first());
    EXPECT_TRUE(child.Err().contains(fallback)) << child.Err().toStdString();
    const Output rest = ReadOutput(fallback, QLatin1Char('\t'));
    ASSERT_FALSE(rest.rows.empty());
    // The rows from the removal on, up to the last one recorded.
    const std::vector<int> n = Numbers(rest, 0);
    // At least two rows were in the removed file, so the fallback starts after them.
    EXPECT_GT(n.front(), 2);
    EXPECT_TRUE(Consecutive(n, n.front()));
    // The fallback runs without a gap up to the last recorded row.
    EXPECT_EQ(n.back(), child.RowsReported());
}

// ---------------------------------------------------------------- two cables

// Variables set for the children started while it lives, restored afterwards.
class ChildEnvironment {
public:
    // For each variable, the old value and whether it was set at all are saved before it is
    // overwritten; Child copies this process's environment when it is constructed, so children
    // made while this object lives see the new values.
    explicit ChildEnvironment(const std::vector<std::pair<const char*, QByteArray>>& vars) {
        for (const auto& [name, value] : vars) {
            saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qputenv(name, value);
        }
    }
    // A variable that was not set before is unset again, not left set to an empty value.
    ~ChildEnvironment() {
        for (const auto& s : saved_) {
            if (s.wasSet)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    std::vector<Saved> saved_;
};

// Two loggers, one per cable, run side by side on the two cables of the preloaded fake hidraw
// fixture through the real HID backend; each records its own meter's readings and no other.
TEST_F(LoggerRun, TwoLoggersSideBySideEachRecordTheirOwnMeter) {
#if defined(__SANITIZE_ADDRESS__)
    // The preload only works with the fixture library built for normal runs, so sanitizer builds
    // skip the test.
    GTEST_SKIP() << "the preloaded fake cables are not built for the sanitizer runs";
#endif
    QTemporaryDir cables;
    ASSERT_TRUE(cables.isValid());
    std::string negative = kTestFrameHex;
    negative.replace(42, 2, "2D");  // sign byte '-': the second meter shows -00.66
    // LD_PRELOAD swaps in the fake hidraw library; the control string plugs in the second cable
    // and makes it send the changed frame, so the two meters show values with opposite signs.
    const ChildEnvironment env({{"LD_PRELOAD", QByteArray(MS42K_FAKE_HIDRAW)},
                                {"MS42K_FIXTURE_DIR", cables.path().toLocal8Bit()},
                                {"MS42K_FIXTURE_CONTROL", "cable2 plug;cable2 frame " + QByteArray(negative.c_str())}});
    const QString node[2] = {cables.filePath(QStringLiteral("hidraw99")), cables.filePath(QStringLiteral("hidraw100"))};
    // Value field each logger must record, index matching node and out.
    const QString value[2] = {QStringLiteral("00.66"), QStringLiteral("-00.66")};
    struct Case {
        const char* name;
        bool byId;  // --device ID; otherwise each takes the first cable no other program holds
    };
    // Each case starts both loggers, first choosing the cable by id and then leaving the choice to
    // the logger.
    for (const Case c : {Case{"each by its id", true}, Case{"each the first free cable", false}}) {
        SCOPED_TRACE(c.name);
        const QString out[2] = {Path(QStringLiteral("a.csv")), Path(QStringLiteral("b.csv"))};
        // Outputs left by the previous case are removed, so the row checks see this case only.
        for (const QString& o : out) QFile::remove(o);
        // A Child still running when it goes out of scope is killed by its destructor, so a failed
        // assertion leaves no logger behind.
        Child a(dir_.path(), Tmp()), b(dir_.path(), Tmp());
        Child* child[2] = {&a, &b};
        // By id, the logger of the second cable starts first: an id that is not followed
        // would give it the first cable.
        for (const int i : c.byId ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
            QStringList args{QStringLiteral("--out"), out[i]};
            if (c.byId) args << QStringLiteral("--device") << node[i];
            child[i]->Start(args);
            // The second starts once the first holds its cable.
            ASSERT_TRUE(child[i]->WaitFor([&] { return child[i]->Err().contains(QStringLiteral("reading the cable ")); }))
                << child[i]->Err().toStdString();
            // The trailing newline makes the match cover the whole node path, not just a prefix of
            // a longer one.
            EXPECT_TRUE(child[i]->Err().contains(QStringLiteral("reading the cable ") + node[i] + QLatin1Char('\n')))
                << child[i]->Err().toStdString();
        }
        // Both record at the same time.
        const auto rows = [&](int i) { return ReadOutput(out[i], QLatin1Char(',')).rows.size(); };
        // Waits through a's pump but checks both files; it stops early if either logger ends, so
        // the checks below report which one.
        ASSERT_TRUE(a.WaitFor([&] { return (rows(0) >= 3 && rows(1) >= 3) || !a.Running() || !b.Running(); }))
            << a.Err().toStdString();
        EXPECT_TRUE(a.Running()) << a.Err().toStdString();
        EXPECT_TRUE(b.Running()) << b.Err().toStdString();
        for (int i = 0; i < 2; ++i) {
            // Each logger is stopped and checked in turn: exit 0, at least three rows, and a count
            // equal to its report.
            child[i]->Signal(SIGTERM);
            EXPECT_EQ(child[i]->Finish(), 0) << child[i]->Err().toStdString();
            const Output o = ReadOutput(out[i], QLatin1Char(','));
            EXPECT_GE(o.rows.size(), 3u) << i;
            EXPECT_EQ(int(o.rows.size()), child[i]->RowsReported()) << i;
            // Every row carries only this logger's meter value, so neither logger read the other's
            // cable.
            for (const QStringList& r : o.rows)
                EXPECT_EQ(r.value(2).trimmed().toStdString(), value[i].toStdString()) << "logger " << i;
        }
    }
}

}  // namespace
