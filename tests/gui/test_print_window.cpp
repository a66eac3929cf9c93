// Printing from the window: the "Print" speed button opens the report's print preview over the
// record table, one preview at a time, with the rows as they were when it opened; the hidden
// "Print" button does nothing. And the same report written by `ms42k report IN.db --pdf OUT`.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "gui/application.h"
#include "gui/program.h"
#include "gui/tfcomm.h"
#include "window_test_support.h"
#include "gui/report.h"
#include "gui/report_preview.h"
#include "meter/segmentsymbols.h"
#include "records/datafiles.h"
#include "records/recordtable.h"

namespace {

// Checks that the main window's print path and the report command both give the same paged report
// of the record table. The window fixture starts from a fresh copy of the empty table, appends
// made-up readings through the table itself, clicks the speed button and inspects the preview
// found by object name under the window. The command fixture builds table files in a temporary
// folder, runs the command in process with both output streams captured, and reads the PDF back as
// text with pdftotext. Page counts are compared with PageCount for the default layout, not with
// fixed numbers.
const QString kEmptyTable = QStringLiteral(MS42K_TEST_DATA "/paradox/Ms35fdb.DB");

// Builds a reading that depends only on its number: for no = 75 the time is 09:01:15, odd gives
// "DC" and "AUTO", 75 % 3 == 0 gives unit "V", and the value is "2075.7". Minutes wrap after 3600
// readings.
RecordRow Reading(int no) {
    RecordRow r;
    r.No = no;
    r.Time = EncodeTime(9, no / 60 % 60, no % 60);
    r.DcAc = no % 2 ? "DC" : "AC";
    r.Value = std::to_string(2000 + no) + ".7";
    r.Unit = no % 3 ? "+*" : "V";
    r.Auto = no % 2 ? "AUTO" : "";
    r.Nval = float(2000 + no) + 0.7f;
    return r;
}

// A window started in a folder with a fresh copy of the empty record table, the interactive
// hooks replaced so that nothing blocks.
class PrintWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A fatal failure in the base setup leaves no window to start.
        if (HasFatalFailure()) return;
        StartWindow(InFolder());
        // Every test relies on the open table, so the test stops here if it did not open.
        ASSERT_TRUE(w().T22GDB && w().T22GDB->IsOpen()) << "the record table did not open";
    }
    void Record(int n) {
        // Numbering goes on after the rows already present, so repeated calls give distinct
        // numbers: with 40 rows, Record(5) appends 41 to 45.
        const int first = int(w().T22GDB->RowCount()) + 1;
        for (int i = 0; i < n; ++i) w().T22GDB->Append(Reading(first + i));
    }
    // Null when no preview with that object name is a child of the window.
    ReportPreviewDialog* Preview() { return w().findChild<ReportPreviewDialog*>(QStringLiteral("QuickRep1Preview")); }
    // Assumes the dialog holds a preview widget; the count is of the pages it rendered.
    static int PreviewPages(ReportPreviewDialog* d) { return d->findChild<QPrintPreviewWidget*>()->pageCount(); }
    void ClickPrint() {
        Control<QToolButton>(w(), "BtPrint")->click();
        // Lets work queued by the click run before the test inspects the window.
        QCoreApplication::processEvents();
    }
    void ClosePreview() {
        Preview()->close();
        // Later checks expect the dialog to be gone after closing, so pending deferred deletes are
        // delivered before the remaining events run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QuietUi ui_;  // every dialog recorded instead of shown
    // References into the quiet UI's records, so tests can require that no dialog was raised.
    std::vector<QString>& messages_ = ui_.messages;
    std::vector<QString>& errors_ = ui_.errors;
};

