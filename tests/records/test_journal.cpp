// The recovery journal on real files: rows come back as written, a torn tail is dropped, a
// journal survives kill -9 up to its last second, and a kept journal opens as a table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <cstdio>
#include <string>
#include <vector>

#include "records/datafiles.h"
#include "records/journal.h"
#include "records_fixture.h"

namespace {
RecordRow Row(int no, const std::string& value, const std::string& acdc = "DC", const std::string& unit = " V",
              const std::string& autoText = "AUTO") {
    RecordRow r;
    r.No = no;
    r.Time = EncodeTime(12, 0, no % 60, 250);
    r.DcAc = acdc;
    r.Value = value;
    r.Unit = unit;
    r.Auto = autoText;
    r.Nval = float(no) * 0.5f;
    return r;
}

std::vector<RecordRow> ReadAllRows(const std::string& path, RecordJournal::Summary* sum = nullptr) {
    std::vector<RecordRow> rows;
    const auto s = RecordJournal::Read(path, [&](const RecordRow& r) { rows.push_back(r); });
    if (sum) *sum = s;
    return rows;
}

void ExpectSame(const RecordRow& a, const RecordRow& b) {
    EXPECT_EQ(a.No, b.No);
    EXPECT_EQ(a.Time, b.Time);
    EXPECT_EQ(a.DcAc, b.DcAc);
    EXPECT_EQ(a.Value, b.Value);
    EXPECT_EQ(a.Unit, b.Unit);
    EXPECT_EQ(a.Auto, b.Auto);
    EXPECT_EQ(a.Nval, b.Nval);
}

off_t SizeOf(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}
}  // namespace

TEST(Journal, RowsComeBackAsWrittenAndATornTailIsDropped) {
    ScratchFolder s;
    const std::string path = RecordJournal::PathFor(s.Path("Ms35fdb.DB"));
    EXPECT_EQ(path, s.Path("Ms35fdb.DB.journal"));
    const std::vector<RecordRow> rows = {Row(1, "00.66"), Row(2, "-1.234", "", "m*&", ""),
                                         Row(3, std::string("\xE6\0x", 3), "AC"), Row(5, ""),
                                         Row(7, std::string(300, '9'))};
    const double started = 46000.5;
    {
        RecordJournal j(path);
        for (const auto& r : rows) j.Append(r, started);
        EXPECT_EQ(j.Rows(), rows.size());
    }  // destroyed: written out and synced
    RecordJournal::Summary sum;
    auto back = ReadAllRows(path, &sum);
    ASSERT_EQ(back.size(), rows.size());
    EXPECT_EQ(sum.firstDateTime, started);
    for (size_t i = 0; i + 1 < rows.size(); ++i) ExpectSame(back[i], rows[i]);
    EXPECT_EQ(back.back().Value.substr(0, 64), std::string(64, '9'));  // an overlong text is cut, the row kept
    // The process died in the middle of a record: the complete ones before it are kept.
    const off_t good = SizeOf(path);
    for (const std::string& tail : {std::string("\x30\x01\x02", 3), std::string(1, '\x15'), std::string(40, '\xFF')}) {
        SCOPED_TRACE(tail.size());
        ASSERT_EQ(::truncate(path.c_str(), good), 0);
        FILE* f = std::fopen(path.c_str(), "ab");
        std::fwrite(tail.data(), 1, tail.size(), f);
        std::fclose(f);
        EXPECT_EQ(ReadAllRows(path).size(), rows.size());
    }
    // Continued after a restore: the torn tail is cut off and new rows follow the old ones.
    {
        RecordJournal j(path);
        j.Continue();
        EXPECT_EQ(j.Rows(), rows.size());
        j.Append(Row(8, "8.8"), started + 1);
    }
    back = ReadAllRows(path, &sum);
    ASSERT_EQ(back.size(), rows.size() + 1);
    ExpectSame(back.back(), Row(8, "8.8"));
    EXPECT_EQ(sum.firstDateTime, started);
    // Cleared: the file goes (a journal clears only a file it holds: continued here).
    {
        RecordJournal j(path);
        j.Continue();
        j.Clear();
    }
    EXPECT_EQ(SizeOf(path), -1);
}

TEST(Journal, AboutFortyBytesARowAndNotAJournalIsSaid) {
    ScratchFolder s;
    const std::string path = s.Path("t.journal");
    {
        RecordJournal j(path);
        for (int i = 0; i < 1000; ++i) j.Append(Row(i + 1, "-12.34", "DC", "m*", "AUTO"), 46000.0);
    }
    const double perRow = double(SizeOf(path) - off_t(RecordJournal::kHeadSize)) / 1000.0;
    EXPECT_LE(perRow, 45.0);
    WriteFileText(s.Path("other.journal"), "No\tTime\r\n");
    try {
        RecordJournal::Read(s.Path("other.journal"), nullptr);
        ADD_FAILURE() << "read";
    } catch (const JournalError& e) {
        EXPECT_NE(std::string(e.what()).find("not a recovery journal"), std::string::npos) << e.what();
    }
}

