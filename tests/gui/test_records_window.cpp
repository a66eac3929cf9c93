// The recording controls, the grid and the data-file handlers of the main window, driven
// the way a user drives them (menu items, edits, buttons, dialogs answered by the hooks).
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QPaintEvent>
#include <QImage>
#include <QMessageBox>
#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/application.h"
#include "gui/tfcomm.h"
#include "window_test_support.h"
#include "meter/convert.h"
#include "records/recordtable.h"
#include "records/recordtablemodel.h"

namespace {

class RecordsWindow : public WindowTest {
protected:
    // The table is copied by Start, when the test wants one.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        Ui::ShowMessage = [this](const QString& t) { messages_.push_back(t.toStdString()); };
        Ui::ShowError = [this](const QString& t) { errors_.push_back(t.toStdString()); };
        Ui::OpenFileName = [this](const QString& filter) {
            filters_.push_back(filter.toStdString());
            return QString::fromStdString(openName_);
        };
        Ui::SaveFileName = [this](const QString& filter, const QString& ext) {
            filters_.push_back(filter.toStdString());
            defaultExt_ = ext.toStdString();
            return QString::fromStdString(saveName_);
        };
        Ui::AskSaveBeforeExit = [this] {
            ++exitQuestions_;
            return exitChoice_;
        };
        Ui::AskSaveRows = [this](const QString& q) {
            rowQuestions_.push_back(q.toStdString());
            return rowsChoice_;
        };
        Ui::AskYesNo = [this](const QString& q) {
            yesNoQuestions_.push_back(q.toStdString());
            return restoreAnswer_;
        };
        Ui::QuitApplication = [this] { ++quitCalls_; };
    }
    void TearDown() override {
        WindowTest::TearDown();
        Ui::ResetHooks();
    }
    void Start(bool withTable = true) {
        if (withTable) {
            ASSERT_NO_FATAL_FAILURE(CopyTable());
        }
        AppOptions o = InFolder();
        o.tableTemplate = tableTemplate_;
        StartWindow(o, false);
    }
    std::string Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }
    void Reading(const std::string& value, const std::string& acdc = "DC", const std::string& unit = " V",
                 const std::string& autoText = "") {
        w_->State.ValueText = value;
        w_->State.AcDcText = acdc;
        w_->State.SymbolText = unit;
        w_->State.AutoText = autoText;
        w_->State.ValueNum = 1.0f;
        w_->INDataToTable();
    }
    int GridRows() const { return Control<QTableView>(*w_, "DBGrid1")->model()->rowCount(); }
    QString Cell(int row, int col) const {
        return Control<QTableView>(*w_, "DBGrid1")->model()->index(row, col).data().toString();
    }
    static std::string ReadAll(const std::string& path) {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly)) return "<missing>";
        return f.readAll().toStdString();
    }

    std::string tableTemplate_;  // empty: the template installed with the program
    std::unique_ptr<TFCOMM>& w_ = window_;
    std::vector<std::string> messages_, errors_, filters_;
    std::string openName_, saveName_, defaultExt_;
    Ui::ExitChoice exitChoice_ = Ui::ExitChoice::Discard;
    Ui::ExitChoice rowsChoice_ = Ui::ExitChoice::Discard;
    std::vector<std::string> rowQuestions_, yesNoQuestions_;
    bool restoreAnswer_ = false;
    int exitQuestions_ = 0;
    int quitCalls_ = 0;
};

TEST_F(RecordsWindow, StartupOpensTheTableAndTheGridShowsItsColumns) {
    Start();
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_TRUE(w_->T22GDB->IsOpen());
    EXPECT_EQ(GridRows(), 0);
    const char* titles[] = {"No", "Time", "DC/AC", "Value", "Unit", "AUTO"};
    const Qt::Alignment align[] = {Qt::AlignLeft,  Qt::AlignHCenter, Qt::AlignHCenter,
                                   Qt::AlignRight, Qt::AlignRight,   Qt::AlignLeft};
    auto* m = Control<QTableView>(*w_, "DBGrid1")->model();
    ASSERT_EQ(m->columnCount(), 6);
    Reading("00.66", "DC", "k*", "AUTO");
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString().toStdString(), titles[c]);
        const auto a = Qt::Alignment(m->index(0, c).data(Qt::TextAlignmentRole).toInt());
        EXPECT_TRUE(a & align[c]) << c;
    }
    EXPECT_EQ(Cell(0, 4), QStringLiteral("k") + QChar(0x03A9));  // the unit as the meter's symbols
    EXPECT_TRUE(Control<QTableView>(*w_, "DBGrid1")->editTriggers() == QAbstractItemView::NoEditTriggers);
}

TEST_F(RecordsWindow, MissingTableIsReportedAndStartUpGoesOn) {
    // Without a template to make it from, the missing table stays missing.
    tableTemplate_ = Path("no-such-template.DB");
    Start(false);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("Ms35fdb.DB"), std::string::npos) << errors_[0];
    EXPECT_FALSE(w_->T22GDB->IsOpen());
    EXPECT_EQ(w_->State.RecordLimit, 10000);  // later start-up steps ran
    EXPECT_EQ(w_->windowTitle(), QStringLiteral("MS42K Interface Program _Ver: 1.00"));
    // Readings meet the closed table: reported once, not for every frame.
    EXPECT_THROW(Reading("1"), TableError);
    EXPECT_NO_THROW(Reading("2"));
    EXPECT_EQ(GridRows(), 0);
    // The window says plainly that it is not recording, and the log has one line about it.
    EXPECT_TRUE(Control<QLabel>(*w_, "RecordStateLabel")->isVisibleTo(w_.get()));
    EXPECT_TRUE(Control<QLabel>(*w_, "RecordStateLabel")->text().contains(QStringLiteral("NOT RECORDING")));
    int lines = 0;
    for (int i = 0; i < Control<QListWidget>(*w_, "HistoryListBox")->count(); ++i)
        lines +=
            Control<QListWidget>(*w_, "HistoryListBox")->item(i)->text().startsWith(QStringLiteral("Not recording"))
                ? 1
                : 0;
    EXPECT_EQ(lines, 1);
}

TEST_F(RecordsWindow, ReadingsAppendAndTheGridFollows) {
    Start();
    for (int i = 0; i < 5; ++i) Reading(std::to_string(i));
    EXPECT_EQ(GridRows(), 5);
    EXPECT_EQ(Control<QTableView>(*w_, "DBGrid1")->currentIndex().row(), 4);
    EXPECT_EQ(Control<QTableView>(*w_, "DBGrid1")->model()->headerData(4, Qt::Vertical).toString(),
              QString(QChar(0x25B6)));
    EXPECT_EQ(Control<QTableView>(*w_, "DBGrid1")->model()->headerData(3, Qt::Vertical).toString(), QString());
    EXPECT_EQ(Cell(4, 0), QStringLiteral("5"));
    EXPECT_EQ(w_->Session->NextRecordNo(), 6);
    EXPECT_EQ(w_->Session->RowsRecorded(), 5);
}

