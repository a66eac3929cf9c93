/*
 * Draws the program's own icons as vector shapes scaled to a unit size, places a window frame
 * inside a screen's available area, and implements the clickable labels and the list, grid and
 * scroll bar that repaint less while rows arrive. In RecordGrid, the model signals connected in
 * setModel record whether rows were only appended (appendedFrom_) or anything else changed
 * (wholeChange_). doItemsLayout consumes that state and sets holdFullUpdate_; the outermost
 * updateGeometries then disables viewport updates so the base layout's full repaint is dropped,
 * and doItemsLayout re-enables them and asks for a smaller region. GridScrollBar defers its
 * repaint check with a queued call and compares the handle's geometry and end flags with what it
 * last painted.
 */
#include "gui/widgets.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <QtMath>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
// All coordinates are fractions of s, so the picture scales with the unit size; for s = 24 the
// lens has radius 7.2 around (9.6, 9.6).
void DrawMagnifier(QPainter& p, int s, bool plus) {
    const qreal r = s * 0.30;
    const QPointF c(s * 0.40, s * 0.40);
    p.setPen(QPen(QColor(40, 40, 40), s * 0.09, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(210, 235, 255));
    p.drawEllipse(c, r, r);
    // The handle starts at 0.72·r along each axis, about 1.02·r from the centre, just outside the
    // rim at 45°.
    p.drawLine(QPointF(c.x() + r * 0.72, c.y() + r * 0.72), QPointF(s * 0.92, s * 0.92));
    p.setPen(QPen(QColor(20, 20, 140), s * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - r * 0.55, c.y()), QPointF(c.x() + r * 0.55, c.y()));
    if (plus) p.drawLine(QPointF(c.x(), c.y() - r * 0.55), QPointF(c.x(), c.y() + r * 0.55));
}

void DrawScope(QPainter& p, int s, bool lit) {
    // A monitor on the left, a handheld meter on the right, a cable between them.
    const QColor screen = lit ? QColor(90, 230, 120) : QColor(40, 50, 45);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(s * 0.05, s * 0.15, s * 0.55, s * 0.45));
    p.setBrush(screen);
    p.drawRect(QRectF(s * 0.10, s * 0.20, s * 0.45, s * 0.33));
    if (lit) {
        QPainterPath wave;
        wave.moveTo(s * 0.12, s * 0.37);
        // Twenty segments span 0.41·s from x = 0.12·s, ending at 0.53·s inside the screen
        // rectangle (0.10·s to 0.55·s), with a swing of 0.1·s.
        for (int i = 1; i <= 20; ++i) {
            const qreal x = s * 0.12 + i * s * 0.41 / 20;
            wave.lineTo(x, s * 0.37 - std::sin(i * 0.63) * s * 0.1);
        }
        p.setPen(QPen(QColor(0, 80, 0), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(wave);
        // The wave's pen is replaced so the stand and meter below get the black outline again.
        p.setPen(QPen(Qt::black, 1));
    }
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(QRectF(s * 0.25, s * 0.60, s * 0.15, s * 0.08));
    p.setBrush(QColor(230, 180, 40));
    p.drawRoundedRect(QRectF(s * 0.68, s * 0.25, s * 0.27, s * 0.62), 2, 2);
    p.setBrush(screen);
    p.drawRect(QRectF(s * 0.72, s * 0.30, s * 0.19, s * 0.16));
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(s * 0.815, s * 0.66), s * 0.07, s * 0.07);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 60, 60), 1.2));
    p.drawLine(QPointF(s * 0.60, s * 0.45), QPointF(s * 0.68, s * 0.55));
}

// left picks the triangle's direction; bar adds the stop bar used by the first and last page
// pictures.
void DrawPageArrow(QPainter& p, int s, bool left, bool bar) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 120));
    QPolygonF tri;
    if (left)
        tri << QPointF(s * 0.25, s * 0.5) << QPointF(s * 0.7, s * 0.2) << QPointF(s * 0.7, s * 0.8);
    else
        tri << QPointF(s * 0.75, s * 0.5) << QPointF(s * 0.3, s * 0.2) << QPointF(s * 0.3, s * 0.8);
    p.drawPolygon(tri);
    if (bar) p.drawRect(QRectF(left ? s * 0.15 : s * 0.75, s * 0.2, s * 0.1, s * 0.6));
}
}  // namespace

