// The command line: every subcommand's --help, --opt=value and --opt value, and the exit
// statuses 0 (success), 1 (failure) and 2 (usage error); what the options of ms42k and of
// ms42k log come to; the program run as a person runs it: "-" for standard input and output,
// data on standard output and every message on standard error with its prefix.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <climits>
#include <cmath>
#include <functional>

#include "gui/appoptions.h"
#include "gui/program.h"
#include "cli/logoptions.h"
#include "common/frames.h"
#include "link/simcable_backend.h"
#include "records/datafiles.h"
#include "records/journal.h"
#include "records/recordtable.h"

namespace {

struct StatusCase {
    const char* name;
    int (*run)(const CliArgs&);
    CliArgs args;
    int status;
};

// Each case calls a subcommand's function in this process, so only its returned status is checked.
// A usage error outranks a missing file: "convert --format xml" on a missing input returns 2, not
// 1, so options are judged before any file is opened. Help outranks a wrong option: "decode
// --bogus --help" returns 0.
TEST(CommandLine, SubcommandStatuses) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Both paths lie in a new temporary folder and are never created, so any case that reaches
    // them fails with status 1.
    const std::string missing = dir.filePath(QStringLiteral("none.db")).toStdString();
    const std::string frames = dir.filePath(QStringLiteral("none.txt")).toStdString();
    // "report --pdf OUT, missing table" puts the option before the table, so the table may come
    // after an option that takes a value.
    const StatusCase cases[] = {
        {"decode --help", CmdDecode, {"--help"}, 0},
        {"decode -h", CmdDecode, {"-h"}, 0},
        {"decode help beats a wrong option", CmdDecode, {"--bogus", "--help"}, 0},
        {"decode two files", CmdDecode, {"a", "b"}, 2},
        {"decode unknown option", CmdDecode, {"--bogus"}, 2},
        {"decode missing file", CmdDecode, {missing}, 1},
        {"convert --help", CmdConvert, {"--help"}, 0},
        {"convert one file", CmdConvert, {missing}, 2},
        {"convert three files", CmdConvert, {missing, "b", "c"}, 2},
        {"convert missing input", CmdConvert, {missing, dir.filePath(QStringLiteral("o.txt")).toStdString()}, 1},
        {"convert --format xml", CmdConvert, {missing, "o.txt", "--format", "xml"}, 2},
        {"convert --format twice", CmdConvert, {missing, "o.txt", "--format=csv", "--format=db"}, 2},
        {"report --help", CmdReport, {"--help"}, 0},
        {"report --pdf without value", CmdReport, {missing, "--pdf"}, 2},
        {"report --pdf twice", CmdReport, {missing, "--pdf", "a.pdf", "--pdf=b.pdf"}, 2},
        {"report --pdf=OUT, missing table", CmdReport, {missing, "--pdf=" + missing + ".pdf"}, 1},
        {"report --pdf OUT, missing table", CmdReport, {"--pdf", missing + ".pdf", missing}, 1},
        {"log --help", CmdLog, {"--help"}, 0},
        {"log -h among others", CmdLog, {"--simulate", "-h"}, 0},
        {"log unknown option", CmdLog, {"--fast"}, 2},
        {"log stray argument", CmdLog, {"now"}, 2},
        {"log --count without value", CmdLog, {"--count"}, 2},
        {"log --count=x", CmdLog, {"--count=x"}, 2},
        {"log --count 0", CmdLog, {"--count", "0"}, 2},
        {"log --limit=-1", CmdLog, {"--limit=-1"}, 2},
        {"log --time 0", CmdLog, {"--time", "0"}, 2},
        {"log --time=soon", CmdLog, {"--time=soon"}, 2},
        {"log --time 1e3", CmdLog, {"--time", "1e3"}, 2},
        {"log --interval 1.5", CmdLog, {"--interval", "1.5"}, 2},
        {"log --format xml", CmdLog, {"--format", "xml", "--out", "x"}, 2},
        {"log --format=db without --out", CmdLog, {"--format=db"}, 2},
        {"log --out twice", CmdLog, {"--out", "a.txt", "--out=b.txt"}, 2},
        {"log --simulate and --frames", CmdLog, {"--simulate", "--frames=" + frames}, 2},
        {"log --frames=missing", CmdLog, {"--frames=" + frames}, 1},
        {"log --out into a missing folder", CmdLog, {"--frames", frames, "--out", missing + "/x/y.csv"}, 1},
        {"log --format db --out -", CmdLog, {"--format=db", "--out", "-"}, 2},
    };
    // The case name is printed with a failing expectation, so a wrong row can be found among the
    // others.
    for (const auto& c : cases) EXPECT_EQ(c.run(c.args), c.status) << c.name;
}

