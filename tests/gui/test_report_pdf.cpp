// The report as it comes out of a PDF file: the text of every page read back with the
// poppler tools (pdftotext, pdfinfo, pdftohtml), the fonts and positions of the elements, and
// the PDF writer's handling of empty tables and unwritable files.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/report.h"

namespace {

// Points per millimetre, 72 pt per inch over 25.4 mm per inch, about 2.835, so 10 mm is about
// 28.35 pt; pdftohtml at zoom 1 reports positions in points.
constexpr double kPtPerMm = 72.0 / 25.4;

// Runs a poppler tool and returns its standard output (the test fails when the tool does).
QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // A timeout of 60 s, a crash or a non-zero exit code is a failure. ADD_FAILURE does not abort
    // the test, and the empty string returned then matches none of the callers' patterns.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PdfPages(const QString& pdf) {
    // Reads the "Pages:" line of pdfinfo's report. When the tool failed or printed no such line,
    // the result is -1, which equals no expected page count.
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(Run(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The text of one page (1-based), laid out as it stands on the paper.
QString PageText(const QString& pdf, int page) {
    // -layout keeps the horizontal placement, so the fields of one row stay on one line. -f and -l
    // set to the same page limit the output to that page, and "-" sends it to standard output.
    return Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page),
                                             QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
}

// One piece of text on a page as pdftohtml finds it: position in points, font family.
struct PdfText {
    QString text;
    // left and top are set for every element by PageElements, in points from the page's top-left
    // corner.
    double left;
    double top;
    QString family;
    double width = 0;
};

std::vector<PdfText> PageElements(const QString& pdf, int page) {
    // -xml gives structured output, -i leaves images out, -stdout returns it as a string, and
    // -zoom 1 keeps coordinates in PDF points.
    const QString xml =
        Run(QStringLiteral("pdftohtml"), {QStringLiteral("-xml"), QStringLiteral("-i"), QStringLiteral("-stdout"),
                                          QStringLiteral("-zoom"), QStringLiteral("1"), QStringLiteral("-f"),
                                          QString::number(page), QStringLiteral("-l"), QString::number(page), pdf});
    // Each fontspec id maps to its family. fontspec elements come before the text that refers to
    // them, so the map is filled as the reader goes; an unknown id yields an empty family.
    std::map<QString, QString> families;
    std::vector<PdfText> out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement) continue;
        const auto a = r.attributes();
        if (r.name() == QStringLiteral("fontspec")) {
            families[a.value(QStringLiteral("id")).toString()] = a.value(QStringLiteral("family")).toString();
        } else if (r.name() == QStringLiteral("text")) {
            PdfText t;
            t.left = a.value(QStringLiteral("left")).toDouble();
            t.top = a.value(QStringLiteral("top")).toDouble();
            t.width = a.value(QStringLiteral("width")).toDouble();
            t.family = families[a.value(QStringLiteral("font")).toString()];
            // A text element can hold child markup such as bold or italic tags, so their text is
            // included; trimmed drops the padding around it.
            t.text = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            out.push_back(t);
        }
    }
    return out;
}

// "Liberation Sans" as the PDF names it ("LiberationSans", "ABCDEF+LiberationSans-Regular").
QString Squeezed(QString s) { return s.remove(QLatin1Char(' ')).toLower(); }

// The family Qt actually matched for the requested font on this system, which is the one the
// writer can embed; the requested name could differ from it.
QString FamilyOf(ReportFontKind kind) { return QFontInfo(ReportFont(kind)).family(); }

// A recorded session: every row distinct, all unit symbols, AC/DC and AUTO both ways.
ReportRows Session(int n) {
    // The units cycle every 8 rows, the modes every 3 and AUTO every 2. Over 24 consecutive rows
    // every combination of unit and mode therefore occurs.
    static const char* const units[] = {"V", "+*", "k*", ")", "m@", "&", "mA", "nF"};
    static const char* const modes[] = {"DC", "AC", ""};
    ReportRows rows;
    for (int i = 0; i < n; ++i) {
        ReportRow row;
        row[0] = std::to_string(i + 1);
        char time[16];
        // Minutes are i / 60 and seconds are i % 60, so i = 75 gives "10:01:15".
        std::snprintf(time, sizeof time, "10:%02d:%02d", i / 60, i % 60);
        row[1] = time;
        row[2] = modes[i % 3];
        row[3] = std::to_string(1000 + i) + ".5";  // unique and of equal width: 1000.5 .. 1099.5
        row[4] = units[i % 8];
        row[5] = i % 2 ? "AUTO" : "";
        rows.push_back(row);
    }
    return rows;
}

