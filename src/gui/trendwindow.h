#pragma once
// The trend window: the record table's readings against their date and time, one lane per unit
// group, following new readings as they are recorded until the user zooms or pans away (End
// follows again, Home shows the whole run). Wheel and a right-button rectangle zoom, a
// left-button drag pans, a Shift+left drag selects a span; the statistics below are those of
// the selected span, else of the visible one. It also opens files for looking back at old runs.
#include <QPointer>
#include <QWidget>
#include <memory>

#include "chart/stats.h"
#include "gui/trendpainter.h"
#include "chart/trendsummary.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class RecordTable;
class MeterSession;
class RecordTableModel;
class TableTrendRows;
struct TrendFile;
class TrendCanvas;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // The trend of the record table: the session announces each row it records, the model
    // a table replaced or reloaded (New, Open, rows restored from the journal).
    TrendWindow(const RecordTable& table, MeterSession* session, RecordTableModel* model, QWidget* parent = nullptr);
    // The trend of a file (a table, a kept journal or a logger CSV) instead.
    void OpenFile(const std::string& path);
    ~TrendWindow() override;

    const TrendSummary& Summary() const { return *summary_; }
    const TrendRows& Rows() const;
    const TrendView& View() const { return view_; }
    bool Following() const { return follow_ != Follow::None; }
    // The statistics shown: of the selection, else of the visible span.
    GroupedStats ShownStats() const;
    QString StatsText() const;
    // The label the cursor shows beside the reading under the mouse; empty when none is marked.
    QString CursorText() const;

    // Actions of the controls (also the keys: Home, End).
    void ShowWholeRun();
    void FollowEnd();
    void SetSpan(LocalMs from, LocalMs to);  // zoom/pan: stops following
    void Select(LocalMs from, LocalMs to);
    void ClearSelection();
    void SetLimitsText(const QString& lower, const QString& upper);
    // Exports the view to a PNG, SVG or PDF file (by its ending) of the canvas's size.
    void ExportView(const QString& path);
    // Writes the readings of the selection (else of the visible span) as the logger's CSV;
    // returns the number of rows written; the rows of a logger CSV are written as they stand
    // in it. Throws std::runtime_error (a file that cannot be written).
    size_t ExportSpanCsv(const QString& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TrendCanvas;
    enum class Follow { None, Whole, End };
    void RowsAppended();
    void TableChanged();
    void ApplyFollow();
    void Changed();  // the view or the data changed: repaint, statistics
    void ExportClick();
    void OpenClick();
    void LimitsEdited();

    const RecordTable* table_ = nullptr;
    std::unique_ptr<TableTrendRows> tableRows_;
    std::unique_ptr<TrendFile> file_;
    std::unique_ptr<TrendSummary> summary_;
    TrendView view_;
    Follow follow_ = Follow::Whole;
    TrendCanvas* canvas_ = nullptr;
    QLabel* note_ = nullptr;
    QLineEdit* lower_ = nullptr;
    QLineEdit* upper_ = nullptr;
    QPushButton* followBtn_ = nullptr;
    QPlainTextEdit* stats_ = nullptr;
    QString limitProblem_;
    bool tableGone_ = false;
};