// The grid paints after appended rows only what they change: what is on the screen after
// readings arrive one by one (each painted before the next, the grid following them, as when
// recording) is what a whole paint of the grid (its rows, its headers and its scroll bar)
// shows, from the first rows to a scrolled grid; and once it scrolls, a reading paints a small
// part of its rows, not every row in view.
TEST_F(RecordsWindow, GridPaintedRowByRowShowsWhatAWholePaintShows) {
    ASSERT_NO_FATAL_FAILURE(CopyTable());
    StartWindow(InFolder(), true);
    QTableView* grid = Control<QTableView>(*w_, "DBGrid1");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
    struct PaintedArea : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } area;
    grid->viewport()->installEventFilter(&area);
    QScreen* screen = w_->screen();
    // The grid with its headers and its scroll bar, as on the screen once the events of the
    // reading (and those they post) are handled.
    const auto shown = [&] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const QPoint at = grid->mapTo(w_.get(), QPoint(0, 0));
        return screen->grabWindow(w_->winId(), at.x(), at.y(), grid->width(), grid->height()).toImage();
    };
    const int rowsInView = grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize();
    for (int i = 1; i <= rowsInView + 12; ++i) {
        area.painted = QRegion();
        Reading(std::to_string(i % 7) + ".00" + std::to_string(i % 10));
        const QImage rowByRow = shown();
        if (i > rowsInView + 1) {
            EXPECT_LT(area.painted.boundingRect().height(), grid->viewport()->height() / 2) << "after reading " << i;
        }
        grid->repaint();
        const QImage whole = shown();
        ASSERT_FALSE(whole.isNull());
        ASSERT_EQ(rowByRow, whole) << "after reading " << i;
    }
    EXPECT_EQ(grid->rowAt(grid->viewport()->height() - 1), grid->model()->rowCount() - 1);
}

TEST_F(RecordsWindow, LimitMenu) {
    Start();
    struct Case {
        const char* item;
        int32_t limit;
    };
    const Case cases[] = {{"N10001", 1000},     {"N50001", 5000},       {"N100001", 10000},     {"N500001", 50000},
                          {"N1000001", 100000}, {"limitess", 10000000}, {"limitess", 10000000}, {"N10001", 1000}};
    QAction* all[] = {Control<QAction>(*w_, "N10001"),   Control<QAction>(*w_, "N50001"),
                      Control<QAction>(*w_, "N100001"),  Control<QAction>(*w_, "N500001"),
                      Control<QAction>(*w_, "N1000001"), Control<QAction>(*w_, "limitess")};
    for (const auto& c : cases) {
        QAction* item = Control<QAction>(*w_, c.item);
        item->trigger();
        EXPECT_EQ(w_->State.RecordLimit, c.limit);
        for (QAction* a : all) EXPECT_EQ(a->isChecked(), a == item) << a->text().toStdString();
    }
    // With the limit 1000 the 1001st reading is dropped.
    for (int i = 0; i < 1001; ++i) Reading(std::to_string(i));
    EXPECT_EQ(GridRows(), 1000);
    EXPECT_EQ(w_->Session->RowsRecorded(), 1000);
}

TEST_F(RecordsWindow, KeyFilterLetsOnlyDigitsAndBackspaceThrough) {
    Start();
    struct Case {
        const char* edit;
        const char* typed;
        const char* text;
    };
    const Case cases[] = {{"RecordSITime", "1a-+2 .", "12"}, {"TimeInt", "9x9", "99"}, {"TimeS", "5", "5"}};
    for (const auto& c : cases) {
        QLineEdit* e = Control<QLineEdit>(*w_, c.edit);
        e->clear();
        QTest::keyClicks(e, QString::fromLatin1(c.typed));
        EXPECT_EQ(e->text().toStdString(), c.text) << c.typed;
    }
    Control<QLineEdit>(*w_, "RecordSITime")->setText(QStringLiteral("123"));
    Control<QLineEdit>(*w_, "RecordSITime")->end(false);
    QTest::keyClick(Control<QLineEdit>(*w_, "RecordSITime"), Qt::Key_Backspace);
    EXPECT_EQ(Control<QLineEdit>(*w_, "RecordSITime")->text(), QStringLiteral("12"));
    EXPECT_EQ(w_->Session->SampleCountdown(), 12);  // every change reloads the countdown
}

TEST_F(RecordsWindow, SamplingCountdownWithTheTimer) {
    Start();
    Control<QCheckBox>(*w_, "RecordSI")->setChecked(true);
    Control<QLineEdit>(*w_, "RecordSITime")->setText(QStringLiteral("3"));
    w_->Session->SetSampleCountdown(0);
    Reading("a");
    Reading("b");  // dropped: 3 s to go
    for (int i = 0; i < 3; ++i) w_->TrecordTimer();
    Reading("c");
    EXPECT_EQ(GridRows(), 2);
    EXPECT_EQ(Cell(1, 3), QStringLiteral("c"));
    // Editing the interval restarts the countdown at once.
    Control<QLineEdit>(*w_, "RecordSITime")->setText(QStringLiteral("1"));
    EXPECT_EQ(w_->Session->SampleCountdown(), 1);
    // Pasted text that is no integer raises the conversion error; "-" counts as 0.
    const QSignalBlocker block(Control<QLineEdit>(*w_, "RecordSITime"));
    Control<QLineEdit>(*w_, "RecordSITime")->setText(QStringLiteral("x"));
    EXPECT_THROW(w_->RecordSITimeChange(), ConvertError);
    Control<QLineEdit>(*w_, "RecordSITime")->setText(QStringLiteral("-"));
    w_->RecordSITimeChange();
    EXPECT_EQ(w_->Session->SampleCountdown(), 0);
}