class ReportPdf : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    // Each test gets a fresh directory, removed with everything in it when the fixture is
    // destroyed; Path(".") names the directory itself.
    QTemporaryDir dir_;
};

// ---- the text of every page ----

TEST_F(ReportPdf, HundredRowsGiveFullPagesWithTitleCaptionsRowsAndFooterOnEach) {
    const ReportRows rows = Session(100);
    const QString pdf = Path("hundred.pdf");
    const int perPage = DetailLinesPerPage(DefaultReportLayout());
    // Ceiling division. If perPage were 40, (100 + 39) / 40 = 3 pages, the last one holding 20
    // rows.
    const int expectedPages = (100 + perPage - 1) / perPage;

    // Taken just before writing, so the date strings checked below are the ones the writer could
    // have printed.
    const QDate today = QDate::currentDate();
    ASSERT_EQ(WriteReportPdf(pdf, rows), expectedPages);
    ASSERT_EQ(PdfPages(pdf), expectedPages);
    // Pins the count, so a layout change that alters the lines per page fails here, not in some
    // later check.
    ASSERT_EQ(expectedPages, 3);

    std::vector<QString> pages;
    for (int p = 1; p <= expectedPages; ++p) pages.push_back(PageText(pdf, p));

    for (int p = 0; p < expectedPages; ++p) {
        const QString& text = pages[size_t(p)];
        SCOPED_TRACE("page " + std::to_string(p + 1));
        // Title first, then the captions, the detail lines and the footer last.
        const qsizetype title = text.indexOf(QStringLiteral("The Data Print Title"));
        const qsizetype captions =
            text.indexOf(QRegularExpression(QStringLiteral("No\\s+Time\\s+DC/AC\\s+Value\\s+Unit\\s+AUTO")));
        const qsizetype foot = text.indexOf(QStringLiteral("The Data Print Foot"));
        ASSERT_GE(title, 0);
        ASSERT_GT(captions, title);
        ASSERT_GT(foot, captions);
        EXPECT_EQ(text.count(QStringLiteral("The Data Print Title")), 1);
        EXPECT_EQ(text.count(QStringLiteral("The Data Print Foot")), 1);
        // The footer holds its text and nothing else: no page number, no date, on its line or
        // anywhere on the page.
        const QStringList footLines = text.mid(foot).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(footLines.isEmpty());
        EXPECT_EQ(footLines.first().trimmed().toStdString(), "The Data Print Foot");
        for (const QString& after : footLines.mid(1))
            EXPECT_TRUE(after.trimmed().isEmpty()) << "below the footer: " << after.toStdString();
        // Case-insensitive, so any "Page 1" or "page 1 of 3" label fails.
        EXPECT_FALSE(text.contains(QStringLiteral("Page"), Qt::CaseInsensitive)) << text.toStdString();
        // Catches ISO-like dates and dotted or slashed day/month forms in any order. The locale's
        // own short and long formats are checked below, since they may match neither pattern.
        EXPECT_FALSE(text.contains(
            QRegularExpression(QStringLiteral("\\d{4}-\\d{1,2}-\\d{1,2}|\\d{1,2}[./]\\d{1,2}[./]\\d{2,4}"))))
            << text.toStdString();
        for (const QString& date : {today.toString(Qt::ISODate), QLocale().toString(today, QLocale::ShortFormat),
                                    QLocale().toString(today, QLocale::LongFormat)})
            EXPECT_FALSE(text.contains(date)) << date.toStdString();

        // The rows of this page, each on its own line with all of its fields, in table order.
        const QStringList lines = text.split(QLatin1Char('\n'));
        const size_t first = size_t(p) * size_t(perPage);
        // Clamped for the last, partial page. With 100 rows and 40 per page, page 3 would run from
        // index 80 to 100.
        const size_t last = std::min(rows.size(), first + size_t(perPage));
        // Searching from the captions onward, each value must lie after the previous one and
        // before the footer. The values from Session are unique, so indexOf finds that row and no
        // other.
        qsizetype previous = captions;
        for (size_t r = first; r < last; ++r) {
            const ReportRow& row = rows[r];
            const QString value = QString::fromStdString(row[3]);
            const qsizetype at = text.indexOf(value);
            ASSERT_GT(at, previous) << "row " << r + 1 << " missing or out of order";
            ASSERT_LT(at, foot) << "row " << r + 1 << " below the footer";
            previous = at;
            // The value was just found in the page text and holds no newline, so some line
            // contains it.
            const QString line =
                *std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(value); });
            QStringList expected;
            for (int c = 0; c < kReportColumns; ++c) {
                const QString shown = ReportFieldText(c, row[size_t(c)]);
                // Columns whose shown text is empty add no token; for row 3 (i = 2) both the mode
                // and the AUTO field are "" in Session. escape keeps the "." of a value literal.
                if (!shown.isEmpty()) expected << QRegularExpression::escape(shown);
            }
            // Anchored at both ends, so the line must hold exactly these fields, in column order,
            // separated by whitespace.
            EXPECT_TRUE(line.contains(QRegularExpression(
                QStringLiteral("^\\s*") + expected.join(QStringLiteral("\\s+")) + QStringLiteral("\\s*$"))))
                << "row " << r + 1 << ": " << line.toStdString();
        }
        // No row of another page shows up here.
        for (size_t r = 0; r < rows.size(); ++r) {
            // Values are unique across the table, so finding another page's value means that row
            // was printed twice or on the wrong page.
            if (r >= first && r < last) continue;
            EXPECT_FALSE(text.contains(QString::fromStdString(rows[r][3])))
                << "row " << r + 1 << " also on page " << p + 1;
        }
    }
}

