// Each row's date in memory: the Time field keeps the time of day only, the table keeps the
// date beside it, for rows recorded here, rows of a journal and stamps without a date.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <vector>

#include "records/datafiles.h"
#include "records/journal.h"
#include "records/recordtable.h"

namespace {

RecordRow Row(int no, double time) {
    RecordRow r;
    r.No = no;
    r.Time = time;
    r.DcAc = "DC";
    r.Value = "1.000";
    r.Unit = " V";
    return r;
}

struct Case {
    const char* name;
    std::vector<double> times;     // as recorded (date-time or time of day)
    std::vector<double> expected;  // full date-times read back (the first day may be "today")
    bool firstIsToday;
};

TEST(RowDates, RecordedRowsKeepTheirDates) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const double d = 46000.0;
    const Case cases[] = {
        {"across midnight", {d + 0.99, d + 0.999, d + 1.001, d + 3.5}, {d + 0.99, d + 0.999, d + 1.001, d + 3.5}, false},
        {"stamps without a date follow the day before and roll over",
         {d + 0.9, EncodeTime(23, 0, 0), EncodeTime(0, 30, 0)},
         {d + 0.9, d + EncodeTime(23, 0, 0), d + 1 + EncodeTime(0, 30, 0)},
         false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.filePath(QStringLiteral("t.db")).toStdString();
        WriteEmptyRecordTable(path);
        RecordTable t;
        t.Open(path);
        for (size_t i = 0; i < c.times.size(); ++i) t.Append(Row(int(i + 1), c.times[i]));
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_NEAR(t.RowDateTime(i), c.expected[i], 1.0 / 86400000.0) << c.name << " row " << i;
        EXPECT_EQ(t.DatesFrom(), RecordTable::RowDates::Recorded) << c.name;
        t.Close();
    }
}

TEST(RowDates, AJournalOpenedAsATableKeepsEachRowsDate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("kept.journal")).toStdString();
    const double times[] = {46000.75, 46001.25, 46003.5};
    {
        RecordJournal j(path);
        int no = 1;
        for (double tm : times) j.Append(Row(no++, tm), tm);
        j.Sync();
    }
    RecordTable t;
    t.Open(path);
    ASSERT_EQ(t.RowCount(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(t.RowDateTime(i), times[i], 1.0 / 86400000.0) << i;
    EXPECT_EQ(t.DatesFrom(), RecordTable::RowDates::Recorded);
    // Emptied: no date of the old rows is left over for the next.
    t.Empty();
    t.Append(Row(1, 46010.5));
    EXPECT_NEAR(t.RowDateTime(0), 46010.5, 1.0 / 86400000.0);
}

}  // namespace