QPixmap DrawIcon(IconKind kind, int size, qreal ratio) {
    // A ratio of zero or less means the application's, and 1.0 when no QGuiApplication exists yet.
    if (ratio <= 0) ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Rounded up so the pixmap covers the scaled size: size 25 at ratio 1.25 gives 31.25, so 32
    // pixels.
    const int pixels = qCeil(size * ratio);
    QPixmap pm(pixels, pixels);
    // With the ratio set, the painter works in units of size, so s below is the logical size
    // whatever the ratio.
    pm.setDevicePixelRatio(ratio);
    // A new QPixmap's content is undefined, so it is cleared to transparent before drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const int s = size;
    switch (kind) {
        case IconKind::LinkOk:
        case IconKind::LinkDown: {
            const bool ok = kind == IconKind::LinkOk;
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(ok ? QColor(40, 200, 60) : QColor(90, 90, 90));
            p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
            p.setBrush(ok ? QColor(180, 255, 180) : QColor(140, 140, 140));
            p.drawEllipse(QRectF(s * 0.25, s * 0.2, s * 0.3, s * 0.25));
            break;
        }
        case IconKind::ZoomIn: DrawMagnifier(p, s, true); break;
        case IconKind::ZoomOut: DrawMagnifier(p, s, false); break;
        case IconKind::ScopeDark: DrawScope(p, s, false); break;
        case IconKind::ScopeLit: DrawScope(p, s, true); break;
        case IconKind::NewTable:
        case IconKind::ChartNew: {
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::white);
            QPolygonF sheet;
            sheet << QPointF(s * 0.2, s * 0.1) << QPointF(s * 0.62, s * 0.1) << QPointF(s * 0.8, s * 0.28)
                  << QPointF(s * 0.8, s * 0.9) << QPointF(s * 0.2, s * 0.9);
            p.drawPolygon(sheet);
            if (kind == IconKind::ChartNew) {
                p.setPen(QPen(Qt::blue, 1.2));
                p.drawLine(QPointF(s * 0.3, s * 0.7), QPointF(s * 0.7, s * 0.7));
            }
            break;
        }
        case IconKind::OpenFile: {
            p.setPen(QPen(QColor(120, 90, 0), 1));
            p.setBrush(QColor(240, 200, 80));
            p.drawRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.55));
            p.drawRect(QRectF(s * 0.1, s * 0.22, s * 0.3, s * 0.1));
            break;
        }
        case IconKind::SaveFile:
        case IconKind::ChartSave: {
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(QColor(40, 60, 160));
            p.drawRect(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(s * 0.25, s * 0.12, s * 0.5, s * 0.3));
            p.setBrush(QColor(180, 180, 180));
            p.drawRect(QRectF(s * 0.3, s * 0.6, s * 0.4, s * 0.28));
            break;
        }
        case IconKind::PrintTable: {
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(s * 0.28, s * 0.1, s * 0.44, s * 0.3));
            p.setBrush(QColor(150, 150, 150));
            p.drawRect(QRectF(s * 0.1, s * 0.38, s * 0.8, s * 0.35));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(s * 0.28, s * 0.62, s * 0.44, s * 0.28));
            break;
        }
        case IconKind::Exit: {
            p.setPen(QPen(QColor(90, 50, 10), 1));
            p.setBrush(QColor(170, 110, 50));
            p.drawRect(QRectF(s * 0.15, s * 0.1, s * 0.4, s * 0.8));
            p.setPen(QPen(QColor(200, 0, 0), s * 0.1, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.9, s * 0.5));
            p.drawLine(QPointF(s * 0.9, s * 0.5), QPointF(s * 0.75, s * 0.35));
            p.drawLine(QPointF(s * 0.9, s * 0.5), QPointF(s * 0.75, s * 0.65));
            break;
        }
        case IconKind::Clear: {
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(QColor(250, 160, 170));
            // Moving the origin to the centre makes the rotation turn the eraser about its own
            // middle.
            p.translate(s / 2.0, s / 2.0);
            p.rotate(-35);
            p.drawRoundedRect(QRectF(-s * 0.38, -s * 0.16, s * 0.76, s * 0.32), 2, 2);
            break;
        }
        case IconKind::PageFirst: DrawPageArrow(p, s, true, true); break;
        case IconKind::PagePrevious: DrawPageArrow(p, s, true, false); break;
        case IconKind::PageNext: DrawPageArrow(p, s, false, false); break;
        case IconKind::PageLast: DrawPageArrow(p, s, false, true); break;
        case IconKind::Plug: {
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(QColor(120, 120, 120));
            p.drawRect(QRectF(s * 0.3, s * 0.1, s * 0.4, s * 0.35));
            p.setBrush(QColor(40, 40, 40));
            p.drawRect(QRectF(s * 0.25, s * 0.45, s * 0.5, s * 0.3));
            p.drawLine(QPointF(s * 0.5, s * 0.75), QPointF(s * 0.5, s * 0.95));
            break;
        }
    }
    return pm;
}