TEST_F(ReportPdf, OneReadingGivesOnePageWithOneDetailLine) {
    const ReportRows rows = {{"1", "09:15:00", "AC", "230.4", "V", "AUTO"}};
    const QString pdf = Path("one.pdf");
    ASSERT_EQ(WriteReportPdf(pdf, rows), 1);
    ASSERT_EQ(PdfPages(pdf), 1);
    const QString text = PageText(pdf, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("The Data Print Title")));
    EXPECT_TRUE(text.contains(QStringLiteral("The Data Print Foot")));
    // The newline on each side requires the row to stand on a line of its own, with no other text
    // beside it.
    EXPECT_TRUE(
        text.contains(QRegularExpression(QStringLiteral("\\n\\s*1\\s+09:15:00\\s+AC\\s+230\\.4\\s+V\\s+AUTO\\s*\\n"))))
        << text.toStdString();
}

TEST_F(ReportPdf, UnitSymbolsPrintAsTheMeterShowsThem) {
    struct Case {
        const char* codes;
        const char* shown;
    } cases[] = {{"+*", "µΩ"}, {"M*", "MΩ"}, {")", "▶|"}, {"&", "♫"}, {"+A", "µA"}};
    ReportRows rows;
    for (const auto& c : cases) {
        rows.push_back(
            {std::to_string(rows.size() + 1), "08:00:00", "DC", std::to_string(rows.size() + 7) + ".25", c.codes, ""});
    }
    const QString pdf = Path("units.pdf");
    ASSERT_EQ(WriteReportPdf(pdf, rows), 1);
    const QStringList lines = PageText(pdf, 1).split(QLatin1Char('\n'));
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString value = QString::fromStdString(rows[i][3]);
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(value); });
        // Stops here so that the end iterator is never dereferenced below.
        ASSERT_NE(line, lines.end()) << cases[i].codes;
        EXPECT_TRUE(line->trimmed().endsWith(QString::fromUtf8(cases[i].shown)))
            << cases[i].codes << ": " << line->toStdString();
    }
}

// ---- fonts and positions on the paper ----

