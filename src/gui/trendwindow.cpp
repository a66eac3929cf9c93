/*
 * Shows the readings of the main table, or of a file opened in the window, as a zoomable time
 * chart with statistics of the visible span or of a selection. TrendCanvas turns wheel, mouse and
 * drag input into calls on the window (SetSpan, Select, ClearSelection) and paints through
 * PaintTrend with the window's view, while the window owns the view, the rows source and the
 * summary built over it. Every change of span, selection, limits or rows ends in Changed, which
 * refreshes the note, the statistics text and the canvas. A follow mode (whole run, the end, or
 * none) decides how the span moves when rows arrive or the table is rebuilt, and any manual zoom
 * or pan sets it to none. While a file is shown, the table's signals are ignored.
 */
#include "gui/trendwindow.h"

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "gui/application.h"
#include "gui/tfcomm.h"
#include "chart/trendsource.h"
#include "records/csvwriter.h"
#include "records/datafiles.h"
#include "records/recordtable.h"
#include "records/recordtablemodel.h"
#include "session/metersession.h"

// The drawing and its mouse: zoom, pan, select, cursor.
class TrendCanvas : public QWidget {
public:
    explicit TrendCanvas(TrendWindow* w) : QWidget(w), w_(w) {
        setObjectName(QStringLiteral("TrendCanvas"));
        // Mouse tracking makes mouseMoveEvent arrive with no button held, which is how the reading
        // under the mouse is found.
        setMouseTracking(true);
        setMinimumSize(300, 200);
        setFocusPolicy(Qt::StrongFocus);
    }
    // Recomputed from the current size, summary and view on each call, so it matches what a paint
    // with the same view draws.
    TrendLayout Layout() const { return LayoutTrend(rect(), w_->Summary(), w_->view_); }
    bool CursorShown() const { return cursorShown_; }
    const TrendPoint& Cursor() const { return cursor_; }
    // A linear map from the plot's pixels to the view's span: with the plot's left at 50, width
    // 800 and a view of 0 to 80000 ms, x = 450 gives 400 * 80000 / 800 = 40000 ms. Points left or
    // right of the plot give times outside the view.
    LocalMs TimeAtX(double x) const {
        const QRect plot = Layout().plot;
        return w_->view_.from + LocalMs(std::llround((x - plot.left()) * double(w_->view_.to - w_->view_.from) / plot.width()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // A copy, so the cursor is set only for this paint and the window's view_ never carries it
        // (an exported file has no cursor).
        TrendView v = w_->view_;
        if (cursorShown_) {
            v.hasCursor = true;
            v.cursorGroup = cursor_.group;
            v.cursorT = cursor_.t;
            v.cursorV = cursor_.v;
        }
        PaintTrend(p, rect(), w_->Summary(), w_->Rows(), v);
        // The zoom box is drawn over the trend, from the press point to the last mouse position.
        if (drag_ == Drag::Zoom) {
            p.setPen(QPen(Qt::black, 1, Qt::DashLine));
            p.drawRect(QRect(press_, last_).normalized());
        }
    }
    void wheelEvent(QWheelEvent* e) override {
        // One wheel notch is 120 units; smaller deltas from fine wheels give fractional steps.
        const double steps = e->angleDelta().y() / 120.0;
        if (steps == 0) return;
        // Each notch forward shrinks the span to 80 % around the time under the mouse, each notch
        // back widens it by 1 / 0.8: a view of 0 to 10000 ms at 5000 becomes 1000 to 9000 after
        // one notch.
        const double f = std::pow(0.8, steps);
        const LocalMs at = TimeAtX(e->position().x());
        const TrendView& v = w_->view_;
        const LocalMs from = at - LocalMs(std::llround(double(at - v.from) * f));
        const LocalMs to = at + LocalMs(std::llround(double(v.to - at) * f));
        // Spans shorter than 10 ms are refused, so zooming in stops there.
        if (to - from >= 10) w_->SetSpan(from, to);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // The span at the press is kept so that panning is measured from the press, not added up
        // move by move.
        press_ = last_ = e->position().toPoint();
        pressFrom_ = w_->view_.from;
        pressTo_ = w_->view_.to;
        // Right button draws a zoom box, Shift with left selects, left alone pans; other buttons
        // leave drag_ as it is.
        if (e->button() == Qt::RightButton)
            drag_ = Drag::Zoom;
        else if (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ShiftModifier))
            drag_ = Drag::Select;
        else if (e->button() == Qt::LeftButton)
            drag_ = Drag::Pan;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        last_ = e->position().toPoint();
        if (drag_ == Drag::Pan) {
            const QRect plot = Layout().plot;
            // The scale is that of the span at the press: 60000 ms over 600 px is 100 ms per
            // pixel, so dragging 30 px right shifts by 3000 ms and the view moves 3000 ms earlier,
            // keeping the trend under the mouse.
            const double msPerPx = double(pressTo_ - pressFrom_) / plot.width();
            const LocalMs shift = LocalMs(std::llround((last_.x() - press_.x()) * msPerPx));
            if (shift != 0) w_->SetSpan(pressFrom_ - shift, pressTo_ - shift);
            return;
        }
        if (drag_ == Drag::Select) {
            // The selection is set anew on each move, from the press time to the time now under
            // the mouse.
            w_->Select(TimeAtX(press_.x()), TimeAtX(last_.x()));
            return;
        }
        if (drag_ == Drag::Zoom) {
            update();
            return;
        }
        // With no drag, a move only looks for the reading under the mouse.
        UpdateCursor(last_);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const Drag d = drag_;
        drag_ = Drag::None;
        const QPoint at = e->position().toPoint();
        if (d == Drag::Zoom) {
            const int x0 = std::min(press_.x(), at.x()), x1 = std::max(press_.x(), at.x());
            // A box under 3 px wide is taken as a plain click and leaves the span alone; update
            // still removes the dashed box.
            if (x1 - x0 >= 3) w_->SetSpan(TimeAtX(x0), TimeAtX(x1));
            update();
        } else if (d == Drag::Select && std::abs(at.x() - press_.x()) < 2) {
            w_->ClearSelection();
        }
    }
    void leaveEvent(QEvent*) override {
        // Leaving the canvas hides the cursor until the mouse comes back into a lane.
        cursorShown_ = false;
        update();
    }

private:
    // The reading nearest to the mouse in time, of the lane under it.
    void UpdateCursor(const QPoint& at) {
        // Cleared first, so a point outside every lane, or with no reading near enough, shows no
        // cursor.
        cursorShown_ = false;
        const TrendLayout l = Layout();
        const TrendSummary& s = w_->Summary();
        for (const TrendLane& lane : l.lanes) {
            if (!lane.plot.contains(at) || s.Empty()) continue;
            const LocalMs t = TimeAtX(at.x());
            // Rows of all groups lie in one time order, so only the 8 rows before and the 8 rows
            // from this index are searched for this lane's group, clamped to the table's ends.
            const size_t i = s.LowerBound(t);
            // Look a few rows either side for the lane's group.
            double best = 1e300;
            for (size_t k = i > 8 ? i - 8 : 0; k < std::min(s.Rows(), i + 8); ++k) {
                const TrendPoint p = w_->Rows().At(k);
                // Rows of other groups and rows without a value are passed over.
                if (p.group != lane.group || !p.hasValue) continue;
                const double d = std::fabs(double(p.t - t));
                if (d < best) {
                    best = d;
                    cursor_ = p;
                    cursorShown_ = true;
                }
            }
            // Only a reading within a few pixels counts.
            const double msPerPx = double(w_->view_.to - w_->view_.from) / l.plot.width();
            if (cursorShown_ && best > 8 * msPerPx) cursorShown_ = false;
        }
        update();
    }
    enum class Drag { None, Pan, Select, Zoom };
    // The window's view_ is read directly, so each call uses the span as it is now.
    TrendWindow* w_;
    Drag drag_ = Drag::None;
    QPoint press_, last_;
    LocalMs pressFrom_ = 0, pressTo_ = 0;
    bool cursorShown_ = false;
    // The chosen point is kept here for painting and for CursorText.
    TrendPoint cursor_;
};

TrendWindow::TrendWindow(const RecordTable& table, MeterSession* session, RecordTableModel* model, QWidget* parent)
    : QWidget(parent, Qt::Window), table_(&table) {
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(QStringLiteral("Trend"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The summary is built over these rows and reads them through this pointer, so they stay as
    // long as the table is shown.
    tableRows_ = std::make_unique<TableTrendRows>(table);
    summary_ = std::make_unique<TrendSummary>(tableRows_.get());
    summary_->Update();

    auto* top = new QHBoxLayout;
    // Buttons take no focus, so the canvas keeps the keyboard for Home, End and Escape after a
    // click.
    auto button = [&](const char* name, const QString& text, const QString& tip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus);
        top->addWidget(b);
        return b;
    };
    QPushButton* whole = button("TrendWhole", QStringLiteral("Whole run"), QStringLiteral("Show the whole run (Home)"));
    followBtn_ = button("TrendFollow", QStringLiteral("Follow"), QStringLiteral("Follow new readings (End)"));
    followBtn_->setCheckable(true);
    QPushButton* open = button("TrendOpen", QStringLiteral("Open..."), QStringLiteral("Look back at a saved table, a kept journal or a logger CSV"));
    QPushButton* exportBtn = button("TrendExport", QStringLiteral("Export..."), QStringLiteral("The view as PNG, SVG or PDF"));
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Lower limit"), this));
    lower_ = new QLineEdit(this);
    lower_->setObjectName(QStringLiteral("TrendLower"));
    lower_->setPlaceholderText(QStringLiteral("SI value"));
    lower_->setMaximumWidth(100);
    top->addWidget(lower_);
    top->addWidget(new QLabel(QStringLiteral("Upper limit"), this));
    upper_ = new QLineEdit(this);
    upper_->setObjectName(QStringLiteral("TrendUpper"));
    upper_->setPlaceholderText(QStringLiteral("SI value"));
    upper_->setMaximumWidth(100);
    top->addWidget(upper_);
    top->addStretch(1);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("TrendNote"));
    note_->setWordWrap(true);
    canvas_ = new TrendCanvas(this);
    stats_ = new QPlainTextEdit(this);
    stats_->setObjectName(QStringLiteral("TrendStats"));
    stats_->setReadOnly(true);
    stats_->setMaximumHeight(110);
    stats_->setFont(QFont(QStringLiteral("monospace"), 9));
    auto* help = new QLabel(QStringLiteral("Wheel or right-drag: zoom   drag: pan   Shift+drag: select   Home: whole run   End: follow"), this);
    auto* col = new QVBoxLayout(this);
    col->addLayout(top);
    col->addWidget(note_);
    col->addWidget(canvas_, 1);
    col->addWidget(help);
    col->addWidget(stats_);
    resize(900, 600);

    connect(whole, &QPushButton::clicked, this, [this] { ShowWholeRun(); });
    connect(followBtn_, &QPushButton::clicked, this, [this] { FollowEnd(); });
    connect(open, &QPushButton::clicked, this, [this] { OpenClick(); });
    connect(exportBtn, &QPushButton::clicked, this, [this] { ExportClick(); });
    connect(lower_, &QLineEdit::editingFinished, this, [this] { LimitsEdited(); });
    connect(upper_, &QLineEdit::editingFinished, this, [this] { LimitsEdited(); });
    // Either source may be null; then that signal is simply not followed.
    if (session) connect(session, &MeterSession::RowAppended, this, [this] { RowsAppended(); });
    if (model) connect(model, &RecordTableModel::TableChanged, this, [this] { TableChanged(); });
    // The span comes from the follow mode before the first Changed fills the note and the
    // statistics.
    ApplyFollow();
    Changed();
}

TrendWindow::~TrendWindow() {
    // The main window's table may be gone already (the window goes with its parent): nothing
    // that the closing children still signal (a limit field losing focus) may reach it.
    for (QObject* o : {static_cast<QObject*>(lower_), static_cast<QObject*>(upper_)}) o->disconnect(this);
    // From here on Changed, RowsAppended and TableChanged return at once.
    tableGone_ = true;
}

// The summary is always built over the same source, so row indexes of the summary and of these
// rows agree.
const TrendRows& TrendWindow::Rows() const { return file_ ? *file_->rows : static_cast<const TrendRows&>(*tableRows_); }

void TrendWindow::OpenFile(const std::string& path) {
    // The new summary is built completely before anything is replaced, so an error from either
    // leaves the file, summary and view as they were.
    std::unique_ptr<TrendFile> f = OpenTrendFile(path);  // throws TrendFileError; the view stays as it was
    auto s = std::make_unique<TrendSummary>(f->rows.get());
    s->Update();
    file_ = std::move(f);
    summary_ = std::move(s);
    setWindowTitle(QStringLiteral("Trend - ") + QString::fromStdString(file_->name));
    // The old selection belongs to other times, so it is dropped and the whole new run is shown.
    view_.hasSelection = false;
    follow_ = Follow::Whole;
    ApplyFollow();
    Changed();
}

void TrendWindow::RowsAppended() {
    if (file_ || tableGone_) return;  // a file is shown; the table's rows are taken in when it comes back
    // Appended rows are taken into the existing summary, while a changed table rebuilds it.
    summary_->Update();
    ApplyFollow();
    Changed();
}

void TrendWindow::TableChanged() {
    if (file_ || tableGone_) return;
    summary_->Rebuild();
    // After a rebuild the times of the old selection may no longer match; a fixed span turns into
    // the whole run, and following the end stays as it is.
    view_.hasSelection = false;
    if (follow_ == Follow::None) follow_ = Follow::Whole;
    ApplyFollow();
    Changed();
}

void TrendWindow::ApplyFollow() {
    if (follow_ == Follow::Whole) {
        const TrendView w = WholeRunView(*summary_);
        view_.from = w.from;
        view_.to = w.to;
    } else if (follow_ == Follow::End && !summary_->Empty()) {
        // Following the end keeps the current width, at least 1000 ms, and puts the last reading 2
        // % of it plus 1 ms before the right edge: width 60000 and last 100000 give 101201 down to
        // 41201.
        const LocalMs width = std::max<LocalMs>(view_.to - view_.from, 1000);
        view_.to = summary_->LastTime() + width / 50 + 1;
        view_.from = view_.to - width;
    }
    // With no follow the span is left untouched and the button is unchecked.
    followBtn_->setChecked(follow_ != Follow::None);
}

void TrendWindow::ShowWholeRun() {
    follow_ = Follow::Whole;
    ApplyFollow();
    Changed();
}

void TrendWindow::FollowEnd() {
    follow_ = Follow::End;
    ApplyFollow();
    Changed();
}

void TrendWindow::SetSpan(LocalMs from, LocalMs to) {
    // Empty or reversed spans are ignored; any other span stops following.
    if (to <= from) return;
    follow_ = Follow::None;
    view_.from = from;
    view_.to = to;
    followBtn_->setChecked(false);
    Changed();
}

void TrendWindow::Select(LocalMs from, LocalMs to) {
    view_.hasSelection = true;
    // Normalized so that dragging leftwards selects the same span as dragging rightwards.
    view_.selFrom = std::min(from, to);
    view_.selTo = std::max(from, to);
    Changed();
}

void TrendWindow::ClearSelection() {
    view_.hasSelection = false;
    Changed();
}

void TrendWindow::SetLimitsText(const QString& lower, const QString& upper) {
    lower_->setText(lower);
    upper_->setText(upper);
    // Goes through the same parsing and checks as editing a field.
    LimitsEdited();
}

void TrendWindow::LimitsEdited() {
    QString problem;
    auto parse = [&](QLineEdit* e, bool& has, double& v) {
        const QString t = e->text().trimmed();
        // Cleared before the checks, so an empty field and a field that is not a number both leave
        // that limit unset.
        has = false;
        if (t.isEmpty()) return;
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
            problem += QStringLiteral("'%1' is not a number (limits are SI values, e.g. 0.005 for 5 mV). ").arg(t);
            return;
        }
        has = true;
        v = d;
    };
    parse(lower_, view_.limits.hasLower, view_.limits.lower);
    parse(upper_, view_.limits.hasUpper, view_.limits.upper);
    // Reversed limits are reported but still kept and used.
    if (view_.limits.hasLower && view_.limits.hasUpper && view_.limits.lower > view_.limits.upper)
        problem += QStringLiteral("The lower limit is above the upper one. ");
    // Shown ahead of the dates note on the next Changed.
    limitProblem_ = problem;
    Changed();
}

