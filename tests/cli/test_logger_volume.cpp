// ms42k log over many rows: the window's record limit does not apply to the logger.
#include <gtest/gtest.h>

#include "logger_test_support.h"

namespace {
using namespace logger_test;

TEST_F(LoggerRun, WithoutLimitItRecordsBeyondTheWindowsTenThousandRows) {
    const QString frames = WriteFrames(Path(QStringLiteral("many.txt")), 10100, 8);
    const QString out = Path(QStringLiteral("many.csv"));
    Child child(dir_.path(), Tmp());
    child.Start({QStringLiteral("--frames"), frames, QStringLiteral("--out"), out});
    ASSERT_EQ(child.Finish(240), 0) << child.Err().toStdString();
    const Output o = ReadOutput(out, QLatin1Char(','));
    EXPECT_EQ(o.rows.size(), 10100u);
    EXPECT_TRUE(Consecutive(Numbers(o, 1), 1));
    // The run's statistics are of every row written, not only of the last ones the logger's
    // table still holds: the counts and overloads of the unit groups add up to the rows.
    EXPECT_TRUE(child.Err().contains(QStringLiteral("statistics of the 10100 recorded rows"))) << child.Err().toStdString();
    qint64 counted = 0;
    const QRegularExpression line(QStringLiteral("ms42k log:   (count|overloads) +(\\d+)"));
    for (auto it = line.globalMatch(child.Err()); it.hasNext();) counted += it.next().captured(2).toLongLong();
    EXPECT_EQ(counted, 10100) << child.Err().toStdString();
}

}  // namespace