TEST_F(ReportPdf, ElementsStandAtTheirPositionsInTheirFonts) {
    // A negative value and a unit code that prints as µΩ, each checked for its font.
    const ReportRows rows = {{"42", "11:22:33", "DC", "-3.141", "+*", "AUTO"}};
    const QString pdf = Path("fonts.pdf");
    ASSERT_EQ(WriteReportPdf(pdf, rows), 1);
    const std::vector<PdfText> elements = PageElements(pdf, 1);
    // The form's design on A4 with 10 mm margins, in millimetres from the paper's corner: bands
    // at 10 (page header), 20.58 (column header), 31.16 (first detail) and 276.42 (footer).
    using K = ReportFontKind;
    struct Expect {
        QString text;
        double leftMm;  // negative: centred on the band
        double topMm;
        ReportFontKind font;
    };
    // Caption baseline band: 20.58 + 4.23 = 24.81 mm, about 70.3 pt.
    const double caption = 20.58 + 4.23;
    // First detail band: 31.16 + 2.12 = 33.28 mm, about 94.3 pt.
    const double field = 31.16 + 2.12;
    const std::vector<Expect> expects = {
        {QStringLiteral("The Data Print Title"), -1, 10 + 2.12, K::Report},
        {QStringLiteral("No"), 10 + 8.47, caption, K::Report},
        {QStringLiteral("Time"), 10 + 33.87, caption, K::Report},
        {QStringLiteral("DC/AC"), 10 + 64.29, caption, K::Arial},
        {QStringLiteral("Value"), 10 + 99.48, caption, K::Report},
        {QStringLiteral("Unit"), 10 + 132.29, caption, K::Report},
        {QStringLiteral("AUTO"), 10 + 162.98, caption, K::Report},
        {QStringLiteral("42"), 10 + 8.47, field, K::Arial},
        {QStringLiteral("11:22:33"), 10 + 33.87, field, K::Arial},
        {QStringLiteral("DC"), 10 + 65.62, field, K::Arial},
        {QStringLiteral("-3.141"), 10 + 99.48, field, K::Arial},
        {QString::fromUtf8("µΩ"), 10 + 131.23, field, K::Report},
        {QStringLiteral("AUTO"), 10 + 162.98, field, K::Report},
        {QStringLiteral("The Data Print Foot"), 10 + 8.47, 276.42 + 4.23, K::Report},
    };
    for (const auto& e : expects) {
        // Captions and fields can share a text ("AUTO"): pick the one nearest the expected top.
        const PdfText* best = nullptr;
        for (const auto& t : elements) {
            if (t.text != e.text) continue;
            // "AUTO" appears at about 24.81 mm as a caption and at 33.28 mm as a field; the nearer
            // top decides which one is checked.
            if (!best || std::abs(t.top - e.topMm * kPtPerMm) < std::abs(best->top - e.topMm * kPtPerMm)) best = &t;
        }
        ASSERT_NE(best, nullptr) << e.text.toStdString() << " not on the page";
        SCOPED_TRACE(e.text.toStdString());
        // Within 0.6 mm: pdftohtml rounds to whole points and measures the glyph box.
        if (e.leftMm >= 0) {
            // 1.7 pt divided by 2.835 gives about 0.6 mm.
            EXPECT_NEAR(best->left, e.leftMm * kPtPerMm, 1.7);
        } else {
            // A centred title starts right of the left margin plus 100 pt (about 128 pt) and left
            // of 105 mm, the middle of the 210 mm wide A4 sheet.
            EXPECT_GT(best->left, 10 * kPtPerMm + 100);
            EXPECT_LT(best->left, 105 * kPtPerMm);
        }
        EXPECT_NEAR(best->top, e.topMm * kPtPerMm, 1.7);
        // Squeezing both names lets "liberationsans" match inside "abcdef+liberationsans-regular".
        EXPECT_TRUE(Squeezed(best->family).contains(Squeezed(FamilyOf(e.font))))
            << best->family.toStdString() << " instead of " << FamilyOf(e.font).toStdString();
    }
}

// ---- files ----