TEST_F(RecordsWindow, StartTimeIsCheckedOnKeyRelease) {
    Start();
    struct Case {
        const char *h, *m, *s;
        int messages;
        const char *th, *tm, *ts;  // texts afterwards
        int vh, vm, vs;            // values afterwards (set before: 1, 2, 3)
    };
    const Case cases[] = {
        {"23", "59", "59", 0, "23", "59", "59", 23, 59, 59},
        {"24", "59", "59", 1, "00", "59", "59", 1, 59, 59},
        {"24", "60", "61", 3, "00", "00", "00", 1, 2, 3},
        {"0", "60", "0", 1, "0", "00", "0", 0, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.h) + ":" + c.m + ":" + c.s);
        w_->State.RecallHour = 1;
        w_->State.RecallMinute = 2;
        w_->State.RecallSecond = 3;
        Control<QLineEdit>(*w_, "TimeH")->setText(QString::fromLatin1(c.h));
        Control<QLineEdit>(*w_, "TimeM")->setText(QString::fromLatin1(c.m));
        Control<QLineEdit>(*w_, "TimeS")->setText(QString::fromLatin1(c.s));
        messages_.clear();
        // A key pressed and released in the edit (one that types nothing).
        QTest::keyPress(Control<QLineEdit>(*w_, "TimeM"), Qt::Key_Shift);
        QTest::keyRelease(Control<QLineEdit>(*w_, "TimeM"), Qt::Key_Shift);
        EXPECT_EQ(int(messages_.size()), c.messages);
        for (const auto& m : messages_) EXPECT_EQ(m, "Input error!");
        EXPECT_EQ(Control<QLineEdit>(*w_, "TimeH")->text().toStdString(), c.th);
        EXPECT_EQ(Control<QLineEdit>(*w_, "TimeM")->text().toStdString(), c.tm);
        EXPECT_EQ(Control<QLineEdit>(*w_, "TimeS")->text().toStdString(), c.ts);
        EXPECT_EQ(w_->State.RecallHour, c.vh);
        EXPECT_EQ(w_->State.RecallMinute, c.vm);
        EXPECT_EQ(w_->State.RecallSecond, c.vs);
    }
    // A text that is no integer stops the check with the conversion error.
    Control<QLineEdit>(*w_, "TimeH")->setText(QString());
    try {
        w_->TimeHKeyUp(Control<QLineEdit>(*w_, "TimeH"));
        ADD_FAILURE() << "no conversion error";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
}

TEST_F(RecordsWindow, RecallStepsStampTheRows) {
    Start();
    struct Case {
        bool check;  // RecallCheck checked (start 00:00:00) or unchecked (23:59:59)
        const char* interval;
        std::vector<const char*> times;
    };
    const Case cases[] = {
        {false, "1", {}},  // unchecked: the current time (checked below by its form only)
        {true, "7200", {"02:00:00", "04:00:00"}},
        {true, "0", {"04:00:00", "04:00:00"}},  // still checked: the stamp stays where it was
    };
    for (const auto& c : cases) {
        w_->RecordNewClick();
        if (Control<QCheckBox>(*w_, "RecallCheck")->isChecked() != c.check)
            Control<QCheckBox>(*w_, "RecallCheck")->click();
        EXPECT_EQ(Control<QLineEdit>(*w_, "TimeH")->text(), c.check ? QStringLiteral("00") : QStringLiteral("23"));
        EXPECT_EQ(Control<QLineEdit>(*w_, "TimeS")->text(), c.check ? QStringLiteral("00") : QStringLiteral("59"));
        Control<QLineEdit>(*w_, "TimeInt")->setText(QString::fromLatin1(c.interval));
        for (size_t i = 0; i < std::max<size_t>(c.times.size(), 1); ++i) w_->RecallDataTestClick();
        for (size_t i = 0; i < c.times.size(); ++i) EXPECT_EQ(Cell(int(i), 1).toStdString(), c.times[i]) << c.interval;
        if (!c.check) {
            EXPECT_EQ(Cell(0, 1).size(), 8);
        }
    }
    // 23:59:59 + 1 wraps to 0:00:00 (the start time typed by the user).
    Control<QLineEdit>(*w_, "TimeH")->setText(QStringLiteral("23"));
    Control<QLineEdit>(*w_, "TimeM")->setText(QStringLiteral("59"));
    Control<QLineEdit>(*w_, "TimeS")->setText(QStringLiteral("59"));
    w_->RecallCheckExit();
    Control<QLineEdit>(*w_, "TimeInt")->setText(QStringLiteral("1"));
    const int before = GridRows();
    w_->RecallDataTestClick();
    EXPECT_EQ(Cell(before, 1), QStringLiteral("00:00:00"));
    // An interval that is no integer: nothing is stepped or appended.
    Control<QLineEdit>(*w_, "TimeInt")->setText(QString());
    EXPECT_THROW(w_->RecallDataTestClick(), ConvertError);
    EXPECT_EQ(GridRows(), before + 1);
}

TEST_F(RecordsWindow, NewEmptiesTheTableAndRestartsTheNumbering) {
    Start();
    for (int k : {0, 3}) {
        for (int i = 0; i < k; ++i) Reading(std::to_string(i));
        messages_.clear();
        Control<QToolButton>(*w_, "RecordNew")->click();
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], " Record deleted ");
        EXPECT_EQ(GridRows(), 0);
        EXPECT_EQ(w_->Session->NextRecordNo(), 1);
        EXPECT_EQ(w_->Session->RowsRecorded(), 0);
    }
    // The file on disk is not touched.
    EXPECT_EQ(ReadAll(Path("Ms35fdb.DB")), ReadAll(MS42K_SOURCE_DIR "/data/Ms35fdb.DB"));
}

TEST_F(RecordsWindow, SaveAsTextAsTableAndFailures) {
    Start();
    Reading("00.66", "", " V", "");
    Reading("1.234", "AC", "m*", "AUTO");
    struct Case {
        const char* name;  // in the scratch folder; "" = cancelled
        std::vector<std::string> messages;
        bool textFile;
    };
    const std::string txt = Path("out.txt"), xls = Path("out.xls"), db = Path("out.db"), bad = Path("missing/out.txt");
    const Case cases[] = {
        {"out.txt", {"save table to specified file: " + txt + " Scuss!"}, true},
        {"out.xls", {"save table to specified file: " + xls + " Scuss!"}, true},
        {"out.db", {}, false},  // a table copy says nothing on success
        {"missing/out.txt", {"Could not save table to specified file: " + bad + "\nNo such file or directory"}, false},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.clear();
        saveName_ = *c.name ? Path(c.name) : std::string();
        Control<QToolButton>(*w_, "saveas")->click();
        EXPECT_EQ(messages_, c.messages);
        // The designed filters as they are, with the logger's CSV before "All File".
        EXPECT_EQ(filters_.back(),
                  "Excel File(*.xls)|*.xls|DB File(*.db)|*.db|Txt File(*.txt)|*.txt|CSV File(*.csv)|*.csv|"
                  "All File(*.*)|*.*");
        EXPECT_EQ(defaultExt_, "xls");
        if (c.textFile) {
            const std::string text = ReadAll(saveName_);
            EXPECT_EQ(text.substr(0, 33), "No\tTime\tDC/AC\tValue\tUnit\tAUTO\r\n1\t");
            EXPECT_NE(text.find("\t\t00.66\t V\t\r\n2\t"), std::string::npos) << text;
        }
    }
    RecordTable copy;
    copy.Open(db);
    ASSERT_EQ(copy.RowCount(), 2u);
    EXPECT_EQ(copy.CellText(1, ColUnit), "m*");
    EXPECT_TRUE(errors_.empty());
}