GroupedStats TrendWindow::ShownStats() const {
    // A selection, when there is one, replaces the visible span for the statistics.
    if (view_.hasSelection) return summary_->StatsOfSpan(view_.selFrom, view_.selTo, view_.limits);
    return summary_->StatsOfSpan(view_.from, view_.to, view_.limits);
}

QString TrendWindow::StatsText() const {
    const GroupedStats s = ShownStats();
    QString out = view_.hasSelection ? QStringLiteral("Selection ") : QStringLiteral("Visible span ");
    out += QString::fromStdString(FormatLocalMs(view_.hasSelection ? view_.selFrom : view_.from, ' ', false) + " to " +
                                  FormatLocalMs(view_.hasSelection ? view_.selTo : view_.to, ' ', false));
    out += QLatin1Char('\n');
    if (s.Groups().empty()) out += QStringLiteral("no readings\n");
    for (const GroupStats& g : s.Groups()) {
        const RunningStats& r = g.stats;
        const std::string u = g.siUnit;
        // One line per unit group; the DC/AC text is added to the unit only when there is one.
        std::string line = (g.dcAc.empty() ? u : u + " " + g.dcAc) + ":  count " + std::to_string(r.Count());
        if (r.Count()) {
            line += "  min " + SiText(r.Min(), u) + "  max " + SiText(r.Max(), u) + "  mean " + SiText(r.Mean(), u);
            // A standard deviation needs two readings, so one reading shows a dash.
            line += "  stdev " + (r.Count() > 1 ? SiText(r.Stdev(), u) : std::string("-"));
        }
        line += "  overloads " + std::to_string(r.Overloads());
        if (r.HasTime()) line += "  first " + FormatLocalMs(r.First(), ' ') + "  last " + FormatLocalMs(r.Last(), ' ');
        // The outside count and its percentage appear only when at least one limit is set.
        if (s.Limits().Any()) {
            char pct[32];
            std::snprintf(pct, sizeof pct, "%.2f", r.OutsidePercent());
            line += "  outside " + std::to_string(r.Outside()) + " (" + pct + " %)";
        }
        out += QString::fromStdString(line) + QLatin1Char('\n');
    }
    return out;
}

