// Record table, recording controls and data files.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QSocketNotifier>
#include <sys/stat.h>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStyle>
#include <QScrollBar>
#include <QScopedValueRollback>
#include <QTableView>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "cli/processedge.h"
#include "gui/application.h"
#include "gui/startfolder.h"
#include "gui/tfcomm.h"
#include "meter/convert.h"
#include "records/csvwriter.h"
#include "meter/segmentsymbols.h"
#include "records/datafiles.h"
#include "records/journal.h"
#include "records/recorder.h"
#include "records/recordtable.h"
#include "records/recordtablemodel.h"

namespace {
std::string Text8(const QLineEdit* e) { return e->text().toStdString(); }

// The record table file in the working folder: "Ms35fdb.DB", or a file whose name differs
// from it only in case.
std::string RecordTablePath(const std::string& dataDir) {
    const QString dir = dataDir.empty() ? QStringLiteral(".") : QString::fromStdString(dataDir);
    const QString wanted = QStringLiteral("Ms35fdb.DB");
    QDir d(dir);
    if (!d.exists(wanted)) {
        const QStringList all = d.entryList(QDir::Files);
        for (const QString& name : all)
            if (name.compare(wanted, Qt::CaseInsensitive) == 0) return d.filePath(name).toStdString();
    }
    return dataDir.empty() ? wanted.toStdString() : d.filePath(wanted).toStdString();
}

Reading CurrentReading(const SharedState& s) { return ReadingFrom(s); }

// The Save dialog's filters: the designed ones, with the logger's CSV before "All File".
QString SaveDialogFilters() {
    QString pairs = QString::fromLatin1(TFCOMM::SaveDialog2Filter);
    const QString all = QStringLiteral("|All File(*.*)|*.*");
    const QString csv = QStringLiteral("|CSV File(*.csv)|*.csv");
    const int at = pairs.lastIndexOf(all);
    return at < 0 ? pairs + csv : pairs.insert(at, csv);
}

// Notes the full date-time of the table's last row, just appended (0: not known).
void NoteRowDate(TFCOMM& w, double dateTime) {
    const size_t index = w.T22GDB->RowCount() - 1;
    if (w.RowDates.size() <= index) w.RowDates.resize(index + 1, 0.0);
    w.RowDates[index] = dateTime;
}
// The date-time of a row stamped at now: the stamp's time of day on today's date (recording
// keeps the time of day only).
double StampedDateTime(const RecordRow& row, double now) {
    return row.Time >= 1.0 ? row.Time : std::floor(now) + double(TimeOfDayMs(row.Time)) / 86400000.0;
}

// The dates of the record table's rows where this run recorded them; an entry counts only
// while its row still has that time of day.
RowDateTimes RecordedDates(const TFCOMM& w) {
    const RecordTable& t = *w.T22GDB;
    return [&w, &t](size_t r) -> std::optional<double> {
        if (r >= w.RowDates.size() || w.RowDates[r] < 1.0) return std::nullopt;
        const int field = t.ColumnField(ColTime);
        if (field < 0 || t.Schema().fields[size_t(field)].type != PxType::Time) return std::nullopt;
        int64_t ms = 0;
        if (!PxGetInt(t.Schema().fields[size_t(field)], t.RowData(r), ms) || ms != TimeOfDayMs(w.RowDates[r]))
            return std::nullopt;
        return w.RowDates[r];
    };
}

// Save of the record table to name, in the form its extension selects. The text form
// reports success and failure itself; a failed table copy is reported with its reason.
// True when the file was written. Rows recorded while its message is open are not in the
// file: they stay unsaved, and the journal keeps them (and only them).
bool SaveRecords(TFCOMM& w, const QString& name) {
    const std::string path = name.toStdString();
    const size_t rowsBefore = w.T22GDB->RowCount();
    auto collect = [&w] {
        w.RowsSinceSave.clear();
        w.CollectRowsSinceSave = true;
    };
    if (SaveFormFor(path) == SaveForm::Paradox) {
        // CopyTableToDB: no message on success; what could not be copied is said.
        SaveOutcome out;
        try {
            out = SaveTable(*w.T22GDB, path);
        } catch (const SaveError& e) {
            Ui::ShowError(QStringLiteral("Could not copy the table to ") + name + QLatin1Char('\n') +
                          QString::fromStdString(e.Reason()));
            return false;
        }
        collect();
        if (!out.notes.empty()) {
            QString text = QStringLiteral("Table copied to ") + name + QStringLiteral(", but:");
            for (const auto& n : out.notes) text += QStringLiteral("\n- ") + QString::fromStdString(n);
            Ui::ShowMessage(text);
        }
    } else {
        // SaveTableToText, or the logger's CSV for a name ending in .csv.
        try {
            SaveTableAs(*w.T22GDB, path, SaveFormFor(path), RecordedDates(w));
        } catch (const SaveError& e) {
            Ui::ShowMessage(QString::fromStdString(TextSaveFailedMessage(path, e.Reason())));
            return false;
        }
        collect();
        w.FollowLastRow();
        Ui::ShowMessage(QString::fromStdString(TextSavedMessage(path)));
    }
    w.CollectRowsSinceSave = false;
    w.RowsInSavedFile = rowsBefore;
    std::vector<RecordRow> later;
    later.swap(w.RowsSinceSave);
    w.JournalClear();
    for (const RecordRow& row : later) w.JournalRow(row);
    w.RecordsUnsaved = !later.empty();
    if (!later.empty())
        w.Log(QString::fromStdString(std::to_string(later.size()) + " readings recorded while saving " + path +
                                     " are not in it (not saved yet)"));
    return true;
}

// SIGTERM and SIGHUP (logout, kill, the terminal closing): the journal is written out and
// synced on the window's thread, then the signal ends the program as it would have; the
// journal stays for the restore offer at the next start.
void InstallTerminateHandlers(TFCOMM& w) {
    const int signalPipe = processedge::TerminateSignalPipe();
    if (signalPipe < 0) return;
    auto* n = new QSocketNotifier(signalPipe, QSocketNotifier::Read, &w);
    GuardedConnect(n, &QSocketNotifier::activated, &w, [&w] {
        const int sig = processedge::TakeTerminateSignal();
        if (sig == 0) return;
        if (w.Journal) {
            try {
                w.Journal->Sync();
            } catch (...) {
            }
        }
        processedge::EndBySignal(sig);
    });
}
}  // namespace