QIcon DrawIconSet(IconKind kind, int size) {
    QIcon icon;
    // The last pixmap uses DrawIcon's default ratio of zero, which resolves to the application's
    // ratio.
    for (qreal ratio : {1.0, 1.5, 2.0, 3.0}) icon.addPixmap(DrawIcon(kind, size, ratio));
    icon.addPixmap(DrawIcon(kind, size));
    return icon;
}

QRect PlaceFrameOnScreen(const QRect& frame, const QRect& available) {
    // The size is clamped first, so each of the moves below only shifts the rectangle and at most
    // one of each opposite pair can apply.
    const QSize size = frame.size().boundedTo(available.size());
    QRect r(QPoint(0, 0), size);
    r.moveCenter(available.center());
    // Inside the area (a centred odd size may stick out by a pixel).
    if (r.left() < available.left()) r.moveLeft(available.left());
    if (r.top() < available.top()) r.moveTop(available.top());
    if (r.right() > available.right()) r.moveRight(available.right());
    if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
    return r;
}

ImageButton::ImageButton(IconKind kind, int size, QWidget* parent) : QLabel(parent) {
    setPixmap(DrawIcon(kind, size));
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
    // The click fires only if the release is still over the picture, so pressing and dragging off
    // cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

PanelLabel::PanelLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    setAlignment(Qt::AlignCenter);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
}

void PanelLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Same rule as ImageButton, and a disabled panel never emits.
    if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void PanelLabel::changeEvent(QEvent* event) { QLabel::changeEvent(event); }

void LogListWidget::rowsInserted(const QModelIndex& parent, int start, int end) {
    // Not QListView's: it throws the layout away and lays every line out again at once.
    QAbstractItemView::rowsInserted(parent, start, end);
}

void RecordGrid::setModel(QAbstractItemModel* m) {
    // Drops every connection from the old model to this view, so the lambdas below never act on a
    // model that is no longer shown.
    if (model()) disconnect(model(), nullptr, this, nullptr);
    QTableView::setModel(m);
    // A new model starts as a whole change, so its first layout paints everything.
    Forget();
    laidOutRows_ = 0;
    if (!m) return;
    // Child rows are ignored.
    connect(m, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int) {
        if (parent.isValid()) return;
        // Rows below those laid out move nothing shown; rows among them do.
        if (first < laidOutRows_) {
            Forget();
            return;
        }
        // The earliest appended row of a batch wins: rows appended at 10 and then 12 leave 10.
        appendedFrom_ = appendedFrom_ < 0 ? first : std::min(appendedFrom_, first);
    });
    // Any other structural change makes the next layout paint everything.
    const auto forget = [this] { Forget(); };
    connect(m, &QAbstractItemModel::modelReset, this, forget);
    connect(m, &QAbstractItemModel::layoutChanged, this, forget);
    connect(m, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(m, &QAbstractItemModel::rowsMoved, this, forget);
    connect(m, &QAbstractItemModel::columnsInserted, this, forget);
    connect(m, &QAbstractItemModel::columnsRemoved, this, forget);
    connect(m, &QAbstractItemModel::columnsMoved, this, forget);
}