// An option that takes a value, given twice, is a usage error that names it, in every subcommand:
// neither value would be sure to count. (Without the check each of these runs on and fails on
// the missing file with status 1.)
TEST(CommandLine, AnOptionWithAValueGivenTwiceIsAUsageError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string missing = dir.filePath(QStringLiteral("none.db")).toStdString();
    const std::string frames = dir.filePath(QStringLiteral("none.txt")).toStdString();
    // option is the text that the message on standard error must name before " given twice".
    const struct {
        const char* name;
        int (*run)(const CliArgs&);
        CliArgs args;
        const char* option;
    } cases[] = {
        {"log --device", CmdLog, {"--frames", frames, "--device", "a", "--device=b"}, "--device"},
        {"log --limit", CmdLog, {"--frames", frames, "--limit=5", "--limit", "6"}, "--limit"},
        {"log --frames", CmdLog, {"--frames", frames, "--frames", frames}, "--frames"},
        {"convert --format", CmdConvert, {missing, "o.txt", "--format=csv", "--format=csv"}, "--format"},
        {"report --pdf", CmdReport, {missing, "--pdf", "a.pdf", "--pdf=b.pdf"}, "--pdf"},
        {"chart --width", CmdChart, {missing, "--out=a.png", "--width=300", "--width=400"}, "--width"},
        {"chart --out", CmdChart, {missing, "--out=a.png", "--out=b.svg"}, "--out"},
        {"stats --format", CmdStats, {missing, "--format=csv", "--format=json"}, "--format"},
        {"stats --min", CmdStats, {missing, "--min=1", "--min=2"}, "--min"},
    };
    // Standard error is captured around exactly one call per case; each CaptureStderr is paired
    // with its GetCapturedStderr before the next case starts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const int status = c.run(c.args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2);
        EXPECT_NE(err.find(std::string(c.option) + " given twice"), std::string::npos) << err;
    }
}

// RunMain is given an argument vector shaped like main's, with the program name first, so
// subcommand dispatch and its statuses are checked together.
TEST(CommandLine, MainStatuses) {
    const struct {
        const char* name;
        std::vector<const char*> argv;
        int status;
    } cases[] = {
        {"--help", {"ms42k", "--help"}, 0},
        {"-h", {"ms42k", "-h"}, 0},
        {"--version", {"ms42k", "--version"}, 0},
        {"unknown subcommand", {"ms42k", "scramble"}, 2},
        {"unknown option", {"ms42k", "--scramble"}, 2},
        {"--com1 without path", {"ms42k", "--com1"}, 2},
        {"subcommand help", {"ms42k", "log", "--help"}, 0},
        {"subcommand usage error", {"ms42k", "decode", "a", "b"}, 2},
    };
    for (const auto& c : cases) {
        // The strings are copied into mutable pointers and a null entry is added, as C's main
        // receives them; the count passed leaves out that null.
        std::vector<char*> argv;
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(RunMain(int(c.argv.size()), argv.data()), c.status) << c.name;
    }
}