void TFCOMM::SetLimit(QAction* item, int32_t limit) {
    State.RecordLimit = limit;
    for (QAction* a : {N10001, N50001, N100001, N500001, N1000001, limitess}) a->setChecked(a == item);
    LimitNoticeShown = false;
    UpdateRecordingState();
}

// Moves the grid's current row (and its indicator) to the last row.
void TFCOMM::FollowLastRow() {
    const QScopedValueRollback<bool> byProgram(gridScrolling_, true);
    GridFollowsEnd = true;
    Data1->ShowLastRows();
    const int last = Data1->rowCount() - 1;
    Data1->SetCurrentRow(last);
    if (last < 0) return;
    DBGrid1->setCurrentIndex(Data1->index(last, 0));
    DBGrid1->scrollTo(Data1->index(last, 0));
}

void TFCOMM::GridRowsAppended() {
    if (GridFollowsEnd) {
        Data1->RowsAppended();
        FollowLastRow();
    } else {
        Data1->RowsAppended(false);  // the rows in view stay in view
    }
}

void TFCOMM::BindRecordsHandlers() {
    // The recording controls, the data files and the record menu.
    GuardedConnect(RecallDataTest, &QPushButton::clicked, this, [this] { RecallDataTestClick(); });
    GuardedConnect(RecordSITime, &QLineEdit::textChanged, this, [this] { RecordSITimeChange(); });
    GuardedConnect(RecordNew, &QToolButton::clicked, this, [this] { RecordNewClick(); });
    GuardedConnect(OpenDataFiles, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    GuardedConnect(saveas, &QToolButton::clicked, this, [this] { saveasClick(); });
    GuardedConnect(RecallCheck, &QCheckBox::clicked, this, [this] { RecallCheckClick(); });
    for (QLineEdit* e : {TimeH, TimeM, TimeS, TimeInt})
        GuardedConnect(e, &QLineEdit::textChanged, this, [this] { RecordSITimeChange(); });
    GuardedConnect(New1, &QAction::triggered, this, [this] { RecordNewClick(); });
    GuardedConnect(Save1, &QAction::triggered, this, [this] { saveasClick(); });
    GuardedConnect(N10001, &QAction::triggered, this, [this] { N10001Click(); });
    GuardedConnect(N50001, &QAction::triggered, this, [this] { N50001Click(); });
    GuardedConnect(N100001, &QAction::triggered, this, [this] { N100001Click(); });
    GuardedConnect(N500001, &QAction::triggered, this, [this] { N500001Click(); });
    GuardedConnect(N1000001, &QAction::triggered, this, [this] { N1000001Click(); });
    GuardedConnect(limitess, &QAction::triggered, this, [this] { limitessClick(); });
    GuardedConnect(Trecord, &QTimer::timeout, this, [this] { TrecordTimer(); });
    DBGrid1->setWordWrap(false);
    DBGrid1->setAlternatingRowColors(false);
    QHeaderView* rowsHeader = DBGrid1->verticalHeader();
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowsHeader->setDefaultSectionSize(18);
    rowsHeader->setFixedWidth(14);
    rowsHeader->setDefaultAlignment(Qt::AlignCenter);
    QHeaderView* cols = DBGrid1->horizontalHeader();
    cols->setHighlightSections(false);
    cols->setStretchLastSection(false);
    // Each column as wide as its title and its widest text in the grid's font ("AUTO" whole);
    // No takes what is left of the grid's width, the vertical scroll bar's room reserved.
    const char* const widest[kRecordColumns] = {"9999999", "23:59:59", "DC", "-3.999", "mV", "AUTO"};
    DBGrid1->ensurePolished();
    cols->ensurePolished();
    const QFontMetrics cellFm(DBGrid1->font());
    const QFontMetrics headFm(cols->font());
    // A header elides its title unless the section has room for the margins and 4 more.
    const int headMargin = 2 * cols->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, cols) + 4 + 2;
    const int cellMargin = 2 * (DBGrid1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, DBGrid1) + 1) + 2;
    int widths[kRecordColumns];
    int used = 0;
    for (int c = 0; c < kRecordColumns; ++c) {
        widths[c] =
            std::max(headFm.horizontalAdvance(QString::fromLatin1(RecordTableModel::ColumnTitle(c))) + headMargin,
                     cellFm.horizontalAdvance(QString::fromLatin1(widest[c])) + cellMargin);
        if (c == ColUnit)  // every unit text the decoder produces shown whole ("Duty", "kΩ♫")
            for (const std::string& u : DecoderUnitTexts())
                widths[c] = std::max(widths[c], cellFm.horizontalAdvance(SegmentText(u)) + cellMargin);
        if (c > 0) used += widths[c];
    }
    DBGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Scrolled by pixels, a row a step: the rows shown move only by a scroll, so the grid
    // paints only the rows a new reading changes (RecordGrid).
    DBGrid1->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    DBGrid1->verticalScrollBar()->setSingleStep(rowsHeader->defaultSectionSize());
    const int room = DBGrid1->width() - 2 * DBGrid1->frameWidth() - rowsHeader->width() -
                     DBGrid1->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, DBGrid1);
    widths[0] = std::max(room - used, headFm.horizontalAdvance(QStringLiteral("No")) + headMargin);
    for (int c = 0; c < kRecordColumns; ++c) DBGrid1->setColumnWidth(c, widths[c]);
    // The grid shows a window of the table (RecordTableModel): scrolled to one of the window's
    // ends, the window moves on by half its size and the same rows stay in view.
    // New rows are followed while the grid shows the table's end, as a terminal does: the
    // user's scrolling (wheel, keys, scroll bar) away from the end stops it, back at the end
    // it follows again.
    GuardedConnect(DBGrid1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (gridScrolling_) return;
        QScrollBar* bar = DBGrid1->verticalScrollBar();
        GridFollowsEnd =
            value >= bar->maximum() && Data1->WindowFirst() + size_t(Data1->rowCount()) >= Data1->TableRows();
    });
    GuardedConnect(DBGrid1->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (!GridFollowsEnd || gridScrolling_) return;
        const QScopedValueRollback<bool> byProgram(gridScrolling_, true);
        DBGrid1->verticalScrollBar()->setValue(max);
    });
    GuardedConnect(DBGrid1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        QScrollBar* bar = DBGrid1->verticalScrollBar();
        const size_t first = Data1->WindowFirst();
        const bool atTop = value == bar->minimum() && first > 0;
        const bool atEnd = value == bar->maximum() && first + size_t(Data1->rowCount()) < Data1->TableRows();
        if (!atTop && !atEnd) return;
        const int edgeRow = atTop ? DBGrid1->rowAt(0) : DBGrid1->rowAt(DBGrid1->viewport()->height() - 1);
        if (edgeRow < 0) return;
        const size_t keep = first + size_t(edgeRow);
        const size_t half = size_t(RecordTableModel::kWindowRows) / 2;
        if (!Data1->MoveWindow(atTop ? (keep > half ? keep - half : 0) : keep - std::min(keep, half))) return;
        const int current = Data1->CurrentRow();
        if (current >= 0) DBGrid1->setCurrentIndex(Data1->index(current, 0));
        DBGrid1->scrollTo(Data1->index(int(keep - Data1->WindowFirst()), 0),
                          atTop ? QAbstractItemView::PositionAtTop : QAbstractItemView::PositionAtBottom);
    });
    // The indicator follows the current row, also when the user moves it.
    GuardedConnect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                   [this](const QModelIndex& current, const QModelIndex&) {
                       Data1->SetCurrentRow(current.isValid() ? current.row() : -1);
                   });
    // The not-recording indicator, right of the buttons above the grid.
    RecordStateLabel = new QLabel(QStringLiteral("NOT RECORDING"), DBGrid1->parentWidget());
    RecordStateLabel->setObjectName(QStringLiteral("RecordStateLabel"));
    RecordStateLabel->setToolTip(QStringLiteral("No record table is open: readings are shown but not recorded"));
    RecordStateLabel->setGeometry(158, 229, 165, 24);
    RecordStateLabel->setAlignment(Qt::AlignCenter);
    RecordStateLabel->setStyleSheet(QStringLiteral("QLabel { background: #c00000; color: white; font-weight: bold; }"));
    RecordStateLabel->hide();
    InstallTerminateHandlers(*this);
}

