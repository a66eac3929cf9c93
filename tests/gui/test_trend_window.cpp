// The trend window as the user meets it: Ctrl+T opens it, it follows the readings as they are
// recorded until a zoom or pan, End follows again, Home shows the whole run; the statistics of
// a selection with limits; a reading recorded in the window keeps its date.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "gui/trendwindow.h"
#include "records/recordtable.h"
#include "window_test_support.h"

namespace {

class TrendWindowTest : public WindowTest {
protected:
    void Reading(const std::string& value, const std::string& unit = " V", const std::string& acdc = "DC") {
        w().State.ValueText = value;
        w().State.AcDcText = acdc;
        w().State.SymbolText = unit;
        w().State.AutoText = "AUTO";
        w().State.ValueNum = 1.0f;
        w().INDataToTable();
    }
    TrendWindow* Trend() { return w().findChild<TrendWindow*>(QStringLiteral("TrendWindow")); }
    QuietUi quiet_;
};

TEST_F(TrendWindowTest, CtrlTOpensTheTrendThatFollowsTheRecordedReadings) {
    StartWindow(InFolder());
    ASSERT_EQ(Trend(), nullptr);
    QTest::keyClick(&w(), Qt::Key_T, Qt::ControlModifier);
    QCoreApplication::processEvents();
    TrendWindow* t = Trend();
    ASSERT_NE(t, nullptr) << "Ctrl+T opened no trend window";
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Trend"));
    EXPECT_TRUE(t->Following());

    // Readings recorded in the window reach the trend through the table's announcement.
    Reading("1.000");
    Reading("2.000");
    Reading("12.3", "mV");
    Reading("0.L");  // an overload
    EXPECT_EQ(t->Summary().Rows(), 4u);
    EXPECT_GE(t->View().to, t->Summary().LastTime()) << "the view does not follow the last reading";

    // The statistics of what is shown: V DC, with the overload counted and not averaged.
    GroupedStats s = t->ShownStats();
    ASSERT_EQ(s.Groups().size(), 1u);
    EXPECT_EQ(s.Groups()[0].siUnit, "V");
    EXPECT_EQ(s.Groups()[0].stats.Count(), 3u);
    EXPECT_EQ(s.Groups()[0].stats.Overloads(), 1u);
    EXPECT_DOUBLE_EQ(s.Groups()[0].stats.Max(), 2.0);
    EXPECT_DOUBLE_EQ(s.Groups()[0].stats.Min(), 0.0123);

    // A zoom stops the following; a new reading leaves the view where it is; End follows again.
    const TrendView before = t->View();
    t->SetSpan(before.from, before.from + (before.to - before.from) / 2);
    EXPECT_FALSE(t->Following());
    const TrendView zoomed = t->View();
    QTest::qWait(20);
    Reading("3.000");
    EXPECT_EQ(t->Summary().Rows(), 5u);
    EXPECT_EQ(t->View().from, zoomed.from);
    EXPECT_EQ(t->View().to, zoomed.to);
    QTest::keyClick(t, Qt::Key_End);
    EXPECT_TRUE(t->Following());
    EXPECT_GE(t->View().to, t->Summary().LastTime());
    QTest::keyClick(t, Qt::Key_Home);
    EXPECT_LE(t->View().from, t->Summary().FirstTime());

    // A selection with limits typed in the window (SI values).
    t->Select(t->Summary().FirstTime(), t->Summary().LastTime());
    t->SetLimitsText(QStringLiteral("0.5"), QStringLiteral("2.5"));
    s = t->ShownStats();
    ASSERT_EQ(s.Groups().size(), 1u);
    EXPECT_EQ(s.Groups()[0].stats.Count(), 4u);
    EXPECT_EQ(s.Groups()[0].stats.Outside(), 2u);  // 12.3 mV below, 3 V above
    const QString text = t->findChild<QPlainTextEdit*>(QStringLiteral("TrendStats"))->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Selection"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("min 12.3 mV"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("outside 2 (50.00 %)"))) << text.toStdString();
    // A limit that is no number is said, not taken.
    t->SetLimitsText(QStringLiteral("low"), QString());
    EXPECT_FALSE(t->View().limits.Any());
    EXPECT_TRUE(t->findChild<QLabel*>(QStringLiteral("TrendNote"))->text().contains(QStringLiteral("'low' is not a number")));

    // New empties the table: the trend starts again from nothing.
    w().RecordNewClick();
    EXPECT_EQ(t->Summary().Rows(), 0u);
}

TEST_F(TrendWindowTest, RecordedRowsKeepTheirDate) {
    StartWindow(InFolder());
    Reading("1.000");
    const RecordTable& table = *w().T22GDB;
    ASSERT_EQ(table.RowCount(), 1u);
    // The Time field holds the time of day; the row's date is kept beside it.
    const double now = NowDateTime();
    EXPECT_NEAR(table.RowDateTime(0), now, 5.0 / 86400.0);
    EXPECT_EQ(table.DatesFrom(), RecordTable::RowDates::Recorded);
}

TEST_F(TrendWindowTest, ExportsTheViewAsPngSvgAndPdf) {
    StartWindow(InFolder());
    for (int i = 0; i < 20; ++i) {
        Reading(std::to_string(i) + ".000");
        QTest::qWait(3);  // each reading a time of its own, so that a span can cut between them
    }
    w().Trend1Click();
    TrendWindow* t = Trend();
    ASSERT_NE(t, nullptr);
    t->resize(800, 500);
    struct Case {
        const char* name;
        const char* magic;
    };
    const Case cases[] = {{"v.png", "\x89PNG"}, {"v.svg", "<?xml"}, {"v.pdf", "%PDF"}};
    for (const Case& c : cases) {
        const QString path = dir_.filePath(QString::fromLatin1(c.name));
        t->ExportView(path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_TRUE(f.read(5).startsWith(c.magic)) << c.name;
    }
    EXPECT_THROW(t->ExportView(dir_.filePath(QStringLiteral("v.bmp"))), std::exception);

    // The selected span as the logger's CSV: its rows only, with date, SI value and unit.
    const LocalMs first = t->Summary().FirstTime(), last = t->Summary().LastTime();
    t->Select(first + (last - first) / 2 + 1, last);
    const QString csv = dir_.filePath(QStringLiteral("span.csv"));
    const size_t written = t->ExportSpanCsv(csv);
    const GroupedStats s = t->ShownStats();
    ASSERT_EQ(s.Groups().size(), 1u);
    EXPECT_EQ(written, s.Groups()[0].stats.Count());
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 20u);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_EQ(lines[0], QByteArray("datetime,no,value,unit,dc_ac,auto,si_value,si_unit\r"));
    EXPECT_EQ(size_t(lines.size()), written + 2);  // header, rows, nothing after the last CR LF
    const QByteArray lastLine = lines[lines.size() - 2];
    EXPECT_TRUE(lastLine.endsWith(",20,19.000,V,DC,AUTO,19.000,V\r")) << lastLine.toStdString();
    // The date of the reading itself, not a time of day alone.
    EXPECT_TRUE(lastLine.startsWith(QByteArray::fromStdString(FormatLocalMs(last).substr(0, 10) + "T"))) << lastLine.toStdString();
}

}  // namespace