// ParseWindowArgs returns -1 when the window should open and otherwise the exit status to end
// with; "--com1=" with an empty path is a usage error.
TEST(CommandLine, WindowOptions) {
    const struct {
        const char* name;
        CliArgs args;
        int status;  // -1: the window opens
        std::string com1;
        bool simulated;
    } cases[] = {
        {"nothing", {}, -1, "", false},
        {"--simulate", {"--simulate"}, -1, "", true},
        {"--com1 PATH", {"--com1", "/dev/ttyUSB3"}, -1, "/dev/ttyUSB3", false},
        {"--com1=PATH", {"--com1=/dev/ttyS4"}, -1, "/dev/ttyS4", false},
        {"both", {"--com1=/dev/ttyS4", "--simulate"}, -1, "/dev/ttyS4", true},
        {"--com1=", {"--com1="}, 2, "", false},
        {"stray argument after an option", {"--simulate", "extra"}, 2, "", false},
        {"--help", {"--simulate", "--help"}, 0, "", false},
    };
    for (const auto& c : cases) {
        AppOptions o;
        EXPECT_EQ(ParseWindowArgs(c.args, o), c.status) << c.name;
        // The parsed fields are checked only for runs that would open the window; after help or a
        // usage error their values are not part of the contract.
        if (c.status != -1) continue;
        EXPECT_EQ(o.com1Path, c.com1) << c.name;
        // A simulated cable shows as a backend that casts to SimCableBackend; the cast gives null
        // both for another backend type and for an empty pointer.
        EXPECT_EQ(std::dynamic_pointer_cast<SimCableBackend>(o.hidBackend) != nullptr, c.simulated) << c.name;
    }
}

// The window's --device: the cable's id as ms42k scan lists it, taken as it stands.
TEST(CommandLine, WindowDeviceOption) {
    // The id is kept unchanged whatever form it has (a USB path, a device node, a simulated name),
    // with or without --simulate.
    const struct {
        const char* name;
        CliArgs args;
        std::string cableId;
    } cases[] = {
        {"none", {}, ""},
        {"--device ID", {"--device", "usb-1.4:1.0"}, "usb-1.4:1.0"},
        {"--device=ID", {"--device=/dev/hidraw3"}, "/dev/hidraw3"},
        {"with --simulate", {"--simulate", "--device", "sim-1"}, "sim-1"},
    };
    for (const auto& c : cases) {
        AppOptions o;
        EXPECT_EQ(ParseWindowArgs(c.args, o), -1) << c.name;
        EXPECT_EQ(o.cableId, c.cableId) << c.name;
    }
}

// Every case must parse (-1) before its predicate is tested. The format comes from the extension
// of the last path component only, compared without regard to case: "d.csv/a" stays text and
// ".xls" falls back to text. An explicit --format outranks the extension.
TEST(CommandLine, LogOptions) {
    const struct {
        const char* name;
        CliArgs args;
        std::function<bool(const LogOptions&)> holds;
    } cases[] = {
        {"defaults: text, no record limit",
         {"--simulate"},
         [](const LogOptions& o) {
             // INT32_MAX with limitGiven false is the default limit; "--limit=0" sets both the
             // value 0 and limitGiven, so an explicit zero can be told apart from the default.
             return o.simulate && o.format == LogFormat::Text && o.limit == INT32_MAX && !o.limitGiven && !o.count &&
                    !o.timeSeconds && !o.interval && !o.repeat && o.out.empty();
         }},
        {".csv gives csv", {"--out", "a.csv"}, [](const LogOptions& o) { return o.format == LogFormat::Csv; }},
        {".CSV gives csv", {"--out=A.CSV"}, [](const LogOptions& o) { return o.format == LogFormat::Csv; }},
        {".db gives db", {"--out", "dir.x/a.db"}, [](const LogOptions& o) { return o.format == LogFormat::Db; }},
        {".DB gives db", {"--out", "A.DB"}, [](const LogOptions& o) { return o.format == LogFormat::Db; }},
        {".Db gives db", {"--out", "a.Db"}, [](const LogOptions& o) { return o.format == LogFormat::Db; }},
        {".xls gives text", {"--out", "a.xls"}, [](const LogOptions& o) { return o.format == LogFormat::Text; }},
        {"a dot in a folder only",
         {"--out", "d.csv/a"},
         [](const LogOptions& o) { return o.format == LogFormat::Text; }},
        {"--format beats the name",
         {"--out", "a.csv", "--format", "text"},
         [](const LogOptions& o) { return o.format == LogFormat::Text; }},
        {"--format=csv to stdout",
         {"--format=csv"},
         [](const LogOptions& o) { return o.format == LogFormat::Csv && o.out.empty(); }},
        {"--limit N", {"--limit", "7"}, [](const LogOptions& o) { return o.limit == 7 && o.limitGiven; }},
        {"--limit=0", {"--limit=0"}, [](const LogOptions& o) { return o.limit == 0 && o.limitGiven; }},
        {"--time 1.5", {"--time", "1.5"}, [](const LogOptions& o) { return o.timeSeconds && *o.timeSeconds == 1.5; }},
        {"--time=3600", {"--time=3600"}, [](const LogOptions& o) { return o.timeSeconds && *o.timeSeconds == 3600; }},
        {"--count=12 --interval 10 --repeat",
         {"--count=12", "--interval", "10", "--repeat"},
         [](const LogOptions& o) { return o.count == 12 && o.interval == 10 && o.repeat; }},
        {"--frames=FILE",
         {"--frames=f.txt"},
         [](const LogOptions& o) { return o.framesFile == "f.txt" && !o.simulate; }},
        {"single dash long option", {"-out", "a.csv"}, [](const LogOptions& o) { return o.out == "a.csv"; }},
        {"--out - is standard output",
         {"--out", "-", "--format", "csv"},
         [](const LogOptions& o) { return o.out.empty() && o.format == LogFormat::Csv; }},
    };
    for (const auto& c : cases) {
        LogOptions o;
        // ASSERT stops at the first rejected case, because the predicate would otherwise be tested
        // on half-parsed options.
        ASSERT_EQ(ParseLogArgs(c.args, o), -1) << c.name;
        EXPECT_TRUE(c.holds(o)) << c.name;
    }
}