TEST_F(PrintWindowTest, PrintButtonPreviewsEveryRowOfTheRecordTable) {
    struct Case {
        const char* name;
        int rows;
    } cases[] = {{"empty table: no pages", 0}, {"one reading", 1}, {"100 readings", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an emptied table, so rows from the previous case do not carry
        // over.
        w().T22GDB->Empty();
        Record(c.rows);
        ClickPrint();
        ReportPreviewDialog* d = Preview();
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->parent(), &w());
        ASSERT_EQ(d->Rows().size(), size_t(c.rows));
        for (size_t r = 0; r < d->Rows().size(); ++r) {
            for (int col = 0; col < kReportColumns; ++col) {
                // The preview's rows must match the table cell for cell, as text.
                EXPECT_EQ(d->Rows()[r][size_t(col)], w().T22GDB->CellText(r, col)) << "row " << r << " column " << col;
            }
        }
        EXPECT_EQ(PreviewPages(d), PageCount(size_t(c.rows), DefaultReportLayout()));
        // A page-sized window whatever the table holds, inside the screen.
        QCoreApplication::processEvents();
        EXPECT_GE(d->height(), 360);
        EXPECT_GE(d->width(), 480);
        // expandedTo raises the screen's available size to at least 480x360, and boundedTo leaves
        // the dialog size unchanged only if it fits that bound: on a 1920x1040 area a 500x700
        // dialog passes, a 500x1100 one does not.
        EXPECT_TRUE(d->screen()->availableGeometry().size().expandedTo(QSize(480, 360)).boundedTo(d->size()) ==
                    d->size());
        ClosePreview();
        // Looked up by the base dialog type, so any preview under that name counts.
        EXPECT_EQ(w().findChild<QPrintPreviewDialog*>(QStringLiteral("QuickRep1Preview")), nullptr);
    }
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(PrintWindowTest, ReadingsRecordedWhileThePreviewIsOpenShowOnlyInTheNextPreview) {
    Record(40);
    ClickPrint();
    ReportPreviewDialog* first = Preview();
    ASSERT_NE(first, nullptr);

    Record(5);     // the meter goes on recording
    ClickPrint();  // a second click while the preview shows: no new preview, no new rows
    EXPECT_EQ(Preview(), first);
    EXPECT_EQ(w().findChildren<ReportPreviewDialog*>().size(), 1);
    // The open preview keeps the 40 rows it had when it opened, while the table has grown to 45.
    EXPECT_EQ(first->Rows().size(), 40u);
    EXPECT_EQ(w().T22GDB->RowCount(), 45u);

    ClosePreview();
    ClickPrint();
    ASSERT_NE(Preview(), nullptr);
    // Only a preview opened after closing the first one sees the new rows.
    EXPECT_EQ(Preview()->Rows().size(), 45u);
    EXPECT_EQ(w().findChildren<ReportPreviewDialog*>().size(), 1);
}

TEST_F(PrintWindowTest, HiddenPrintButtonDoesNothing) {
    Record(3);
    ASSERT_TRUE(Control<QToolButton>(w(), "Print")->isHidden());
    // Calls the handler directly as well as clicking, so neither path may open a preview.
    w().PrintClick();
    Control<QToolButton>(w(), "Print")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(w().findChild<QPrintPreviewDialog*>(QStringLiteral("QuickRep1Preview")), nullptr);
    EXPECT_TRUE(w().findChildren<QPrintPreviewDialog*>().isEmpty());
    EXPECT_EQ(w().T22GDB->RowCount(), 3u);
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(PrintWindowTest, ThePreviewGoesWithTheWindow) {
    Record(2);
    ClickPrint();
    QPointer<QPrintPreviewDialog> d = w().findChild<QPrintPreviewDialog*>(QStringLiteral("QuickRep1Preview"));
    ASSERT_FALSE(d.isNull());
    // QPointer becomes null once its object is deleted, so this shows the preview is destroyed
    // with its parent window.
    window_.reset();
    EXPECT_TRUE(d.isNull());
}

// ---- ms42k report IN.db --pdf OUT.pdf ----

class ReportCommandTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }
    // A record table file holding n readings, written as the window's Save writes it.
    std::string TableWith(int n, const char* name) {
        const QString work = dir_.filePath(QStringLiteral("work.DB"));
        // QFile::copy does not overwrite an existing file, so the previous work copy is removed
        // first.
        QFile::remove(work);
        EXPECT_TRUE(QFile::copy(kEmptyTable, work));
        RecordTable t;
        t.Open(work.toStdString());
        for (int i = 1; i <= n; ++i) t.Append(Reading(i));
        // The saved file is what the command reads; the work copy is reused by the next call.
        SaveTable(t, Path(name));
        return Path(name);
    }
    struct Result {
        int status;
        std::string out;
        std::string err;
    };
    Result Run(const CliArgs& args) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = CmdReport(args);
        // Both streams are kept apart so tests can require standard output to stay empty.
        Result r{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        return r;
    }
    static QString PdfText(const std::string& pdf) {
        QProcess p;
        p.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), QString::fromStdString(pdf), QStringLiteral("-")});
        // Waits at most a minute; the text returned is whatever pdftotext wrote by then, possibly
        // nothing.
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QTemporaryDir dir_;
};