TEST_F(RecordsWindow, OpenKeepsThePathAndTheNumbering) {
    Start();
    for (int i = 0; i < 3; ++i) Reading(std::to_string(i));
    saveName_ = Path("Old Data.db");
    w_->saveasClick();
    openName_ = saveName_;
    Control<QToolButton>(*w_, "OpenDataFiles")->click();
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_EQ(filters_.back(), TFCOMM::OpenDialog1Filter);
    EXPECT_EQ(w_->T22GDB->FileName(), openName_);
    EXPECT_EQ(GridRows(), 3);
    Reading("next");
    EXPECT_EQ(Cell(3, 0), QStringLiteral("4"));
    // Cancelled: nothing changes.
    openName_.clear();
    w_->SpeedButton2Click();
    EXPECT_EQ(GridRows(), 4);
}

TEST_F(RecordsWindow, FailedOpenKeepsTheRowsForTheExitPrompt) {
    Start();
    Reading("kept");
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(MS42K_TEST_DATA "/paradox/country.db"), QString::fromStdString(Path("country.db"))));
    openName_ = Path("country.db");
    Guard([&] { w_->SpeedButton2Click(); });
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find(openName_), std::string::npos) << errors_[0];
    // The new file was checked before the old table was let go: it stays open and recording
    // goes on into it; nothing was asked.
    EXPECT_TRUE(w_->T22GDB->IsOpen());
    EXPECT_TRUE(rowQuestions_.empty());
    EXPECT_FALSE(Control<QLabel>(*w_, "RecordStateLabel")->isVisibleTo(w_.get()));
    Reading("after");
    EXPECT_EQ(GridRows(), 2);
    EXPECT_EQ(w_->Session->RowsRecorded(), 2);
    // The exit prompt still offers the recorded reading; saving writes it.
    exitChoice_ = Ui::ExitChoice::Save;
    saveName_ = Path("rescued.txt");
    Control<QPushButton>(*w_, "BitBtn1")->click();
    EXPECT_EQ(exitQuestions_, 1);
    EXPECT_EQ(quitCalls_, 1);
    EXPECT_NE(ReadAll(saveName_).find("\tkept\t"), std::string::npos);
}

TEST_F(RecordsWindow, ExitPrompt) {
    struct Case {
        const char* what;
        int readings;
        bool saveBefore;
        Ui::ExitChoice choice;
        const char* saveAs;  // answer of the save dialog ("" cancels it)
        int questions;
        int quits;
    };
    const Case cases[] = {
        {"nothing recorded", 0, false, Ui::ExitChoice::Cancel, "", 0, 1},
        {"everything saved", 2, true, Ui::ExitChoice::Cancel, "", 0, 1},
        {"cancel keeps running", 2, false, Ui::ExitChoice::Cancel, "", 1, 0},
        {"discard ends", 2, false, Ui::ExitChoice::Discard, "", 1, 1},
        {"save then end", 2, false, Ui::ExitChoice::Save, "exit.txt", 1, 1},
        {"save dialog cancelled keeps running", 2, false, Ui::ExitChoice::Save, "", 1, 0},
        {"failed save keeps running", 2, false, Ui::ExitChoice::Save, "missing/x.txt", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w_.reset();
        QFile::remove(dir_.filePath(QStringLiteral("Ms35fdb.DB")));
        Start();
        for (int i = 0; i < c.readings; ++i) Reading(std::to_string(i));
        if (c.saveBefore) {
            saveName_ = Path("before.txt");
            w_->saveasClick();
        }
        exitQuestions_ = quitCalls_ = 0;
        exitChoice_ = c.choice;
        saveName_ = *c.saveAs ? Path(c.saveAs) : std::string();
        w_->BtExit1Click();
        EXPECT_EQ(exitQuestions_, c.questions);
        EXPECT_EQ(quitCalls_, c.quits);
        if (c.choice == Ui::ExitChoice::Save && c.quits) {
            EXPECT_NE(ReadAll(saveName_).find("\r\n2\t"), std::string::npos);
        }
    }
}

}  // namespace

// ---- the real file dialogs ----

namespace {
// The names the dialog lists in its folder, once its folder has been read.
QStringList Listed(QFileDialog& dlg) {
    auto* view = dlg.findChild<QListView*>(QStringLiteral("listView"));
    if (!view) return {QStringLiteral("<no list view>")};
    QStringList names;
    // The folder is read in the background: wait for its entries (bounded, not timed).
    for (int i = 0; i < 200; ++i) {
        QTest::qWait(10);
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r)
            names << view->model()->index(r, 0, root).data().toString();
        if (!names.isEmpty() && i > 20) break;
    }
    names.sort();
    return names;
}

void Touch(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

TEST_F(RecordsWindow, FileDialogFiltersKeepTheCaptionsAndMatchWithoutCase) {
    EXPECT_EQ(Ui::FileDialogFilters(QString::fromLatin1(TFCOMM::OpenDialog1Filter)),
              (QStringList{QStringLiteral("access data files (*.DB)"), QStringLiteral("All files (*.*)")}));
    EXPECT_EQ(Ui::FileDialogFilters(QString::fromLatin1(TFCOMM::SaveDialog2Filter)),
              (QStringList{QStringLiteral("Excel File(*.xls)"), QStringLiteral("DB File(*.db)"),
                           QStringLiteral("Txt File(*.txt)"), QStringLiteral("All File(*.*)")}));
    Touch(dir_.filePath(QStringLiteral("Ms35fdb.DB")));
    Touch(dir_.filePath(QStringLiteral("old.db")));
    Touch(dir_.filePath(QStringLiteral("notes.txt")));
    std::unique_ptr<QFileDialog> dlg(MakeFileDialog(nullptr, QString::fromLatin1(TFCOMM::OpenDialog1Filter), false));
    EXPECT_TRUE(dlg->testOption(QFileDialog::DontUseNativeDialog));
    dlg->setDirectory(dir_.path());
    dlg->show();
    EXPECT_EQ(Listed(*dlg), (QStringList{QStringLiteral("Ms35fdb.DB"), QStringLiteral("old.db")}));
    auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 2);
    EXPECT_EQ(types->itemText(0), QStringLiteral("access data files (*.DB)"));
    types->setCurrentIndex(1);
    emit types->activated(1);  // as a click on the entry
    EXPECT_EQ(Listed(*dlg),
              (QStringList{QStringLiteral("Ms35fdb.DB"), QStringLiteral("notes.txt"), QStringLiteral("old.db")}));
    dlg->hide();
}