// ---------------------------------------------------------------- the program as a person runs it

const QString kProgram = QStringLiteral(MS42K_BINARY_DIR "/ms42k");

// status stays -1 when the program did not start or did not end in time, so any expected status
// then fails.
struct RunResult {
    int status = -1;
    QByteArray out, err;
};

// Runs ms42k in folder with args, stdin fed from `input`; `env` sets variables (an empty value
// removes one). A run that does not end within a minute is killed and fails the test.
RunResult RunProgram(const QString& folder, const QStringList& args, const QByteArray& input,
                     const std::vector<std::pair<QString, QString>>& env) {
    // The child inherits this process's environment, edited by env, so a case can remove DISPLAY
    // or XDG_RUNTIME_DIR while everything else stays as the test runner has it.
    QProcess p;
    p.setWorkingDirectory(folder);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env) {
        if (value.isEmpty())
            e.remove(name);
        else
            e.insert(name, value);
    }
    p.setProcessEnvironment(e);
    p.start(kProgram, args);
    RunResult r;
    // The start is given 10 s; if it fails, r is returned with status -1 and empty streams.
    if (!p.waitForStarted(10000)) return r;
    // The input is written in full and the write channel closed, so a program reading "-" sees end
    // of input; without the close it would wait and be killed at the time limit.
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        // A run that is still going after 60 s is killed and given up to 5 s to end before the
        // failure is recorded.
        p.kill();
        p.waitForFinished(5000);
        ADD_FAILURE() << "ms42k " << args.join(QLatin1Char(' ')).toStdString() << " did not end";
        return r;
    }
    // Both streams are read only after the process has ended, so each holds everything the program
    // wrote.
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // A run that did not exit normally gets status 134, which matches none of the expected
    // statuses 0, 1 or 2.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128 + 6;
    return r;
}

// A file that cannot be opened reads as an empty array, so checks on a missing output fail rather
// than throw.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The defaults give a DC row in AUTO range; Time is in the table's day count, whole days plus a
// fraction.
RecordRow Row(int no, double time, const char* value, const char* unit, const char* dcac = "DC",
              const char* autoText = "AUTO") {
    RecordRow r;
    r.No = no;
    r.Time = time;
    r.DcAc = dcac;
    r.Value = value;
    r.Unit = unit;
    r.Auto = autoText;
    return r;
}