void TFCOMM::UpdateRecordingState() {
    if (!RecordStateLabel) return;
    QString text, tip;
    if (!T22GDB || !T22GDB->IsOpen()) {
        text = QStringLiteral("NOT RECORDING");
        tip = QStringLiteral("No record table is open: readings are shown but not recorded");
    } else if (LimitNoticeShown && Session->RowsRecorded() >= State.RecordLimit) {
        text = QStringLiteral("NOT RECORDING: LIMIT");
        tip = QStringLiteral("The record limit of %1 rows is reached: readings are shown but not recorded. "
                             "Choose a higher limit in the Record menu, or save and start again with New.")
                  .arg(State.RecordLimit);
    } else if (Journal && Journal->Failing()) {
        text = QStringLiteral("JOURNAL NOT WRITTEN");
        tip = QStringLiteral("The recovery journal %1 cannot be written (%2): the readings are recorded and held "
                             "in memory until it can be written again or until they are saved.")
                  .arg(QString::fromStdString(Journal->Path()), QString::fromStdString(Journal->LastError()));
    }
    RecordStateLabel->setVisible(!text.isEmpty());
    if (text.isEmpty()) return;
    RecordStateLabel->setText(text);
    RecordStateLabel->setToolTip(tip);
    const int wide = RecordStateLabel->fontMetrics().horizontalAdvance(text) + 12;
    if (RecordStateLabel->width() < wide) RecordStateLabel->resize(wide, RecordStateLabel->height());
    RecordStateLabel->raise();
}