// Save through the window's own dialog: choosing "DB File(*.db)" and typing run5 writes
// run5.db as a Paradox copy.
TEST_F(RecordsWindow, SaveDialogTakesTheChosenFiltersExtension) {
    Start();
    Reading("1.5");
    // The real save dialog; every other hook stays quiet.
    const auto quietMessage = Ui::ShowMessage, quietError = Ui::ShowError;
    const auto quietRows = Ui::AskSaveRows;
    const auto quietYesNo = Ui::AskYesNo;
    const auto quietExit = Ui::AskSaveBeforeExit;
    const auto quietQuit = Ui::QuitApplication;
    Ui::ResetHooks();
    Ui::ShowMessage = quietMessage;
    Ui::ShowError = quietError;
    Ui::AskSaveRows = quietRows;
    Ui::AskYesNo = quietYesNo;
    Ui::AskSaveBeforeExit = quietExit;
    Ui::QuitApplication = quietQuit;
    bool driven = false;
    QStringList listed;
    Touch(dir_.filePath(QStringLiteral("earlier.DB")));
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        dlg->setDirectory(dir_.path());
        auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        types->setCurrentIndex(1);  // "DB File(*.db)", chosen as a click does
        emit types->activated(1);
        listed = Listed(*dlg);
        auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        edit->setText(QStringLiteral("run5"));
        driven = true;
        QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
    });
    w_->saveasClick();
    ASSERT_TRUE(driven);
    // "DB File(*.db)" lists the tables whatever the case of their extension.
    EXPECT_TRUE(listed.contains(QStringLiteral("earlier.DB"))) << listed.join(' ').toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("Ms35fdb.DB"))) << listed.join(' ').toStdString();
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(Path("run5.db"))))
        << QDir(dir_.path()).entryList().join(' ').toStdString();
    RecordTable copy;
    copy.Open(Path("run5.db"));
    ASSERT_EQ(copy.RowCount(), 1u);
    EXPECT_EQ(copy.CellText(0, ColValue), "1.5");
}

TEST_F(RecordsWindow, CsvFilterOfTheSaveDialogWritesTheLoggersCsv) {
    Start();
    const QDate before = QDate::currentDate();
    Reading("1.234", "DC", "mV", "AUTO");
    Reading("-0.5", "AC", "+A", "");
    Reading("3.3", "", "k*", "AUTO");
    const QDate after = QDate::currentDate();
    // The real save dialog; every other hook stays quiet.
    const auto quietMessage = Ui::ShowMessage, quietError = Ui::ShowError;
    Ui::ResetHooks();
    Ui::ShowMessage = quietMessage;
    Ui::ShowError = quietError;
    bool driven = false;
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        dlg->setDirectory(dir_.path());
        auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; i < types->count(); ++i) offered << types->itemText(i);
        const int csv = types->findText(QStringLiteral("CSV File(*.csv)"));
        if (csv < 0) {
            dlg->reject();
            return;
        }
        types->setCurrentIndex(csv);  // chosen as a click does
        emit types->activated(csv);
        auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        edit->setText(QStringLiteral("run6"));
        driven = true;
        QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
    });
    w_->saveasClick();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Excel File(*.xls)"), QStringLiteral("DB File(*.db)"),
                                    QStringLiteral("Txt File(*.txt)"), QStringLiteral("CSV File(*.csv)"),
                                    QStringLiteral("All File(*.*)")}));
    ASSERT_TRUE(driven);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_EQ(messages_, (std::vector<std::string>{"save table to specified file: " + Path("run6.csv") + " Scuss!"}));
    const QString text = QString::fromStdString(ReadAll(Path("run6.csv")));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("datetime,no,value,unit,dc_ac,auto,si_value,si_unit"));
    EXPECT_EQ(lines[4], QString()) << "every line ends in CR LF";
    const QString rest[] = {QStringLiteral(",1,1.234,mV,DC,AUTO,0.001234,V"),
                            QStringLiteral(",2,-0.5,\u00B5A,AC,,-0.0000005,A"),
                            QStringLiteral(",3,3.3,k\u03A9,,AUTO,3300,\u03A9")};
    // ISO date and time with milliseconds and the UTC offset, on the day of the reading.
    static const QRegularExpression iso(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d)T\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    for (int i = 0; i < 3; ++i) {
        const QString line = lines[i + 1];
        const QRegularExpressionMatch m = iso.match(line.section(QLatin1Char(','), 0, 0));
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const QDate day = QDate::fromString(m.captured(1), Qt::ISODate);
        EXPECT_TRUE(day == before || day == after) << line.toStdString();
        EXPECT_EQ(line.mid(line.indexOf(QLatin1Char(','))), rest[i]);
    }
}

// ---- unsaved rows are not thrown away without asking ----