// A journal set aside opens as a record table (what `ms42k convert` does with it) and saves.
TEST(Journal, AKeptJournalOpensAsATable) {
    ScratchFolder s;
    const std::string path = RecordJournal::PathFor(s.Path("Ms35fdb.DB"));
    std::string kept;
    {
        RecordJournal j(path);
        j.Append(Row(4, "1.5"), 46000.0);
        j.Append(Row(5, "2.5", "AC"), 46000.0);
        j.Flush();
        kept = j.KeepAside();
    }
    EXPECT_EQ(SizeOf(path), -1);
    ASSERT_NE(kept.find(".unsaved-"), std::string::npos) << kept;
    RecordTable t;
    t.Open(kept);
    ASSERT_EQ(t.RowCount(), 2u);
    EXPECT_EQ(t.CellText(1, ColNo), "5");
    EXPECT_EQ(t.CellText(1, ColDcAc), "AC");
    EXPECT_EQ(t.CellText(0, ColTime), "12:00:04");
    SaveTable(t, s.Path("rescued.db"));
    RecordTable back;
    back.Open(s.Path("rescued.db"));
    EXPECT_EQ(back.RowCount(), 2u);
}

// kill -9 of a recording process after N rows: at least N minus the rows of its last second
// come back.
TEST(Journal, KillNineLosesAtMostTheLastSecond) {
    ScratchFolder s;
    const std::string path = s.Path("Ms35fdb.DB.journal");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        RecordJournal j(path);
        for (int n = 1;; ++n) {
            j.Append(Row(n, std::to_string(n)), 46000.0);
            const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
            const int64_t msg[2] = {n, ms};
            if (::write(fds[1], msg, sizeof msg) != ssize_t(sizeof msg)) _exit(1);
            ::usleep(5000);
        }
    }
    ::close(fds[1]);
    std::vector<std::pair<int64_t, int64_t>> reported;
    int64_t msg[2];
    while (::read(fds[0], msg, sizeof msg) == ssize_t(sizeof msg)) {
        reported.emplace_back(msg[0], msg[1]);
        if (msg[0] >= 600) break;
    }
    ::kill(pid, SIGKILL);
    const int64_t killedAt =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (::read(fds[0], msg, sizeof msg) == ssize_t(sizeof msg)) reported.emplace_back(msg[0], msg[1]);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(reported.empty());
    const int64_t n = reported.back().first;
    int64_t lastSecond = 0;
    for (const auto& [no, ms] : reported)
        if (ms > killedAt - 1000) ++lastSecond;
    const auto rows = ReadAllRows(path);
    EXPECT_GE(int64_t(rows.size()), n - lastSecond) << "n=" << n << " last second=" << lastSecond;
    EXPECT_LE(int64_t(rows.size()), n);
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].No, int32_t(i + 1));
}

// The window's one-second tick writes out whatever waits, also when no further row comes.
TEST(Journal, TheTickWritesOutTheBuffer) {
    ScratchFolder s;
    const std::string path = s.Path("tick.journal");
    RecordJournal j(path);
    j.Append(Row(1, "1.0"), 46000.0);
    j.Append(Row(2, "2.0"), 46000.0);
    j.Tick();
    EXPECT_EQ(RecordJournal::Read(path, nullptr).rows, 2u);
}

// ---- a full disk, damage, names that are not ours, values out of range ----

namespace {
std::vector<int32_t> NumbersIn(const std::string& path, RecordJournal::Summary* sum = nullptr) {
    std::vector<int32_t> nos;
    const auto s = RecordJournal::Read(path, [&](const RecordRow& r) { nos.push_back(r.No); });
    if (sum) *sum = s;
    return nos;
}
std::vector<int32_t> Range(int from, int to) {
    std::vector<int32_t> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}
}  // namespace