bool TFCOMM::SaveUnsavedRows() {
    const QString name = Ui::SaveFileName(SaveDialogFilters(), QStringLiteral("xls"));
    if (name.isEmpty()) return false;
    bool saved = false;
    Guard([&] { saved = SaveRecords(*this, name); });
    if (!saved) return false;
    if (!RecordsUnsaved) return true;
    // Rows recorded while the save's message was open: added to the file the user chose for
    // them, at once (nothing else runs meanwhile), so that the table can be replaced.
    const size_t more = T22GDB->RowCount() - std::min(T22GDB->RowCount(), RowsInSavedFile);
    try {
        SaveTableAs(*T22GDB, name.toStdString(), SaveFormFor(name.toStdString()), RecordedDates(*this));
    } catch (const SaveError& e) {
        Log(QString::fromStdString(std::to_string(more) + " readings recorded while saving could not be added to " +
                                   name.toStdString() + ": " + e.Reason()));
        return false;
    }
    Log(QString::fromStdString(std::to_string(more) + " readings recorded while saving were added to " +
                               name.toStdString()));
    RowsSinceSave.clear();
    RecordsUnsaved = false;
    JournalClear();
    return true;
}

bool TFCOMM::ConfirmDiscardUnsavedRows(const QString& question) {
    // Asked again as long as unsaved rows are there (a save that failed or was cancelled).
    while (RecordsUnsaved && T22GDB && T22GDB->RowCount() > 0) {
        switch (Ui::AskSaveRows(question)) {
            case Ui::ExitChoice::Discard: JournalClear(); return true;
            case Ui::ExitChoice::Cancel: return false;
            case Ui::ExitChoice::Save: break;
        }
        if (!SaveUnsavedRows()) return false;
    }
    return true;
}