// 2026-12-10 as the record table counts days (since 1899-12-30).
const double kDay = double(QDate(1899, 12, 30).daysTo(QDate(2026, 12, 10)));

// Each test gets a new temporary folder holding t.db (three rows), empty.db and kept.journal, and
// every program run uses that folder as its working directory.
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // A table of three readings (millivolts, micro-amperes, kilo-ohms) and the same rows as
        // a recovery journal, which keeps their dates.
        const std::vector<RecordRow> rows = {
            Row(1, kDay + EncodeTime(14, 5, 48, 123), "1.234", "mV"),
            Row(2, kDay + EncodeTime(14, 5, 49, 0), "-12.5", "+A", "AC", ""),
            Row(3, kDay + 1 + EncodeTime(0, 0, 1, 500), "3.3", "k*", "", "AUTO"),
        };
        const std::string db = Path("t.db").toStdString();
        // The rows are appended to an opened empty table and then saved under another name, so
        // t.db is built by the same code that writes tables.
        WriteEmptyRecordTable(Path("empty.db").toStdString());
        RecordTable t;
        t.Open(Path("empty.db").toStdString());
        for (const auto& r : rows) t.Append(r);
        SaveTable(t, db);
        // Recording keeps the time of day in each row, the journal's head the date of the first.
        RecordJournal j(Path("kept.journal").toStdString());
        // r is a copy, so rows keeps the full stamps. floor drops the whole days: kDay + 1 +
        // 00:00:01.500 becomes 00:00:01.500, and only the head (the first row's full stamp)
        // carries the date.
        for (RecordRow r : rows) {
            r.Time -= std::floor(r.Time);
            j.Append(r, rows[0].Time);
        }
    }
    // Paths are absolute inside the test's folder, so they work in both the test process and the
    // child.
    QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    QString Path(const char* name) const { return Path(QString::fromUtf8(name)); }
    QTemporaryDir dir_;
};

// The lines of a text, without their line ends.
QStringList Lines(const QByteArray& bytes) {
    // A final line end leaves an empty last piece, which is dropped, and a carriage return is
    // chopped, so "a\r\nb\r\n" and "a\nb\n" both give ["a", "b"].
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
    return lines;
}

// Both header lines are matched exactly and in full; they are the first line the program writes
// for its CSV and text forms.
const QString kCsvHeaderLine = QStringLiteral("datetime,no,value,unit,dc_ac,auto,si_value,si_unit");
const QString kTextHeaderLine = QStringLiteral("No\tTime\tDC/AC\tValue\tUnit\tAUTO");