void RecordGrid::doItemsLayout() {
    // A layout for anything but rows appended (or for appended rows and something else) paints
    // everything. The base view lays out (the scroll range; a scroll that follows the new rows
    // moves the painted rows and paints the uncovered strip), then asks for all of it to be
    // painted: after appended rows that last request is held back (updateGeometries) and the
    // area from the first new row down is asked for instead.
    // The layout may also move the rows by setting the headers' offsets without a scroll (the
    // last row kept at the bottom): then everything is painted.
    const int from = wholeChange_ ? -1 : appendedFrom_;
    // Taken before the layout so that a header offset change without a scroll can be detected
    // afterwards; scrollContentsBy moves this baseline for real scrolls.
    scrolledTo_ = HeaderOffsets();
    holdFullUpdate_ = from >= 0;
    QTableView::doItemsLayout();
    // Cleared here too in case the layout never reached updateGeometries.
    holdFullUpdate_ = false;
    if (heldUpdates_) {
        // heldUpdates_ is only true when this view disabled the updates itself, so this restores
        // exactly what it turned off.
        viewport()->setAttribute(Qt::WA_UpdatesDisabled, false);
        heldUpdates_ = false;
        // A first new row above the top gives a negative position, clamped to 0, so the whole
        // height is repainted; one below the bottom gives nothing to paint.
        const int y = std::max(rowViewportPosition(from), 0);
        if (HeaderOffsets() != scrolledTo_)
            viewport()->update();
        else if (y < viewport()->height())
            viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
    }
    // The next rowsInserted compares its first row with this count to tell appended rows from
    // insertions among rows already laid out.
    laidOutRows_ = model() ? model()->rowCount(rootIndex()) : 0;
    appendedFrom_ = -1;
    wholeChange_ = false;
}

void RecordGrid::updateGeometries() {
    // The depth counts nested calls, so only the outermost call disables updates.
    ++geometryDepth_;
    QTableView::updateGeometries();
    --geometryDepth_;
    // The base layout's whole-area update comes right after this (the outermost call).
    if (geometryDepth_ == 0 && holdFullUpdate_ && !viewport()->testAttribute(Qt::WA_UpdatesDisabled)) {
        viewport()->setAttribute(Qt::WA_UpdatesDisabled, true);
        heldUpdates_ = true;
    }
    // Cleared after each call, so at most one call per layout holds the update back.
    holdFullUpdate_ = false;
}

void RecordGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // A real scroll moves the baseline, so doItemsLayout treats only offset changes made without a
    // scroll as moved rows needing a full repaint.
    scrolledTo_ = HeaderOffsets();
}

QPoint RecordGrid::HeaderOffsets() const { return {horizontalHeader()->offset(), verticalHeader()->offset()}; }

// The handle's rectangle and whether the value sits at either end together decide what the bar
// looks like.
GridScrollBar::Picture GridScrollBar::Current() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

void GridScrollBar::sliderChange(SliderChange change) {
    // Other slider changes keep the base behaviour, including its repaint.
    if (change != SliderRangeChange && change != SliderValueChange) return QScrollBar::sliderChange(change);
    // A row added changes the range, then the value: the picture is compared once both are
    // done (the handle goes up a little with the range and back with the value).
    if (checkPosted_) return;
    checkPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            checkPosted_ = false;
            // Repaints only when nothing has been painted yet or the handle or end state differs
            // from the last paint.
            if (!painted_ || *painted_ != Current()) update();
        },
        Qt::QueuedConnection);
}

void GridScrollBar::paintEvent(QPaintEvent* event) {
    // Recorded before painting, so the queued check compares against what is on screen.
    painted_ = Current();
    QScrollBar::paintEvent(event);
}
