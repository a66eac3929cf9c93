#pragma once
// Small controls of the window: clickable pictures and clickable panels with a caption, the
// device log's list and the records grid.
#include <QLabel>
#include <QListWidget>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <optional>

// Pictures drawn by the program itself.
enum class IconKind {
    LinkOk,      // connection indicator: frames arriving
    LinkDown,    // connection indicator: no frames
    ZoomIn,      // magnifier with a plus sign
    ZoomOut,     // magnifier with a minus sign
    ScopeDark,   // computer and meter, screens dark
    ScopeLit,    // computer and meter, screens lit
    NewTable,    // empty sheet
    OpenFile,    // folder
    SaveFile,    // disk
    PrintTable,  // printer
    ChartNew,    // blank chart
    ChartSave,   // disk over a chart
    Exit,        // door with an arrow
    Clear,       // eraser
    PageFirst,
    PagePrevious,
    PageNext,
    PageLast,
    Plug,  // USB plug (Connect)
};
// A picture of size x size units, drawn at the device pixel ratio given (0: the application's,
// the highest of its screens), so that it is sharp at any scale factor.
QPixmap DrawIcon(IconKind kind, int size = 24, qreal ratio = 0);
// An icon holding the picture at the ratios 1, 1.5, 2, 3 and the application's.
QIcon DrawIconSet(IconKind kind, int size);

// A picture that reacts to a click (the magnifiers, the indicators).
class ImageButton : public QLabel {
    Q_OBJECT
public:
    explicit ImageButton(IconKind kind, int size, QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A panel with a caption that reacts to a click (Connect, Disconnect, Exit, COM n).
class PanelLabel : public QLabel {
    Q_OBJECT
public:
    PanelLabel(const QString& caption, QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// Where a window with the outer frame `frame` starts on a screen with the `available` area: its
// size at most the available size, centred, wholly inside the area (never a title bar above
// the screen's top).
QRect PlaceFrameOnScreen(const QRect& frame, const QRect& available);

// The device log's list (HistoryListBox). A line added is in the list at once, but the list
// lays its lines out only when its owner asks (doItemsLayout), after a batch of lines: a plain
// list lays every line out again after each line added (a meter logs dozens a second, and the
// log holds thousands), and its scroll range changes with each layout. Until the next layout
// the lines added last are not drawn yet.
class LogListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit LogListWidget(QWidget* parent = nullptr) : QListWidget(parent) {}

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
};

// The records grid (DBGrid1). A plain table view paints all of its visible cells again after
// every row added to its model, though rows appended at the model's end move no row already
// shown; while readings arrive that is the window's largest cost. This view paints, after rows
// appended at the end, only the part of its area from the first new row down (a scroll to
// follow them moves what is shown and paints the uncovered strip); any other change of the
// model (reset, layout, rows removed or moved, columns) paints everything, as a plain view does.
// Scrolled by items, the layout also moves the rows without a scroll (the last row kept at
// the bottom), and everything is painted then too: the window scrolls it by pixels.
class RecordGrid : public QTableView {
    Q_OBJECT
public:
    explicit RecordGrid(QWidget* parent = nullptr) : QTableView(parent) {}
    void setModel(QAbstractItemModel* model) override;
    void doItemsLayout() override;

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void Forget() { appendedFrom_ = -1; wholeChange_ = true; }
    QPoint HeaderOffsets() const;
    int laidOutRows_ = 0;      // the model's rows at the last layout
    int appendedFrom_ = -1;    // the first row appended at the end since then; -1: none
    bool wholeChange_ = true;  // since then the model changed otherwise than by appending
    bool holdFullUpdate_ = false;  // a layout after appended rows is under way
    bool heldUpdates_ = false;     // this view holds the viewport's updates back
    int geometryDepth_ = 0;
    QPoint scrolledTo_;  // the headers' offsets after the last scroll (what is painted moved there)
};

// The grid's row indicator column: a header of a fixed width. A plain header measures the text
// of up to 200 of its rows for its size hint, and the grid asks for it at every row added.
class RowIndicatorHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit RowIndicatorHeader(QWidget* parent = nullptr) : QHeaderView(Qt::Vertical, parent) {}
    QSize sizeHint() const override { return {minimumWidth(), length()}; }
};

// The grid's vertical scroll bar: changes of its range or value that leave its picture as it
// was (the handle already at its smallest, at the end, as while readings arrive) paint
// nothing. A plain scroll bar paints itself again at every row added.
class GridScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit GridScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr) : QScrollBar(orientation, parent) {}

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Picture {
        QRect handle;
        bool atMinimum = false, atMaximum = false;
        bool operator==(const Picture&) const = default;
    };
    Picture Current() const;
    std::optional<Picture> painted_;  // as last painted
    bool checkPosted_ = false;
};