TEST_F(RecordsWindow, NewAndOpenAskBeforeUnsavedRowsGo) {
    Start();
    saveName_ = Path("other.db");
    w_->saveasClick();  // an empty table to open
    struct Case {
        const char* what;
        bool open;  // Open, else New
        Ui::ExitChoice choice;
        const char* saveAs;
        int rowsAfter;
        bool deletedBox;
    };
    const Case cases[] = {
        {"New, cancel", false, Ui::ExitChoice::Cancel, "", 2, false},
        {"New, discard", false, Ui::ExitChoice::Discard, "", 0, true},
        {"New, save", false, Ui::ExitChoice::Save, "saved-new.txt", 0, true},
        {"New, save dialog cancelled", false, Ui::ExitChoice::Save, "", 2, false},
        {"Open, cancel", true, Ui::ExitChoice::Cancel, "", 2, false},
        {"Open, discard", true, Ui::ExitChoice::Discard, "", 0, false},
        {"Open, save", true, Ui::ExitChoice::Save, "saved-open.txt", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w_->T22GDB->Open(Path("Ms35fdb.DB"));
        Control<RecordTableModel>(*w_, "Data1")->Refresh();
        Reading("a");
        Reading("b");
        rowQuestions_.clear();
        messages_.clear();
        rowsChoice_ = c.choice;
        saveName_ = *c.saveAs ? Path(c.saveAs) : std::string();
        openName_ = Path("other.db");
        if (c.open)
            Control<QToolButton>(*w_, "OpenDataFiles")->click();
        else
            Control<QToolButton>(*w_, "RecordNew")->click();
        ASSERT_EQ(rowQuestions_.size(), 1u);
        EXPECT_EQ(GridRows(), c.rowsAfter);
        const bool deleted = std::find(messages_.begin(), messages_.end(), " Record deleted ") != messages_.end();
        EXPECT_EQ(deleted, c.deletedBox);
        if (*c.saveAs) {
            EXPECT_NE(ReadAll(saveName_).find("\ta\t"), std::string::npos);
        }
        if (c.rowsAfter == 0) {
            // Nothing unsaved is left: the next New or Open asks nothing.
            rowQuestions_.clear();
            Control<QToolButton>(*w_, "RecordNew")->click();
            EXPECT_TRUE(rowQuestions_.empty());
        } else {
            w_->RecordsUnsaved = false;
            Control<QToolButton>(*w_, "RecordNew")->click();
        }
    }
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// ---- the recovery journal ----

TEST_F(RecordsWindow, JournalRowsAreOfferedAtTheNextStart) {
    for (bool restore : {true, false}) {
        SCOPED_TRACE(restore ? "restored" : "declined");
        w_.reset();
        QFile::remove(dir_.filePath(QStringLiteral("Ms35fdb.DB")));
        Start();
        yesNoQuestions_.clear();
        Reading("1.1");
        Reading("2.2");
        Reading("3.3");
        // The program ends without a clean exit (killed, logged out): the journal stays.
        w_.reset();
        restoreAnswer_ = restore;
        QFile::remove(dir_.filePath(QStringLiteral("Ms35fdb.DB")));
        Start();
        ASSERT_EQ(yesNoQuestions_.size(), 1u);
        const std::string& q = yesNoQuestions_[0];
        EXPECT_EQ(q.rfind("3 readings recorded on ", 0), 0u) << q;
        EXPECT_NE(q.find(" from "), std::string::npos) << q;
        EXPECT_NE(q.find(" were not saved. Restore them?"), std::string::npos) << q;
        if (restore) {
            ASSERT_EQ(GridRows(), 3);
            EXPECT_EQ(Cell(2, 3), QStringLiteral("3.3"));
            EXPECT_TRUE(w_->RecordsUnsaved);
            Reading("4.4");
            EXPECT_EQ(Cell(3, 0), QStringLiteral("4"));
            // Saved: the journal is gone, the next start asks nothing.
            saveName_ = Path("all.txt");
            w_->saveasClick();
            w_.reset();
            yesNoQuestions_.clear();
            QFile::remove(dir_.filePath(QStringLiteral("Ms35fdb.DB")));
            Start();
            EXPECT_TRUE(yesNoQuestions_.empty());
        } else {
            EXPECT_EQ(GridRows(), 0);
            // The declined rows are kept in a file that opens (and converts) as a table.
            const QStringList kept = QDir(dir_.path()).entryList({QStringLiteral("*.unsaved-*.journal")}, QDir::Files);
            ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
            RecordTable t;
            t.Open(dir_.filePath(kept[0]).toStdString());
            ASSERT_EQ(t.RowCount(), 3u);
            EXPECT_EQ(t.CellText(1, ColValue), "2.2");
            QFile::remove(dir_.filePath(kept[0]));
        }
        // A clean exit with nothing unsaved leaves no journal.
        w_->BtExit1Click();
        EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("Ms35fdb.DB.journal"))));
    }
}

// The journal's head is written after its first row: restored rows stamped before the head
// (a moment before, or a recall stamp hours before) are on the head's date in the CSV save.
TEST_F(RecordsWindow, RestoredRowsStampedBeforeTheJournalsHeadKeepItsDate) {
    const double day = double(QDate(1899, 12, 30).daysTo(QDate(2026, 12, 10)));
    const struct {
        const char* name;
        double head;
    } cases[] = {
        {"head 1 ms after the first row", day + EncodeTime(14, 5, 48, 124)},
        {"head hours after the first row", day + EncodeTime(23, 30, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w_.reset();
        QFile::remove(dir_.filePath(QStringLiteral("Ms35fdb.DB")));
        {
            RecordJournal j(Path("Ms35fdb.DB.journal"));
            const double times[] = {EncodeTime(14, 5, 48, 123), EncodeTime(14, 5, 49), EncodeTime(0, 0, 1, 500)};
            int no = 1;
            for (double t : times) {
                RecordRow r;
                r.No = no++;
                r.Time = t;
                r.DcAc = "DC";
                r.Value = "1.000";
                r.Unit = " V";
                j.Append(r, c.head);
            }
        }
        restoreAnswer_ = true;
        Start();
        ASSERT_EQ(GridRows(), 3);
        saveName_ = Path("restored.csv");
        w_->saveasClick();
        const QStringList lines = QString::fromStdString(ReadAll(Path("restored.csv"))).split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), 5) << lines.join('|').toStdString();
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2026-12-10T14:05:48.123"))) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("2026-12-10T14:05:49.000"))) << lines[2].toStdString();
        EXPECT_TRUE(lines[3].startsWith(QStringLiteral("2026-12-11T00:00:01.500"))) << lines[3].toStdString();
    }
}

// SIGTERM (a logout, a kill) and SIGHUP (the terminal closing) end the program as before, but
// the rows wait in the journal.
TEST_F(RecordsWindow, StopSignalsLeaveTheRowsInTheJournal) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        Start(sig == SIGTERM);  // the first run copies the table in, the second finds it
        const std::string journal = Path("Ms35fdb.DB.journal");
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < 5; ++i) Reading(std::to_string(i));
            ::raise(sig);
            // The window's thread writes the journal out and lets the signal end the process.
            QTest::qWait(5000);
            _exit(7);  // not ended by the signal
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(RecordJournal::Read(journal, nullptr).rows, 5u);
        // Clear up for the next signal: this process's window saved nothing and discards.
        w_.reset();
        QFile::remove(QString::fromStdString(journal));
    }
}

// A journal met at a start whose record table does not open is set aside, not cleared by
// that run's exit.
TEST_F(RecordsWindow, JournalIsKeptWhenTheTableDoesNotOpen) {
    Start();
    Reading("5.5");
    w_.reset();  // ended without a clean exit
    QFile::remove(dir_.filePath(QStringLiteral("Ms35fdb.DB")));
    tableTemplate_ = Path("no-such-template.DB");  // the table stays missing
    Start(false);
    EXPECT_TRUE(yesNoQuestions_.empty());
    w_->BtExit1Click();
    const QStringList kept = QDir(dir_.path()).entryList({QStringLiteral("*.unsaved-*.journal")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << QDir(dir_.path()).entryList().join(' ').toStdString();
    EXPECT_EQ(RecordJournal::Read(dir_.filePath(kept[0]).toStdString(), nullptr).rows, 1u);
}

// ---- every reading kept: saves while readings arrive, a full disk, damage, two windows ----

namespace {
// The numbers in the No column of a saved text file.
std::vector<int> NumbersInText(const std::string& text) {
    std::vector<int> nos;
    size_t at = text.find("\r\n");
    while (at != std::string::npos && at + 2 < text.size()) {
        nos.push_back(std::atoi(text.c_str() + at + 2));
        at = text.find("\r\n", at + 2);
    }
    return nos;
}
void WriteFileText(const std::string& path, const std::string& text) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), qint64(text.size()));
}
std::vector<int> Numbers(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}
}  // namespace