void TFCOMM::NoteJournalFailure(const std::string& what) {
    UpdateRecordingState();
    if (JournalErrorLogged) return;
    JournalErrorLogged = true;
    Log(QString::fromStdString(what + " (the rows are kept in memory)"));
    // Told once, from the event loop (not from inside the reading's handler).
    const QString text = QStringLiteral("The recovery journal cannot be written:\n") + QString::fromStdString(what) +
                         QStringLiteral("\n\nThe recorded readings are held in memory until the journal can be "
                                        "written again or until they are saved.");
    QTimer::singleShot(0, this, [text] { Guard([&] { Ui::ShowMessage(text); }); });
}

void TFCOMM::NoteJournalWritten() {
    if (!JournalErrorLogged || !Journal || Journal->Failing()) return;
    JournalErrorLogged = false;
    Log(QString::fromStdString("The recovery journal " + Journal->Path() + " is written again"));
    UpdateRecordingState();
}

void TFCOMM::JournalRow(const RecordRow& row) {
    if (CollectRowsSinceSave) RowsSinceSave.push_back(row);
    if (!Journal) return;
    try {
        Journal->Append(row, NowDateTime());
        NoteJournalWritten();
    } catch (const JournalError& e) {
        NoteJournalFailure(e.what());
    }
}

void TFCOMM::JournalClear() {
    if (Journal) Journal->Clear();
    NoteJournalWritten();
    UpdateRecordingState();
}

void TFCOMM::JournalForHeldTable() {
    Journal.reset();
    JournalErrorLogged = false;
    if (!T22GDB || !T22GDB->IsOpen()) return;
    const std::string path = RecordJournal::PathFor(T22GDB->FileName());
    Journal = std::make_unique<RecordJournal>(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || RecordJournal::InUse(path)) return;
    // A journal an earlier run left beside this table: kept under a name of its own, so that
    // this window's rows neither replace nor join it.
    try {
        const std::string kept = Journal->KeepAside();
        Log(QString::fromStdString("A recovery journal found beside " + T22GDB->FileName() + " was kept as " + kept +
                                   " (ms42k convert turns it into a table)"));
    } catch (const JournalError& e) {
        Log(QString::fromStdString(e.what()));
    }
}