// The file may grow only to a limit for a while (RLIMIT_FSIZE: writes past it fail as on a
// full disk), in a child process. Every row written before, during and after comes back, in
// order, and the file holds no fragment.
TEST(JournalFullDisk, RowsOfFailedWritesAreKeptAndWrittenLater) {
    struct Case {
        const char* what;
        int rowsBefore;    // written while there is room
        long roomAfter;    // bytes the file may grow by while "full"
        int rowsWhileFull;
        int rowsAfter;
    };
    const Case cases[] = {
        {"full for a while", 50, 100, 60, 20},        // a write cut short in a record
        {"full when made (no head yet)", 0, 10, 40, 15},  // the head cut short
        {"full when made (nothing fits)", 0, 0, 30, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder s;
        const std::string path = s.Path("Ms35fdb.DB.journal");
        const pid_t pid = fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            RecordJournal j(path);
            int no = 1, failures = 0;
            for (int i = 0; i < c.rowsBefore; ++i, ++no) j.Append(Row(no, std::to_string(no)), 46000.0);
            j.Flush();
            struct rlimit lim {};
            ::getrlimit(RLIMIT_FSIZE, &lim);
            const rlimit old = lim;
            lim.rlim_cur = rlim_t(SizeOf(path) < 0 ? 0 : SizeOf(path)) + rlim_t(c.roomAfter);
            ::setrlimit(RLIMIT_FSIZE, &lim);
            for (int i = 0; i < c.rowsWhileFull; ++i, ++no) {
                try {
                    j.Append(Row(no, std::to_string(no)), 46000.0);
                    j.Flush();
                } catch (const JournalError&) {
                    ++failures;
                }
            }
            const bool saidFailing = j.Failing() && j.Pending() > 0;
            ::setrlimit(RLIMIT_FSIZE, &old);
            for (int i = 0; i < c.rowsAfter; ++i, ++no) j.Append(Row(no, std::to_string(no)), 46000.0);
            try {
                j.Sync();
            } catch (const JournalError&) {
                _exit(4);
            }
            _exit(failures > 0 && saidFailing && !j.Failing() ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the failure was not seen, 4: the retry failed";
        RecordJournal::Summary sum;
        std::vector<int32_t> nos;
        try {
            nos = NumbersIn(path, &sum);
        } catch (const JournalError& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(nos, Range(1, c.rowsBefore + c.rowsWhileFull + c.rowsAfter))
            << "read back " << nos.size() << " of " << c.rowsBefore + c.rowsWhileFull + c.rowsAfter;
        EXPECT_EQ(sum.damagedSpots, 0u);
        EXPECT_EQ(sum.skippedBytes, 0u);
        EXPECT_EQ(uint64_t(SizeOf(path)), sum.goodBytes);
    }
}

// One flipped byte costs one row: reading goes on at the next whole record, a continued
// journal keeps every row after the damage, and the head's date and the numbers are checked.
TEST(JournalDamage, AFlippedByteCostsOneRow) {
    struct Case {
        const char* what;
        int record;  // 1-based record whose byte is flipped, 0: the head's date
        int byteInRecord;
    };
    const Case cases[] = {
        {"first record, its number", 1, 2},  {"first record, its length", 1, 0},
        {"record 51, a text", 51, 25},       {"record 51, its sum", 51, 30},
        {"last record", 150, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder s;
        const std::string path = s.Path("Ms35fdb.DB.journal");
        std::vector<off_t> starts;
        {
            RecordJournal j(path);
            for (int no = 1; no <= 150; ++no) {
                j.Flush();
                starts.push_back(SizeOf(path) < off_t(RecordJournal::kHeadSize) ? off_t(RecordJournal::kHeadSize)
                                                                                 : SizeOf(path));
                j.Append(Row(no, "-" + std::to_string(no * 7)), 46000.25);
            }
        }
        const off_t at = starts[size_t(c.record - 1)] + c.byteInRecord;
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fseek(f, long(at), SEEK_SET);
        const int b = std::fgetc(f);
        std::fseek(f, long(at), SEEK_SET);
        std::fputc(b ^ 0x10, f);
        std::fclose(f);
        RecordJournal::Summary sum;
        std::vector<int32_t> expected = Range(1, 150);
        expected.erase(expected.begin() + (c.record - 1));
        const auto back = NumbersIn(path, &sum);
        EXPECT_EQ(back, expected) << "read back " << back.size() << " of 150";
        EXPECT_EQ(sum.firstDateTime, 46000.25);
        // Continued (rows restored, recording goes on): nothing after the damage is cut off.
        {
            RecordJournal j(path);
            j.Continue();
            j.Append(Row(151, "151"), 46001.0);
        }
        expected.push_back(151);
        EXPECT_EQ(NumbersIn(path), expected);
    }
}

TEST(JournalDamage, HeadDateAndNumbersOutOfRange) {
    ScratchFolder s;
    const std::string path = s.Path("odd.journal");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double date : {nan, 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(date);
        {
            RecordJournal j(path);
            j.Append(Row(2147483647, "max"), 46000.0);
            j.Append(Row(0, "zero"), 46000.0);    // no row is numbered 0 or below
            j.Append(Row(-5, "minus"), 46000.0);
            RecordRow badTime = Row(3, "t");
            badTime.Time = nan;
            j.Append(badTime, 46000.0);
            j.Append(Row(4, "ok"), 46000.0);
            j.Flush();
        }
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fseek(f, 16, SEEK_SET);
        std::fwrite(&date, 8, 1, f);
        std::fclose(f);
        RecordJournal::Summary sum;
        EXPECT_EQ(NumbersIn(path, &sum), (std::vector<int32_t>{2147483647, 4}));
        EXPECT_FALSE(sum.dateKnown);
        EXPECT_EQ(JournalRestoreQuestion(sum.rows, date),
                  "2 readings recorded at an unknown time were not saved. Restore them?");
        RecordJournal j(path);
        j.Continue();
        j.Clear();
    }
    EXPECT_EQ(NextRecordNo(2147483647), 2147483647);
    EXPECT_EQ(NextRecordNo(41), 42);
    EXPECT_EQ(JournalRestoreQuestion(3, 46000.5), "3 readings recorded on 2025-12-09 from 12:00:00 were not saved. Restore them?");
}

// A journal as the program wrote it before damaged records were skipped (version 1, built
// byte by byte here): it is read as it always was.
TEST(JournalDamage, VersionOneFilesAreRead) {
    ScratchFolder s;
    const std::string path = s.Path("v1.journal");
    std::string bytes("MS42K-JOURNAL 1\n", 16);
    const double first = 46001.5;
    bytes.append(reinterpret_cast<const char*>(&first), 8);
    for (int no = 1; no <= 3; ++no) {
        std::string body;
        const int32_t n32 = no;
        const double t = EncodeTime(9, 0, no);
        const float v = float(no) / 4;
        body.append(reinterpret_cast<const char*>(&n32), 4);
        body.append(reinterpret_cast<const char*>(&t), 8);
        body.append(reinterpret_cast<const char*>(&v), 4);
        for (const std::string& text : {std::string("AC"), std::to_string(no) + ".25", std::string("m*"), std::string()}) {
            body.push_back(char(text.size()));
            body += text;
        }
        uint32_t a = 0, b = 0;
        for (unsigned char ch : body) {
            a = (a + ch) % 255;
            b = (b + a) % 255;
        }
        bytes.push_back(char(body.size()));
        bytes += body;
        bytes.push_back(char(a));
        bytes.push_back(char(b));
    }
    WriteFileText(path, bytes);
    RecordJournal::Summary sum;
    const auto rows = ReadAllRows(path, &sum);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(sum.firstDateTime, first);
    EXPECT_EQ(rows[2].Value, "3.25");
    EXPECT_EQ(rows[1].DcAc, "AC");
    EXPECT_EQ(rows[0].Time, EncodeTime(9, 0, 1));
}

// A named pipe, a symbolic link or another program's journal at the journal's name: refused
// (the window goes on, the rows stay in memory), never written into or through.
TEST(JournalNames, PipesLinksAndOthersJournalsAreNotTouched) {
    ScratchFolder s;
    const std::string path = s.Path("Ms35fdb.DB.journal");
    // A pipe: writing into it would block the window once the pipe is full.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    {
        RecordJournal j(path);
        j.Append(Row(1, "1"), 46000.0);
        try {
            j.Flush();
            ADD_FAILURE() << "written into a pipe";
        } catch (const JournalError& e) {
            EXPECT_NE(std::string(e.what()).find("named pipe"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(j.Failing());
        EXPECT_THROW(RecordJournal::Read(path, nullptr), JournalError);
    }
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // A link: its target is neither truncated nor written.
    WriteFileText(s.Path("victim"), "precious");
    ASSERT_EQ(::symlink(s.Path("victim").c_str(), path.c_str()), 0);
    {
        RecordJournal j(path);
        j.Append(Row(1, "1"), 46000.0);
        EXPECT_THROW(j.Flush(), JournalError);
        EXPECT_THROW(RecordJournal::Read(path, nullptr), JournalError);
        EXPECT_FALSE(RecordJournal::InUse(path));
    }
    EXPECT_EQ(ReadFileText(s.Path("victim")), "precious");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // Another program's live journal: a second journal of that name neither clears nor
    // replaces it.
    RecordJournal first(path);
    first.Append(Row(1, "1"), 46000.0);
    first.Flush();
    {
        RecordJournal second(path);
        EXPECT_TRUE(RecordJournal::InUse(path));
        second.Clear();
        EXPECT_FALSE(second.RemoveLeftover());
        second.Append(Row(9, "9"), 46000.0);
        EXPECT_THROW(second.Flush(), JournalError);
    }
    first.Append(Row(2, "2"), 46000.0);
    first.Flush();
    EXPECT_EQ(NumbersIn(path), (std::vector<int32_t>{1, 2}));
}