// Save at a prompt with the real save dialog and the real message box, while a simulated
// cable adds a reading every few milliseconds the whole time they are open. No reading
// recorded before the table is replaced is lost: it is in the saved file.
TEST_F(RecordsWindow, ReadingsArrivingWhileThePromptsSaveDialogIsOpenAreKept) {
    enum class Action { Open, New, Exit, SaveOnly };
    struct Case {
        const char* what;
        Action action;
    };
    const Case cases[] = {{"Open", Action::Open}, {"New", Action::New}, {"Exit", Action::Exit}, {"Save", Action::SaveOnly}};
    Start();
    saveName_ = Path("other.db");
    w_->saveasClick();  // an empty table to open
    // The real dialogs: the save dialog and the message boxes are the program's own.
    Ui::ResetHooks();
    Ui::AskSaveRows = [this](const QString& q) {
        rowQuestions_.push_back(q.toStdString());
        return Ui::ExitChoice::Save;
    };
    Ui::AskSaveBeforeExit = [this] {
        ++exitQuestions_;
        return Ui::ExitChoice::Save;
    };
    Ui::ShowError = [this](const QString& t) { errors_.push_back(t.toStdString()); };
    Ui::QuitApplication = [this] { ++quitCalls_; };
    Ui::OpenFileName = [this](const QString&) { return QString::fromStdString(Path("other.db")); };
    int caseNo = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++caseNo;
        w_->T22GDB->Open(Path("Ms35fdb.DB"));
        w_->Session->SetNextRecordNo(1);
                w_->RecordsUnsaved = false;
        Control<RecordTableModel>(*w_, "Data1")->Refresh();
        int n = 0;
        for (; n < 5; ++n) Reading(std::to_string(n + 1));
        const std::string saved = Path(("while-" + std::to_string(caseNo) + ".txt").c_str());
        // The cable: a reading every 5 ms; each dialog is answered after 8 of them.
        int inDialog = 0, duringBoxes = 0;
        QTimer cable;
        cable.setInterval(5);
        QObject::connect(&cable, &QTimer::timeout, [&] {
            Reading(std::to_string(++n));
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) ++duringBoxes, (void)box;
            if (++inDialog < 8) return;
            inDialog = 0;
            if (auto* dlg = qobject_cast<QFileDialog*>(modal)) {
                dlg->setDirectory(dir_.path());
                dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                    ->setText(QString::fromStdString(saved).section(QLatin1Char('/'), -1));
                QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->accept();
            }
        });
        cable.start();
        size_t rowsAfter = 0;
        switch (c.action) {
            case Action::Open: Control<QToolButton>(*w_, "OpenDataFiles")->click(); break;
            case Action::New: Control<QToolButton>(*w_, "RecordNew")->click(); break;
            case Action::Exit: w_->BtExit1Click(); break;
            case Action::SaveOnly: w_->saveasClick(); break;
        }
        cable.stop();
        rowsAfter = w_->T22GDB->RowCount();
        EXPECT_GT(duringBoxes, 0) << "no reading came while a message box was open";
        const std::vector<int> inFile = NumbersInText(ReadAll(saved));
        switch (c.action) {
            case Action::Open:
                // Every reading recorded before the replace is in the file; the opened table is empty.
                EXPECT_EQ(inFile, Numbers(1, n - int(rowsAfter)))
                    << "recorded " << n << ", lost " << n - int(rowsAfter) - int(inFile.size());
                EXPECT_EQ(rowsAfter, 0u);
                break;
            case Action::New:
                // The ones that came while " Record deleted " was open are the new table's rows.
                EXPECT_EQ(inFile, Numbers(1, n - int(rowsAfter)))
                    << "recorded " << n << ", lost " << n - int(rowsAfter) - int(inFile.size());
                EXPECT_EQ(w_->Session->NextRecordNo(), int(rowsAfter) + 1);
                break;
            case Action::Exit:
                EXPECT_EQ(inFile, Numbers(1, n)) << "recorded " << n << ", lost " << n - int(inFile.size());
                EXPECT_EQ(quitCalls_, 1);
                break;
            case Action::SaveOnly: {
                // The readings of the message box's time are not in the file: unsaved, and the
                // journal holds them and only them.
                EXPECT_EQ(rowsAfter, size_t(n));
                ASSERT_FALSE(inFile.empty());
                EXPECT_EQ(inFile, Numbers(1, inFile.back()));
                const int later = n - inFile.back();
                EXPECT_GT(later, 0);
                EXPECT_TRUE(w_->RecordsUnsaved);
                ASSERT_TRUE(w_->Journal);
                w_->Journal->Flush();
                std::vector<int32_t> journaled;
                RecordJournal::Read(w_->Journal->Path(), [&](const RecordRow& r) { journaled.push_back(r.No); });
                EXPECT_EQ(std::vector<int>(journaled.begin(), journaled.end()), Numbers(inFile.back() + 1, n));
                break;
            }
        }
        w_->RecordsUnsaved = false;
        w_->JournalClear();
    }
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// The disk fills up under the journal (RLIMIT_FSIZE: writes past it fail as on a full disk):
// the window shows it at once, says it once, keeps the rows and writes them when it can.
TEST_F(RecordsWindow, AJournalThatCannotBeWrittenIsShownAndItsRowsKept) {
    Start();
    for (int i = 1; i <= 3; ++i) Reading(std::to_string(i));
    w_->TrecordTimer();
    ASSERT_TRUE(w_->Journal);
    const std::string journal = w_->Journal->Path();
    auto* label = Control<QLabel>(*w_, "RecordStateLabel");
    EXPECT_FALSE(label->isVisibleTo(w_.get()));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct Restore {
        rlimit lim;
        void (*handler)(int);
        ~Restore() {
            ::setrlimit(RLIMIT_FSIZE, &lim);
            ::signal(SIGXFSZ, handler);
        }
    } restore{old, oldHandler};
    struct stat st {};
    ASSERT_EQ(::stat(journal.c_str(), &st), 0);
    struct rlimit full = old;
    full.rlim_cur = rlim_t(st.st_size) + 30;  // less than a row more
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    for (int i = 4; i <= 40; ++i) {
        Reading(std::to_string(i));
        w_->TrecordTimer();
        QCoreApplication::processEvents();
    }
    const bool shownWhileFull = label->isVisibleTo(w_.get()) && label->text() == QStringLiteral("JOURNAL NOT WRITTEN");
    const size_t messagesWhileFull = messages_.size();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(shownWhileFull);
    ASSERT_EQ(messagesWhileFull, 1u);
    EXPECT_NE(messages_[0].find("held in memory"), std::string::npos) << messages_[0];
    EXPECT_NE(messages_[0].find(journal), std::string::npos) << messages_[0];
    for (int i = 41; i <= 45; ++i) Reading(std::to_string(i));
    w_->Journal->Sync();
    w_->TrecordTimer();
    EXPECT_FALSE(label->isVisibleTo(w_.get()));
    std::vector<int32_t> nos;
    RecordJournal::Read(journal, [&](const RecordRow& r) { nos.push_back(r.No); });
    EXPECT_EQ(std::vector<int>(nos.begin(), nos.end()), Numbers(1, 45));
}