void TFCOMM::OfferJournalRestore() {
    const std::string tablePath = RecordTablePath(Options.dataDir);
    const std::string path = RecordJournal::PathFor(tablePath);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (RecordJournal::InUse(path)) {
        Log(QString::fromStdString("The recovery journal " + path + " is in use by another running program"));
        if (Journal && Journal->Path() == path) Journal.reset();
        return;
    }
    RecordJournal earlier(path);
    auto keepAside = [&](const std::string& why) {
        std::string where;
        try {
            where = earlier.KeepAside();
        } catch (const JournalError& e) {
            Ui::ShowMessage(QString::fromStdString("The recovery journal " + path + " " + why + ".\nIt could not be set aside: " + e.what()));
            return;
        }
        Ui::ShowMessage(QString::fromStdString("The recovery journal " + path + " " + why + ".\nIt was kept as " + where +
                                               " (ms42k convert turns it into a table)."));
    };
    if (!T22GDB->IsOpen()) {
        // The journal belongs to whoever holds the table. Only when there is no table file at
        // all (nobody can hold it) it is set aside, so that neither this run's exit nor its
        // recording can touch it.
        struct stat tst {};
        if (::lstat(tablePath.c_str(), &tst) == 0) {
            Log(QString::fromStdString("The recovery journal " + path + " is left as it is: its record table is not open here"));
            return;
        }
        RecordJournal::Summary sum;
        try {
            sum = RecordJournal::Read(path, nullptr);
        } catch (const JournalError&) {
        }
        const std::string kept = earlier.KeepAside();
        Log(QString::fromStdString(std::to_string(sum.rows) + " unsaved readings of an earlier run were kept in " +
                                   kept + " (ms42k convert turns it into a table)"));
        return;
    }
    RecordJournal::Summary sum;
    try {
        sum = RecordJournal::Read(path, nullptr);
    } catch (const JournalError& e) {
        if (st.st_size == 0 && S_ISREG(st.st_mode)) {
            earlier.RemoveLeftover();  // made, but nothing was ever written into it
            return;
        }
        keepAside(std::string("cannot be read (") + e.what() + ")");
        return;
    }
    if (sum.rows == 0) {
        if (sum.skippedBytes == 0)
            earlier.RemoveLeftover();
        else
            keepAside("holds no readable row (" + std::to_string(sum.skippedBytes) + " damaged bytes)");
        return;
    }
    if (sum.skippedBytes > 0)
        Log(QString::fromStdString("The recovery journal " + path + " is damaged in " +
                                   std::to_string(sum.damagedSpots + 1) + " place(s); " + std::to_string(sum.rows) +
                                   " whole readings are in it"));
    const QString question = QString::fromStdString(JournalRestoreQuestion(sum.rows, sum.dateKnown ? sum.firstDateTime : std::nan("")));
    if (Ui::AskYesNo(question)) {
        int32_t lastNo = 0;
        DaySequence days = JournalDaySequence(sum.firstDateTime);
        RecordJournal::Read(path, [&](const RecordRow& row) {
            T22GDB->Append(row);
            NoteRowDate(*this, days.DateTimeOf(row.Time));
            lastNo = std::max(lastNo, row.No);
        });
        RecordsUnsaved = true;
        Session->SetNextRecordNo(NextRecordNo(lastNo));
        Data1->Refresh();
        FollowLastRow();
        Log(QString::fromStdString(std::to_string(sum.rows) + " readings restored from " + path));
        Journal = std::make_unique<RecordJournal>(path);
        try {
            Journal->Continue();
        } catch (const JournalError& e) {
            NoteJournalFailure(e.what());
        }
    } else {
        const std::string kept = earlier.KeepAside();
        Log(QString::fromStdString("The unsaved readings were kept in " + kept +
                                   " (ms42k convert turns it into a table)"));
    }
}

void TFCOMM::StartupOpenRecordTable() {
    // A folder without the table gets the empty one from the template installed with the
    // program. A missing (no template) or unreadable table is reported and start-up goes on
    // with the table closed.
    const std::string tablePath = RecordTablePath(Options.dataDir);
    Guard([&] {
        const QString tmpl =
            Options.tableTemplate.empty() ? FindRecordTableTemplate() : QString::fromStdString(Options.tableTemplate);
        const QString created = CreateRecordTableFromTemplate(QString::fromStdString(tablePath), tmpl);
        if (!created.isEmpty()) Log(created);
        T22GDB->Open(tablePath);
    });
    // The journal of the table this window holds; none while it holds none (the table may be
    // another window's: its journal is not this window's to touch). A journal left by an
    // earlier run is offered back at the end of start-up.
    if (T22GDB->IsOpen()) Journal = std::make_unique<RecordJournal>(RecordJournal::PathFor(T22GDB->FileName()));
    Data1->Refresh();
    FollowLastRow();
    UpdateRecordingState();
    if (!T22GDB->IsOpen()) Log(QStringLiteral("Not recording: no record table is open"));
}