void TrendWindow::Changed() {
    // table_ is read below, so nothing may run once the window is being destroyed.
    if (tableGone_) return;
    QString note;
    if (file_) note = QString::fromStdString(file_->datesNote);
    else if (table_->DatesFrom() == RecordTable::RowDates::FileDate && table_->RowCount())
        note = QStringLiteral("The table holds times of day only: its rows are dated from the file's date and the day changes in their sequence.");
    if (!limitProblem_.isEmpty()) note = limitProblem_ + note;
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    stats_->setPlainText(StatsText());
    canvas_->update();
}

QString TrendWindow::CursorText() const {
    // Empty when no reading is under the mouse.
    if (!canvas_->CursorShown()) return {};
    const TrendPoint& p = canvas_->Cursor();
    return TrendCursorLabel(p.t, p.v, Rows().GroupUnit(p.group));
}

void TrendWindow::ExportView(const QString& path) {
    TrendView v = view_;
    if (file_) v.title = QString::fromStdString(file_->name);
    // The canvas's size is used, so the file's lanes match those on screen; the title names the
    // file only when one is open.
    WriteTrendFile(path.toLocal8Bit().toStdString(), canvas_->width(), canvas_->height(), *summary_, Rows(), v);
}

size_t TrendWindow::ExportSpanCsv(const QString& path) {
    // The table of an opened file when it has one, otherwise the main table; a file without a
    // table is written from its logger CSV rows.
    const RecordTable* table = file_ ? file_->table.get() : table_;
    const auto* csvRows = table ? nullptr : dynamic_cast<const CsvTrendRows*>(&Rows());
    if (!table && !csvRows) throw std::runtime_error("There are no rows to write as CSV");
    const LocalMs from = view_.hasSelection ? view_.selFrom : view_.from;
    const LocalMs to = view_.hasSelection ? view_.selTo : view_.to;
    const size_t a = summary_->LowerBound(from);
    // When the span reaches the last reading every row to the end is taken; otherwise the bound at
    // to + 1 keeps rows at exactly `to` in.
    const size_t b = to >= summary_->LastTime() ? summary_->Rows() : summary_->LowerBound(to + 1);
    std::string text = std::string(kCsvHeader) + "\r\n";
    for (size_t i = a; i < b; ++i) {
        if (csvRows) {
            // A logger CSV's rows are written again as they stand in it.
            text.append(csvRows->LineText(i));
            text += "\r\n";
            continue;
        }
        const LocalMs t = LocalMsFromDateTime(table->RowDateTime(i));
        // Floor division, so times before zero still give a time of day from 0 to 86399999 ms: t =
        // -1 gives days = -1 and 86399999 ms.
        const int64_t days = t >= 0 ? t / 86400000 : -((-t + 86399999) / 86400000);
        CsvRow row;
        row.at = QDateTime(QDate::fromJulianDay(2440588 + days), QTime::fromMSecsSinceStartOfDay(int(t - days * 86400000)));
        row.no = table->CellText(i, ColNo);
        row.valueText = table->CellText(i, ColValue);
        row.symbolText = table->CellText(i, ColUnit);
        row.acDcText = table->CellText(i, ColDcAc);
        row.autoText = table->CellText(i, ColAuto);
        text += CsvLine(row);
    }
    // The whole text is built first and written in one atomic write.
    WriteFileAtomically(path.toLocal8Bit().toStdString(), text.data(), text.size());
    // The number of rows written, the header not counted.
    return b - a;
}