TEST_F(ReportCommandTest, WritesTheReportOfEveryRow) {
    const std::string in = TableWith(100, "session.db");
    const std::string out = Path("session.pdf");
    const Result r = Run({in, "--pdf", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // The only output is one status line on standard error naming the file, the row count and the
    // page count.
    EXPECT_EQ(r.err, "ms42k report: " + out + ": 100 rows, " +
                         std::to_string(PageCount(100, DefaultReportLayout())) + " pages\n");
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(out)));

    const QString text = PdfText(out);
    const int pages = PageCount(100, DefaultReportLayout());
    // pdftotext ends every page with a form feed.
    EXPECT_EQ(text.count(QLatin1Char('\f')), pages);
    // Title and foot are each printed once per page.
    EXPECT_EQ(text.count(QStringLiteral("The Data Print Title")), pages);
    EXPECT_EQ(text.count(QStringLiteral("The Data Print Foot")), pages);
    for (int i = 1; i <= 100; ++i) {
        const RecordRow row = Reading(i);
        // Each row must start a line with its number, a time, AC or DC, the value and the unit's
        // segment text, separated by spaces that layout mode keeps; the value and unit are escaped
        // because "." and "+*" are pattern characters.
        EXPECT_TRUE(
            text.contains(QRegularExpression(QStringLiteral("\\n\\s*%1\\s+\\d\\d:\\d\\d:\\d\\d\\s+%2\\s+%3\\s+%4")
                                                 .arg(i)
                                                 .arg(QString::fromStdString(row.DcAc))
                                                 .arg(QRegularExpression::escape(QString::fromStdString(row.Value)))
                                                 .arg(QRegularExpression::escape(SegmentText(row.Unit))))))
            << "row " << i;
    }
}

TEST_F(ReportCommandTest, ArgumentsAndFailures) {
    const std::string good = TableWith(3, "three.db");
    const std::string empty = TableWith(0, "empty.db");
    // A file with a table's name but plain text inside, for the "not a table" case.
    const std::string notATable = Path("notes.db");
    {
        QFile f(QString::fromStdString(notATable));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a table\n");
    }
    struct Case {
        const char* name;
        CliArgs args;
        int status;
        const char* errorPart;  // a part of the error text; empty: only the status line
        std::string output;     // a PDF that must (status 0, non-empty table) or must not exist
        bool written;
    } cases[] = {
        {"no arguments", {}, 2, "usage", "", false},
        {"no --pdf", {good}, 2, "usage", "", false},
        {"--pdf without a file", {good, "--pdf"}, 2, "usage", "", false},
        {"two tables", {good, good, "--pdf", Path("x.pdf")}, 2, "usage", Path("x.pdf"), false},
        {"unknown option", {good, "--png", Path("y.pdf")}, 2, "usage", Path("y.pdf"), false},
        {"missing table", {Path("none.db"), "--pdf", Path("a.pdf")}, 1, "none.db", Path("a.pdf"), false},
        {"not a table", {notATable, "--pdf", Path("b.pdf")}, 1, "notes.db", Path("b.pdf"), false},
        {"unwritable output", {good, "--pdf", Path("missing/c.pdf")}, 1, "missing/c.pdf", Path("missing/c.pdf"), false},
        {"empty table: nothing to print", {empty, "--pdf", Path("d.pdf")}, 0, "", Path("d.pdf"), false},
        {"options in any order", {"--pdf", Path("e.pdf"), good}, 0, "", Path("e.pdf"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;  // nothing but data goes to standard output
        // An empty error part marks a case that must succeed with only the status line.
        if (*c.errorPart) {
            EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
        } else {
            // One status line on standard error, no error.
            EXPECT_EQ(r.err.rfind("ms42k report: ", 0), 0u) << r.err;
            // Exactly one newline, so nothing besides the status line was written.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.find("cannot"), std::string::npos) << r.err;
        }
        if (!c.output.empty()) {
            // The empty table case returns status 0 yet must not leave a PDF behind; failing cases
            // must not create the output either.
            EXPECT_EQ(QFileInfo::exists(QString::fromStdString(c.output)), c.written);
        }
    }
}

}  // namespace