void TFCOMM::INDataToTable() {
    // The reading of State through the meter session's gates; what follows a row is
    // RowRecorded's, the session's signals bring it.
    const QScopedValueRollback<int> direct(DirectDecodes, DirectDecodes + 1);
    try {
        Session->RecordReading(CurrentReading(State));
    } catch (const TableError&) {
        // Without an open table readings cannot be recorded: the indicator says so, and the
        // error is reported once (one line in the log through the decoder's caller), not for
        // every frame.
        UpdateRecordingState();
        if (RecordClosedErrorShown) return;
        RecordClosedErrorShown = true;
        throw;
    }
}

void TFCOMM::CableRecordingFailed(const QString& reason) {
    // As INDataToTable's caller does: a closed table is said once and the frame is shown
    // whole after that; any other error is logged for its frame.
    if (!T22GDB || !T22GDB->IsOpen()) {
        UpdateRecordingState();
        if (RecordClosedErrorShown) {
            ShowFrameEnd(ShownFrame);
            return;
        }
        RecordClosedErrorShown = true;
    }
    Log(QStringLiteral("Frame not shown: ") + reason);
}

void TFCOMM::RecordingHeldBack(GateResult why) {
    if (why != GateResult::LimitReached || LimitNoticeShown) return;
    // The live display goes on, the grid stops: said by the indicator and one log line.
    LimitNoticeShown = true;
    UpdateRecordingState();
    Log(QStringLiteral("Recording stopped: the record limit of %1 rows is reached (a higher limit in the "
                       "Record menu, or New after saving, lets recording go on)")
            .arg(State.RecordLimit));
}

void TFCOMM::RowRecorded(const RecordRow& row, const QDateTime& at) {
    NoteRowDate(*this, StampedDateTime(row, LocalDateTime(at)));
    JournalRow(row);
    RecordsUnsaved = true;
    GridRowsAppended();
}

void TFCOMM::RecordSITimeChange() { Session->SetSampleCountdown(SampleSecondsFromText(Text8(RecordSITime))); }

void TFCOMM::RecordSITimeKeyPress(QObject*, char& Key) {
    if (!((Key >= '0' && Key <= '9') || Key == 8)) Key = 0;
}

void TFCOMM::TrecordTimer() {
    Session->SamplingTick();
    if (Journal) {
        try {
            Journal->Tick();
            NoteJournalWritten();
        } catch (const JournalError& e) {
            NoteJournalFailure(e.what());
        }
    }
}

void TFCOMM::N10001Click() { SetLimit(N10001, 1000); }
void TFCOMM::N50001Click() { SetLimit(N50001, 5000); }
void TFCOMM::N100001Click() { SetLimit(N100001, 10000); }
void TFCOMM::N500001Click() { SetLimit(N500001, 50000); }
void TFCOMM::N1000001Click() { SetLimit(N1000001, 100000); }
void TFCOMM::limitessClick() { SetLimit(limitess, 10000000); }

void TFCOMM::RecallCheckClick() {
    if (RecallCheck->isChecked()) {
        TimeH->setText(QStringLiteral("00"));
        TimeM->setText(QStringLiteral("00"));
        TimeS->setText(QStringLiteral("00"));
    } else {
        TimeH->setText(QStringLiteral("23"));
        TimeM->setText(QStringLiteral("59"));
        TimeS->setText(QStringLiteral("59"));
    }
    RecallCheckExit();
}

void TFCOMM::RecallCheckExit() {
    State.RecallHour = StrToInt(Text8(TimeH));
    State.RecallMinute = StrToInt(Text8(TimeM));
    State.RecallSecond = StrToInt(Text8(TimeS));
}

