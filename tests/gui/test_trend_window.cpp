// The trend window as the user meets it: Ctrl+T opens it, it follows the readings as they are
// recorded until a zoom or pan, End follows again, Home shows the whole run; the statistics of
// a selection with limits; a reading recorded in the window keeps its date.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>

#include "gui/trendpainter.h"
#include "gui/trendwindow.h"
#include "records/csvwriter.h"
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

// The cursor marks the reading nearest the mouse in its lane and labels it with its date,
// time and value; away from every reading, or with the mouse gone, nothing is marked.
TEST_F(TrendWindowTest, TheCursorLabelsTheReadingUnderTheMouse) {
    StartWindow(InFolder());
    for (int i = 0; i < 12; ++i) {
        Reading(std::to_string(i) + ".000");
        QTest::qWait(20);  // readings well apart in time, so that each has its own pixels
    }
    w().Trend1Click();
    TrendWindow* t = Trend();
    ASSERT_NE(t, nullptr);
    t->resize(900, 500);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(t));
    auto* canvas = t->findChild<QWidget*>(QStringLiteral("TrendCanvas"));
    ASSERT_NE(canvas, nullptr);
    t->ShowWholeRun();
    const TrendLayout layout = LayoutTrend(canvas->rect(), t->Summary(), t->View());
    ASSERT_EQ(layout.lanes.size(), 1u);
    const QRect plot = layout.lanes[0].plot;
    const TrendView& v = t->View();
    // The mouse moves over the canvas: the move event is handed to the canvas itself (QTest's
    // moves did not all reach it on the offscreen platform with the main window beside it).
    const auto moveTo = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), canvas->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    };
    const auto xOf = [&](LocalMs at) {
        return plot.left() + int(std::lround(double(at - v.from) * plot.width() / double(v.to - v.from)));
    };
    for (const size_t k : {size_t(3), size_t(8)}) {
        const TrendPoint p = t->Rows().At(k);
        moveTo(QPoint(xOf(p.t), plot.center().y()));
        const QString label = t->CursorText();
        EXPECT_TRUE(label.contains(QString::fromStdString(FormatLocalMs(p.t, ' ', true)))) << label.toStdString();
        EXPECT_TRUE(label.contains(QStringLiteral(" V"))) << label.toStdString();
        EXPECT_DOUBLE_EQ(p.v, double(k));
        EXPECT_EQ(label, TrendCursorLabel(p.t, p.v, "V"));
    }
    // Above the lane: no reading is marked.
    moveTo(QPoint(xOf(t->Rows().At(5).t), plot.top() - 3));
    EXPECT_TRUE(t->CursorText().isEmpty()) << t->CursorText().toStdString();
    // Zoomed into the gap between two readings: none within reach of the mouse.
    const LocalMs a = t->Rows().At(5).t, b = t->Rows().At(6).t;
    t->SetSpan(a + (b - a) / 3, b - (b - a) / 3);
    moveTo(plot.center());
    EXPECT_TRUE(t->CursorText().isEmpty()) << t->CursorText().toStdString();
    // Back on a reading, then the mouse leaves the canvas: the mark goes.
    t->ShowWholeRun();
    moveTo(QPoint(xOf(t->Rows().At(5).t), plot.center().y()));
    EXPECT_FALSE(t->CursorText().isEmpty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    EXPECT_TRUE(t->CursorText().isEmpty()) << t->CursorText().toStdString();
}

// A logger CSV opened in the trend: the selected span is written as the file's own rows, one
// for one, under the logger's header.
TEST_F(TrendWindowTest, TheSpanOfALoggerCsvIsWrittenAsItsOwnRows) {
    StartWindow(InFolder());
    std::vector<std::string> lines;
    const QDateTime start(QDate(2026, 3, 28), QTime(23, 59, 58));
    for (int i = 0; i < 6; ++i) {
        CsvRow row;
        row.at = start.addSecs(i);
        row.no = std::to_string(i + 1);
        row.valueText = i == 4 ? " 0L " : std::to_string(i) + ".250";
        row.symbolText = " V";
        row.acDcText = "DC";
        row.autoText = "AUTO";
        lines.push_back(CsvLine(row));
    }
    const QString source = dir_.filePath(QStringLiteral("run.csv"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kCsvHeader);
        f.write("\r\n");
        for (const std::string& l : lines) f.write(l.data(), qint64(l.size()));
    }
    w().Trend1Click();
    TrendWindow* t = Trend();
    ASSERT_NE(t, nullptr);
    t->OpenFile(source.toStdString());
    ASSERT_EQ(t->Rows().Size(), 6u);
    t->Select(t->Rows().At(2).t, t->Rows().At(4).t);
    const QString out = dir_.filePath(QStringLiteral("span.csv"));
    ASSERT_EQ(t->ExportSpanCsv(out), 3u);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), std::string(kCsvHeader) + "\r\n" + lines[2] + lines[3] + lines[4]);
}

}  // namespace