void TrendWindow::ExportClick() {
    const QString name = Ui::SaveFileName(
        QStringLiteral("PNG image (*.png);;SVG drawing (*.svg);;PDF document (*.pdf);;CSV File(*.csv)"), QStringLiteral("png"));
    if (name.isEmpty()) return;
    try {
        // A name ending in .csv writes the rows of the span; any other goes to the drawing writer,
        // which picks the format by the ending.
        if (name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
            ExportSpanCsv(name);
        else
            ExportView(name);
    } catch (const std::exception& e) {
        // Errors from either export are shown in a message and leave the window as it was.
        Ui::ShowMessage(QString::fromLocal8Bit(e.what()));
    }
}

void TrendWindow::OpenClick() {
    const QString name = Ui::OpenFileName(
        QStringLiteral("Tables, journals, logger CSV (*.db *.DB *.journal* *.csv);;All files (*)"));
    if (name.isEmpty()) return;
    try {
        OpenFile(name.toLocal8Bit().toStdString());
    } catch (const std::exception& e) {
        // A file that cannot be opened leaves the current view shown.
        Ui::ShowMessage(QString::fromLocal8Bit(e.what()));
    }
}

void TrendWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Home) {
        ShowWholeRun();
        return;
    }
    if (e->key() == Qt::Key_End) {
        FollowEnd();
        return;
    }
    // Escape is only taken while there is a selection; otherwise it goes on to the base class with
    // every other key.
    if (e->key() == Qt::Key_Escape && view_.hasSelection) {
        ClearSelection();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---- the main window's entry ----

void TFCOMM::Trend1Click() {
    // One window is made on first use and then only shown and raised again.
    if (!TrendWin) TrendWin = new TrendWindow(*T22GDB, Session.get(), Data1, this);
    TrendWin->show();
    TrendWin->raise();
    TrendWin->activateWindow();
}