void TFCOMM::TimeHKeyUp(QObject*) {
    struct Part {
        QLineEdit* edit;
        int32_t& value;
        int32_t max;
    };
    const Part parts[] = {
        {TimeH, State.RecallHour, 23}, {TimeM, State.RecallMinute, 59}, {TimeS, State.RecallSecond, 59}};
    for (const Part& p : parts) {
        const int32_t v = StrToInt(Text8(p.edit));
        if (v > p.max) {
            Ui::ShowMessage(QStringLiteral("Input error!"));
            p.edit->setText(QStringLiteral("00"));
        } else {
            p.value = v;
        }
    }
}

void TFCOMM::RecallDataTestClick() {
    if (RecallCheck->isChecked()) {
        State.RecallInterval = StrToInt(Text8(TimeInt));
        Session->SetRecallStamp(
            StepRecallStamp(State.RecallHour, State.RecallMinute, State.RecallSecond, State.RecallInterval));
    } else {
        Session->SetRecallStamp(NowDateTime());
    }
    // The row goes into the table through the session, which announces it (RowRecorded).
    const QScopedValueRollback<int> direct(DirectDecodes, DirectDecodes + 1);
    Session->RecordAtRecallStamp(CurrentReading(State));
}

void TFCOMM::RecordNewClick() {
    // Unsaved rows are not thrown away without asking; the box below keeps its text.
    if (!ConfirmDiscardUnsavedRows(QStringLiteral("New empties the record table. Save the recorded readings first?")))
        return;
    // The table is emptied at once after the answer, before the box: readings that arrive
    // while the box is open are the new table's first rows, not deleted with the old ones.
    if (T22GDB->RowCount() > 0) {
        T22GDB->Empty();
        Data1->Refresh();
        Data1->SetCurrentRow(-1);
    }
    Session->ResetCounters();
    RecordsUnsaved = false;
    RowDates.clear();
    LimitNoticeShown = false;
    JournalClear();
    Ui::ShowMessage(QStringLiteral(" Record deleted "));
}

void TFCOMM::SpeedButton2Click() {
    const QString name = Ui::OpenFileName(QString::fromLatin1(OpenDialog1Filter));
    if (name.isEmpty()) return;
    // The path is used as chosen (file names are case-sensitive here). The new file is read
    // and checked completely before the current table is let go: on failure the current
    // table stays open and recording goes on into it.
    const QString question = QStringLiteral("Open replaces the record table. Save the recorded readings first?");
    if (T22GDB->HoldsFile(name.toStdString())) {
        // The file already open, read again from disk (its lock is our own).
        if (!ConfirmDiscardUnsavedRows(question)) return;
        T22GDB->Open(name.toStdString());
    } else {
        RecordTable next;
        try {
            next.Open(name.toStdString());
        } catch (const TableError&) {
            UpdateRecordingState();
            throw;
        }
        if (!ConfirmDiscardUnsavedRows(question)) return;
        T22GDB->TakeOver(next);
    }
    RecordClosedErrorShown = false;
    RecordsUnsaved = false;
    RowDates.clear();
    JournalClear();
    // From now on the journal of the table held now (the old one's lock is let go).
    JournalForHeldTable();
    Data1->Refresh();
    UpdateRecordingState();
    const int first = Data1->rowCount() > 0 ? 0 : -1;
    Data1->SetCurrentRow(first);
    if (first == 0) {
        DBGrid1->setCurrentIndex(Data1->index(0, 0));
        DBGrid1->scrollToTop();
    }
}

void TFCOMM::saveasClick() {
    const QString name = Ui::SaveFileName(SaveDialogFilters(), QStringLiteral("xls"));
    if (name.isEmpty()) return;
    SaveRecords(*this, name);
}

bool TFCOMM::ConfirmExitWithUnsavedRows() {
    if (!RecordsUnsaved || !T22GDB || T22GDB->RowCount() == 0) {
        JournalClear();  // a clean exit with nothing unsaved
        return true;
    }
    // Asked again as long as unsaved rows are there (a save that failed).
    while (RecordsUnsaved && T22GDB->RowCount() > 0) {
        switch (Ui::AskSaveBeforeExit()) {
            case Ui::ExitChoice::Discard: JournalClear(); return true;
            case Ui::ExitChoice::Cancel: return false;
            case Ui::ExitChoice::Save: break;
        }
        if (!SaveUnsavedRows()) return false;  // save dialog cancelled or save failed: keep running
    }
    return true;
}