TEST_F(ReportPdf, EmptyTablePrintsNothingAndWritesNoFile) {
    const QString pdf = Path("empty.pdf");
    // No rows means no pages, and the file must not be created at all, not even empty.
    EXPECT_EQ(WriteReportPdf(pdf, {}), 0);
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(ReportPdf, UnwritableOutputIsAnErrorNamingTheFileAndLeavesNoFile) {
    const ReportRows rows = Session(3);
    // A path in a folder that does not exist, and a path that is the directory itself; neither can
    // be opened as a file.
    const char* const targets[] = {"no-such-folder/out.pdf", "."};
    for (const char* target : targets) {
        const QString path = Path(target);
        // Only std::runtime_error is caught. Any other exception escapes to gtest and fails the
        // test.
        try {
            WriteReportPdf(path, rows);
            ADD_FAILURE() << "no error for " << target;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
        }
    }
    // The writer must not create missing folders on the way.
    EXPECT_FALSE(QFileInfo::exists(Path("no-such-folder")));
}

TEST_F(ReportPdf, AnExistingFileIsReplacedByTheNewReport) {
    const QString pdf = Path("again.pdf");
    ASSERT_EQ(WriteReportPdf(pdf, Session(100)), PageCount(100, DefaultReportLayout()));
    ASSERT_EQ(WriteReportPdf(pdf, Session(1)), 1);
    EXPECT_EQ(PdfPages(pdf), 1);
    // "1001.5" is row 2 of the first report; Session(1) holds only "1000.5", so any leftover of
    // the old file would show here.
    EXPECT_FALSE(PageText(pdf, 1).contains(QStringLiteral("1001.5")));
}

// A report that cannot be written leaves the old one whole: a read-only report is refused
// and keeps its pages and its permissions, and no temporary file is left beside it.
TEST_F(ReportPdf, AFailedWriteLeavesTheOldReportIntact) {
    const QString pdf = Path("kept.pdf");
    ASSERT_EQ(WriteReportPdf(pdf, Session(1)), 1);
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The old bytes are kept for comparison once the failed write has been attempted.
    const QByteArray old = f.readAll();
    f.close();
    // Read permission only, for owner, group and others; opening the file for writing is then
    // refused.
    ASSERT_TRUE(QFile::setPermissions(pdf, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    try {
        WriteReportPdf(pdf, Session(100));
        ADD_FAILURE() << "no error for a read-only report";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(pdf.toStdString()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    EXPECT_EQ(PdfPages(pdf), 1);
    // QDir::Hidden also lists dot-files, so a hidden temporary file left beside the report would
    // appear here.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.pdf")});
}

// ---- painting onto any paged device ----

TEST_F(ReportPdf, PaintingFollowsThePaperOfTheDeviceAndStopsWhenAsked) {
    struct Case {
        const char* name;
        QPageSize::PageSizeId size;
        QPageLayout::Orientation orientation;
        // Returning false from the progress callback asks PaintReport to stop. With stopAfter 2
        // the test expects exactly 2 pages to be painted and reported.
        int stopAfter;  // 0: never
    } cases[] = {
        {"A4 portrait", QPageSize::A4, QPageLayout::Portrait, 0},
        {"A5 portrait", QPageSize::A5, QPageLayout::Portrait, 0},
        {"A4 landscape", QPageSize::A4, QPageLayout::Landscape, 0},
        {"A4, stopped after page 2", QPageSize::A4, QPageLayout::Portrait, 2},
    };
    const ReportRows rows = Session(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pdf = Path("device.pdf");
        // One file name is shared by all cases, so it is removed first to keep a previous case's
        // PDF from satisfying the page count.
        QFile::remove(pdf);
        int expected = 0;
        {
            // The writer lives only in this block; its destructor finishes the file before pdfinfo
            // reads it.
            QPdfWriter writer(pdf);
            writer.setResolution(300);
            writer.setPageLayout(
                QPageLayout(QPageSize(c.size), c.orientation, QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
            // The total comes from the writer's own paper and orientation, so A5 and landscape
            // give a different count from A4 portrait.
            const int all = PageCount(rows.size(), ReportLayoutFor(writer.pageLayout()));
            expected = c.stopAfter ? c.stopAfter : all;
            std::vector<int> seen;
            const int painted = PaintReport(writer, rows, [&](int done, int count) {
                // The total passed to the callback stays the full page count even when painting is
                // stopped early.
                EXPECT_EQ(count, all);
                seen.push_back(done);
                return done != c.stopAfter;
            });
            EXPECT_EQ(painted, expected);
            EXPECT_EQ(int(seen.size()), expected);
        }
        ASSERT_EQ(PdfPages(pdf), expected);
        // The last page painted ends with its own rows and still carries the footer.
        const QString last = PageText(pdf, expected);
        EXPECT_TRUE(last.contains(QStringLiteral("The Data Print Foot")));
        // The same layout is rebuilt here because the writer no longer exists.
        const QPageLayout layout(QPageSize(c.size), c.orientation, QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        // RowsOnPage takes a zero-based page index. The last row on that page, index first + count
        // - 1, must be printed on it.
        const PageRows onLast = RowsOnPage(expected - 1, rows.size(), ReportLayoutFor(layout));
        EXPECT_TRUE(last.contains(QString::fromStdString(rows[onLast.first + onLast.count - 1][3])));
    }
}

}  // namespace