// A damaged journal at start: its whole rows are offered; one that cannot be read at all is
// kept under a new name and the user is told where; links and pipes at its name likewise.
TEST_F(RecordsWindow, DamagedOrForeignJournalsAtStartAreKeptAndSaid) {
    Start();
    for (int i = 1; i <= 150; ++i) Reading(std::to_string(i));
    w_.reset();  // ended without a clean exit
    const std::string journal = Path("Ms35fdb.DB.journal");
    // One flipped byte in the first record.
    {
        FILE* f = std::fopen(journal.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fseek(f, long(RecordJournal::kHeadSize) + 3, SEEK_SET);
        const int b = std::fgetc(f);
        std::fseek(f, long(RecordJournal::kHeadSize) + 3, SEEK_SET);
        std::fputc(b ^ 0x40, f);
        std::fclose(f);
    }
    restoreAnswer_ = true;
    QFile::remove(dir_.filePath(QStringLiteral("Ms35fdb.DB")));
    Start();
    ASSERT_EQ(yesNoQuestions_.size(), 1u);
    EXPECT_EQ(yesNoQuestions_[0].rfind("149 readings recorded on ", 0), 0u) << yesNoQuestions_[0];
    ASSERT_EQ(GridRows(), 149);
    EXPECT_EQ(Cell(0, 0), QStringLiteral("2"));
    EXPECT_EQ(w_->Session->NextRecordNo(), 151);
    w_.reset();
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const std::string victim = Path("victim.txt");
    const Case cases[] = {
        {"not a journal", [&] { WriteFileText(journal, "this is no journal of ours, but somebody's data\n"); }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }},
        {"a link", [&] { ASSERT_EQ(::symlink(victim.c_str(), journal.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(QString::fromStdString(journal));
        for (const QString& k : QDir(dir_.path()).entryList({QStringLiteral("*.unsaved-*")}, QDir::Files | QDir::System))
            QFile::remove(dir_.filePath(k));
        WriteFileText(victim, "precious");
        c.plant();
        messages_.clear();
        yesNoQuestions_.clear();
        QFile::remove(dir_.filePath(QStringLiteral("Ms35fdb.DB")));
        Start();
        EXPECT_TRUE(yesNoQuestions_.empty());
        ASSERT_EQ(messages_.size(), 1u);
        const QStringList kept =
            QDir(dir_.path()).entryList({QStringLiteral("*.unsaved-*")}, QDir::Files | QDir::System | QDir::Hidden);
        ASSERT_EQ(kept.size(), 1) << QDir(dir_.path()).entryList().join(' ').toStdString();
        EXPECT_NE(messages_[0].find(dir_.filePath(kept[0]).toStdString()), std::string::npos) << messages_[0];
        // Recording goes on into a journal of its own.
        for (int i = 1; i <= 5; ++i) Reading(std::to_string(i));
        w_->Journal->Flush();
        EXPECT_EQ(RecordJournal::Read(journal, nullptr).rows, 5u);
        EXPECT_EQ(ReadAll(victim), "precious");
        w_.reset();
    }
}

// Two windows in one folder: the second is refused the table and touches neither the first
// one's journal nor its rows, also when it opens another table and records into it.
TEST_F(RecordsWindow, ASecondWindowLeavesTheFirstOnesJournalAlone) {
    Start();
    saveName_ = Path("other.db");
    w_->saveasClick();
    const std::string journal = Path("Ms35fdb.DB.journal");
    for (const bool opensAnother : {false, true}) {
        SCOPED_TRACE(opensAnother ? "the second window opens another table" : "the second window exits at once");
        std::unique_ptr<TFCOMM> first = std::move(w_);
        // The second window starts before the first one has recorded anything.
        Start(false);
        EXPECT_FALSE(w_->T22GDB->IsOpen());
        std::unique_ptr<TFCOMM> second = std::move(w_);
        w_ = std::move(first);
        for (int i = 1; i <= 4; ++i) Reading(std::to_string(i));
        ASSERT_TRUE(w_->Journal);
        w_->Journal->Flush();
        ASSERT_EQ(RecordJournal::Read(journal, nullptr).rows, 4u);
        first = std::move(w_);
        w_ = std::move(second);
        if (opensAnother) {
            openName_ = Path("other.db");
            Control<QToolButton>(*w_, "OpenDataFiles")->click();
            ASSERT_TRUE(w_->T22GDB->IsOpen());
            for (int i = 1; i <= 3; ++i) Reading("x" + std::to_string(i));
            w_->TrecordTimer();
            ASSERT_TRUE(w_->Journal);
            w_->Journal->Flush();
            // Its rows go into the journal of the table it holds.
            EXPECT_EQ(RecordJournal::Read(Path("other.db.journal"), nullptr).rows, 3u);
        }
        exitChoice_ = Ui::ExitChoice::Discard;
        w_->BtExit1Click();
        w_.reset();
        // The first window's journal holds its four rows, and only them.
        std::vector<std::string> values;
        try {
            RecordJournal::Read(journal, [&](const RecordRow& r) { values.push_back(r.Value); });
        } catch (const JournalError& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3", "4"})) << "the first window's rows: " << values.size() << " of 4";
        w_ = std::move(first);
        w_->RecordsUnsaved = false;
        w_->JournalClear();
    }
}

// At the record limit the grid stops while the display goes on: shown and logged once.
TEST_F(RecordsWindow, TheRecordLimitIsShownAndLoggedOnce) {
    Start();
    Control<QAction>(*w_, "N10001")->trigger();
    for (int i = 1; i <= 1000; ++i) Reading(std::to_string(i));
    auto* label = Control<QLabel>(*w_, "RecordStateLabel");
    EXPECT_FALSE(label->isVisibleTo(w_.get()));
    for (int i = 1001; i <= 1010; ++i) Reading(std::to_string(i));
    EXPECT_EQ(GridRows() > 0, true);
    EXPECT_TRUE(label->isVisibleTo(w_.get()));
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("NOT RECORDING"))) << label->text().toStdString();
    EXPECT_TRUE(label->toolTip().contains(QStringLiteral("Record menu"))) << label->toolTip().toStdString();
    int lines = 0;
    auto* log = Control<QListWidget>(*w_, "HistoryListBox");
    for (int i = 0; i < log->count(); ++i) lines += log->item(i)->text().contains(QStringLiteral("record limit of 1000"));
    EXPECT_EQ(lines, 1);
    // A higher limit: recording goes on and the mark goes.
    Control<QAction>(*w_, "N50001")->trigger();
    EXPECT_FALSE(label->isVisibleTo(w_.get()));
    Reading("more");
    EXPECT_EQ(w_->Session->RowsRecorded(), 1001);
}