TEST_F(ProgramRun, DashStandardStreamsCsvFormatsAndMessages) {
    // The file's bytes serve as standard input for the "-" cases and as the reference for the
    // copies.
    const QByteArray table = FileBytes(Path("t.db"));
    ASSERT_FALSE(table.isEmpty());
    // The expected text form comes from TextForm in this process, so the program's output must
    // match it byte for byte.
    const QByteArray textForm = [&] {
        RecordTable t;
        t.Open(Path("t.db").toStdString());
        return QByteArray::fromStdString(TextForm(t));
    }();
    // The CSV rows of the table file: the time of day only (the file keeps no date).
    const QStringList tableCsv = {
        kCsvHeaderLine,
        QStringLiteral("14:05:48.123,1,1.234,mV,DC,AUTO,0.001234,V"),
        QStringLiteral("14:05:49.000,2,-12.5,\u00B5A,AC,,-0.0000125,A"),
        QStringLiteral("00:00:01.500,3,3.3,k\u03A9,,AUTO,3300,\u03A9"),
    };
    // Lines strips carriage returns, so endsWith is what checks that CSV lines end in CR LF.
    auto isCsvOfTable = [&](const QByteArray& b) { return Lines(b) == tableCsv && b.endsWith("\r\n"); };
    // The bytes are written to a file and opened as a table: a short write or a TableError gives
    // false, and otherwise the row count must match.
    auto isTableWithRows = [&](const QByteArray& b, size_t rows) {
        const QString copy = Path("copy-check.db");
        QFile f(copy);
        if (!f.open(QIODevice::WriteOnly) || f.write(b) != b.size()) return false;
        f.close();
        RecordTable t;
        try {
            t.Open(copy.toStdString());
        } catch (const TableError&) {
            return false;
        }
        return t.RowCount() == rows;
    };

    // input is fed to standard input and env changes the child's environment as RunProgram
    // describes; holds sees the whole run.
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        std::vector<std::pair<QString, QString>> env;
        int status;
        std::function<bool(const RunResult&)> holds;  // what stdout and the files hold
    };
    const QString t = Path("t.db");
    // "convert - OUT" with nothing on standard input must fail with status 1 and create no output
    // file, so an empty table is never written.
    const Case cases[] = {
        {"convert IN -: the text form on standard output",
         {QStringLiteral("convert"), t, QStringLiteral("-")},
         {},
         {},
         0,
         [&](const RunResult& r) { return r.out == textForm; }},
        {"convert - OUT: the table read from standard input",
         {QStringLiteral("convert"), QStringLiteral("-"), Path("from-stdin.txt")},
         table,
         {},
         0,
         [&](const RunResult& r) { return r.out.isEmpty() && FileBytes(Path("from-stdin.txt")) == textForm; }},
        {"convert - -",
         {QStringLiteral("convert"), QStringLiteral("-"), QStringLiteral("-")},
         table,
         {},
         0,
         [&](const RunResult& r) { return r.out == textForm; }},
        {"convert - OUT with nothing on standard input",
         {QStringLiteral("convert"), QStringLiteral("-"), Path("nothing.txt")},
         {},
         {},
         1,
         [&](const RunResult& r) { return r.out.isEmpty() && !QFile::exists(Path("nothing.txt")); }},
        {"convert TABLE OUT.csv: the logger's CSV with the time of day",
         {QStringLiteral("convert"), t, Path("t.csv")},
         {},
         {},
         0,
         [&](const RunResult& r) { return r.out.isEmpty() && isCsvOfTable(FileBytes(Path("t.csv"))); }},
        {"convert TABLE OUT.CSV",
         {QStringLiteral("convert"), t, Path("T2.CSV")},
         {},
         {},
         0,
         [&](const RunResult&) { return isCsvOfTable(FileBytes(Path("T2.CSV"))); }},
        {"--format csv to standard output",
         {QStringLiteral("convert"), t, QStringLiteral("-"), QStringLiteral("--format=csv")},
         {},
         {},
         0,
         [&](const RunResult& r) { return isCsvOfTable(r.out); }},
        {"--format csv beats .txt",
         {QStringLiteral("convert"), t, Path("c.txt"), QStringLiteral("--format"), QStringLiteral("csv")},
         {},
         {},
         0,
         [&](const RunResult&) { return isCsvOfTable(FileBytes(Path("c.txt"))); }},
        {"--format text beats .csv",
         {QStringLiteral("convert"), t, Path("x.csv"), QStringLiteral("--format"), QStringLiteral("text")},
         {},
         {},
         0,
         [&](const RunResult&) { return FileBytes(Path("x.csv")) == textForm; }},
        {"--format db to standard output: a table of the rows",
         {QStringLiteral("convert"), t, QStringLiteral("-"), QStringLiteral("--format=db")},
         {},
         {},
         0,
         [&](const RunResult& r) { return isTableWithRows(r.out, 3); }},
        {"--format db beats .txt",
         {QStringLiteral("convert"), t, Path("d.txt"), QStringLiteral("--format=db")},
         {},
         {},
         0,
         [&](const RunResult&) { return isTableWithRows(FileBytes(Path("d.txt")), 3); }},
        {"convert JOURNAL OUT.csv: the date where the source keeps it",
         {QStringLiteral("convert"), Path("kept.journal"), QStringLiteral("-"), QStringLiteral("--format=csv")},
         {},
         {},
         0,
         [&](const RunResult& r) {
             // The journal keeps the date, so each CSV time carries a date and a ±hh:mm offset,
             // and every field after the first equals the table's row. The third row's time of day
             // goes back to 00:00:01.500, so it is put on the next day.
             const QStringList l = Lines(r.out);
             static const QRegularExpression offset(QStringLiteral("^[^,]*[+-]\\d\\d:\\d\\d,"));
             return l.size() == 4 && l[0] == kCsvHeaderLine &&
                    l[1].startsWith(QStringLiteral("2026-12-10T14:05:48.123")) && offset.match(l[1]).hasMatch() &&
                    l[1].section(QLatin1Char(','), 1) == tableCsv[1].section(QLatin1Char(','), 1) &&
                    l[3].startsWith(QStringLiteral("2026-12-11T00:00:01.500")) && offset.match(l[3]).hasMatch();
         }},
        {"convert of a missing file",
         {QStringLiteral("convert"), Path("none.db"), Path("none.txt")},
         {},
         {},
         1,
         [&](const RunResult& r) { return r.out.isEmpty(); }},
        {"report --pdf -: the PDF on standard output, no XDG_RUNTIME_DIR warning without a session",
         {QStringLiteral("report"), t, QStringLiteral("--pdf"), QStringLiteral("-")},
         {},
         {{QStringLiteral("XDG_RUNTIME_DIR"), {}}, {QStringLiteral("QT_QPA_PLATFORM"), {}}},
         0,
         [&](const RunResult& r) { return r.out.startsWith("%PDF-") && r.out.trimmed().endsWith("%%EOF"); }},
        {"report --pdf FILE without a session",
         {QStringLiteral("report"), t, QStringLiteral("--pdf"), Path("r.pdf")},
         {},
         {{QStringLiteral("XDG_RUNTIME_DIR"), {}}, {QStringLiteral("DISPLAY"), {}}},
         0,
         [&](const RunResult& r) { return r.out.isEmpty() && FileBytes(Path("r.pdf")).startsWith("%PDF-"); }},
        {"log --out -: the rows on standard output",
         {QStringLiteral("log"), QStringLiteral("--simulate"), QStringLiteral("--count=3"), QStringLiteral("--out"),
          QStringLiteral("-")},
         {},
         {},
         0,
         [&](const RunResult& r) { return Lines(r.out).size() == 4 && Lines(r.out).first() == kTextHeaderLine; }},
        {"log --format csv --out -",
         {QStringLiteral("log"), QStringLiteral("--simulate"), QStringLiteral("--count=2"),
          QStringLiteral("--format=csv"), QStringLiteral("--out=-")},
         {},
         {},
         0,
         [&](const RunResult& r) { return Lines(r.out).size() == 3 && Lines(r.out).first() == kCsvHeaderLine; }},
        {"decode: every line decodes",
         {QStringLiteral("decode")},
         QByteArray::fromStdString(testframes::kTestFrame + "\n" + testframes::kTestFrame + "\n"),
         {},
         0,
         [&](const RunResult& r) { return Lines(r.out).size() == 3; }},
        {"decode: a line that does not decode",
         {QStringLiteral("decode"), QStringLiteral("-")},
         QByteArray::fromStdString(testframes::kTestFrame + "\n5A0102\n" + testframes::kTestFrame + "\n"),
         {},
         1,
         [&](const RunResult& r) {
             // The line that does not decode prints "incomplete" in its place and the run goes on
             // to the third frame; the run still ends with status 1.
             return Lines(r.out).size() == 4 && Lines(r.out)[2] == QStringLiteral("incomplete");
         }},
        {"scan: the list on standard output, the verdict on standard error",
         {QStringLiteral("scan"), QStringLiteral("--simulate")},
         {},
         {},
         0,
         [&](const RunResult& r) { return r.out.startsWith("* ") && !r.out.contains("ready"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case runs in the fixture's folder, so a file named "-" would show up there.
        const RunResult r = RunProgram(dir_.path(), c.args, c.input, c.env);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(c.holds(r)) << "stdout: " << r.out.left(400).toStdString();
        // Everything but the data is on standard error, each line with the subcommand's prefix.
        const QString prefix = QStringLiteral("ms42k ") + c.args.first() + QStringLiteral(": ");
        for (const QString& line : Lines(r.err)) EXPECT_TRUE(line.startsWith(prefix)) << line.toStdString();
        // The report cases remove XDG_RUNTIME_DIR, and no run may warn about it on standard error.
        EXPECT_FALSE(r.err.contains("XDG_RUNTIME_DIR")) << r.err.toStdString();
        // "-" is never taken for a file name.
        EXPECT_FALSE(QFile::exists(Path("-")));
    }
}

// A journal's head is written after its first row: a first row stamped before the head (a
// moment before it, or a recall stamp hours before) is on the head's date, and so are the
// rows after it, up to the time of day going back.
TEST_F(ProgramRun, ConvertedJournalRowsStampedBeforeTheHeadKeepItsDate) {
    // Each case writes the same three rows with a different head: 1 ms after the first row, hours
    // after it, or equal to it.
    const struct {
        const char* name;
        double head;
    } cases[] = {
        {"head 1 ms after the first row", kDay + EncodeTime(14, 5, 48, 124)},
        {"head hours after the first row", kDay + EncodeTime(23, 30, 0)},
        {"head at the first row", kDay + EncodeTime(14, 5, 48, 123)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString journal = Path("late-head.journal");
        // The file is removed so each case starts a new journal rather than adding to the last
        // one.
        QFile::remove(journal);
        {
            RecordJournal j(journal.toStdString());
            // Rows hold only the time of day; c.head supplies the date, whichever case is run.
            j.Append(Row(1, EncodeTime(14, 5, 48, 123), "1.234", "mV"), c.head);
            j.Append(Row(2, EncodeTime(14, 5, 49, 0), "-12.5", "+A", "AC", ""), c.head);
            j.Append(Row(3, EncodeTime(0, 0, 1, 500), "3.3", "k*", "", "AUTO"), c.head);
        }
        const RunResult r = RunProgram(dir_.path(),
                                       {QStringLiteral("convert"), journal, QStringLiteral("-"),
                                        QStringLiteral("--format=csv")},
                                       {}, {});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QStringList l = Lines(r.out);
        ASSERT_EQ(l.size(), 4) << r.out.toStdString();
        // The first two rows stay on the head's date although the head is stamped after them; only
        // the third, whose time of day goes back, moves to the next day.
        EXPECT_TRUE(l[1].startsWith(QStringLiteral("2026-12-10T14:05:48.123"))) << l[1].toStdString();
        EXPECT_TRUE(l[2].startsWith(QStringLiteral("2026-12-10T14:05:49.000"))) << l[2].toStdString();
        EXPECT_TRUE(l[3].startsWith(QStringLiteral("2026-12-11T00:00:01.500"))) << l[3].toStdString();
    }
}

// The program is run without a subcommand, so it tries to open the window. With no display, or
// with one that nobody serves, it must end with status 1 and one prefixed line on standard error
// that mentions the display.
TEST_F(ProgramRun, TheWindowWithoutADisplaySaysSoInOneLine) {
    const struct {
        const char* name;
        std::vector<std::pair<QString, QString>> env;
    } cases[] = {
        {"no DISPLAY, no WAYLAND_DISPLAY",
         {{QStringLiteral("DISPLAY"), {}},
          {QStringLiteral("WAYLAND_DISPLAY"), {}},
          {QStringLiteral("QT_QPA_PLATFORM"), {}}}},
        {"xcb with a display nobody serves",
         {{QStringLiteral("DISPLAY"), QStringLiteral(":65001")},
          {QStringLiteral("WAYLAND_DISPLAY"), {}},
          {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // --simulate keeps the run from needing a real cable, so the missing display is the only
        // reason for it to fail.
        const RunResult r = RunProgram(dir_.path(), {QStringLiteral("--simulate")}, {}, c.env);
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        EXPECT_EQ(Lines(r.err).size(), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("ms42k: cannot open the window: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("display")) << r.err.toStdString();
    }
}

}  // namespace
