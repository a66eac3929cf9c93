/*
 * Draws a trend of recorded readings over time and saves it as a PNG, SVG or PDF file.
 * WholeRunView picks a time span covering the run, and LayoutTrend splits the plot into one
 * stacked lane per group, each with its own value range. PaintTrend draws the title, the time axis
 * and the date span, then for each lane its value axis, limit lines, per-pixel min–max envelope,
 * overload marks and cursor. WriteTrendFile paints into an in-memory buffer chosen by extension
 * and writes the file only after the whole image is built. PaintTrend saves and restores the
 * painter, so callers get it back unchanged.
 */
#include "gui/trendpainter.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPdfWriter>
#include <QPolygonF>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "records/datafiles.h"

namespace {
// Lanes take these colours by index, cycling through the six: a seventh lane reuses the first
// colour.
const QColor kSeriesColours[] = {QColor(0, 90, 200), QColor(200, 60, 0), QColor(0, 140, 60),
                                 QColor(150, 0, 160), QColor(120, 100, 0), QColor(0, 130, 140)};
// Room for the right-aligned value labels (kLeftMargin - 8 wide) and the unit label at each lane's
// top.
constexpr int kLeftMargin = 70;
constexpr int kRightMargin = 12;
// Holds the tick labels and, below them, the line with the span's dates.
constexpr int kBottomMargin = 34;
constexpr int kLaneGap = 10;

QString Qs(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// Maps a value to a pixel row, with lo on the lane's bottom edge and hi on its top. Example:
// bottom 100, height 51, lo 0, hi 10 gives v 5 → 100 - 0.5·50 = 75. LayoutTrend's padding keeps hi
// above lo, so the division is never by zero.
double Y(const TrendLane& l, double v) {
    const double f = (v - l.lo) / (l.hi - l.lo);
    return double(l.plot.bottom()) - f * double(l.plot.height() - 1);
}
}  // namespace

// An empty summary still gets a 0–1000 ms span so that msPerPx stays positive.
TrendView WholeRunView(const TrendSummary& s) {
    TrendView v;
    if (s.Empty()) {
        v.from = 0;
        v.to = 1000;
        return v;
    }
    // The span is at least 1000 ms, and 1% is added on each side. Example: readings at 0 and 50000
    // ms give from -500 and to 50501.
    const LocalMs span = std::max<LocalMs>(s.LastTime() - s.FirstTime(), 1000);
    v.from = s.FirstTime() - span / 100;
    v.to = s.LastTime() + span / 100 + 1;
    return v;
}

TrendLayout LayoutTrend(const QRect& bounds, const TrendSummary& summary, const TrendView& view) {
    TrendLayout layout;
    // 26 px are kept for the title line, and 8 px when there is no title.
    const int top = bounds.top() + (view.title.isEmpty() ? 8 : 26);
    layout.plot = QRect(bounds.left() + kLeftMargin, top, std::max(10, bounds.width() - kLeftMargin - kRightMargin),
                        std::max(10, bounds.bottom() - kBottomMargin - top));
    const std::vector<int> groups = summary.Groups();
    if (groups.empty()) return layout;
    // Row indices of the visible span; each lane's range comes from these rows only.
    const size_t a = summary.LowerBound(view.from), b = summary.LowerBound(view.to);
    const int n = int(groups.size());
    // Gaps are subtracted before the height is split. Example: 300 px and 3 groups give (300 - 20)
    // / 3 = 93 px per lane, and never less than 10.
    const int laneH = std::max(10, (layout.plot.height() - kLaneGap * (n - 1)) / n);
    for (int i = 0; i < n; ++i) {
        TrendLane lane;
        lane.group = groups[size_t(i)];
        lane.plot = QRect(layout.plot.left(), layout.plot.top() + i * (laneH + kLaneGap), layout.plot.width(), laneH);
        double lo = 0, hi = 0;
        // A group with no readings in view falls back to its range over the whole run, and a group
        // with no readings at all falls back to 0..1.
        if (!summary.GroupRange(lane.group, a, b, lo, hi) &&
            !summary.GroupRange(lane.group, 0, summary.Rows(), lo, hi)) {
            lo = 0;
            hi = 1;
        }
        // Limit values widen the range so that their dashed lines always fall inside the lane.
        if (view.limits.hasLower) lo = std::min(lo, view.limits.lower), hi = std::max(hi, view.limits.lower);
        if (view.limits.hasUpper) lo = std::min(lo, view.limits.upper), hi = std::max(hi, view.limits.upper);
        // Padding is 5% of the range. A flat range gets 5% of its value, or 1 when that value is
        // 0: 20..20 becomes 19..21, and 0..0 becomes -1..1.
        const double pad = hi > lo ? (hi - lo) * 0.05 : (lo == 0 ? 1.0 : std::fabs(lo) * 0.05);
        lane.lo = lo - pad;
        lane.hi = hi + pad;
        layout.lanes.push_back(lane);
    }
    return layout;
}

QString TrendCursorLabel(LocalMs t, double v, const std::string& unit) {
    return Qs(FormatLocalMs(t, ' ', true) + "   " + SiText(v, unit, 5));
}

void PaintTrend(QPainter& p, const QRect& bounds, const TrendSummary& summary, const TrendRows& rows,
                const TrendView& view) {
    p.save();
    p.fillRect(bounds, Qt::white);
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    const QFontMetrics fm(font, p.device());
    p.setPen(Qt::black);
    if (!view.title.isEmpty())
        p.drawText(QRect(bounds.left() + 6, bounds.top() + 4, bounds.width() - 12, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(view.title, Qt::ElideMiddle, bounds.width() - 12));
    const TrendLayout layout = LayoutTrend(bounds, summary, view);
    const QRect& plot = layout.plot;
    // Horizontal scale. X places a time at plot.left() plus its offset from view.from divided by
    // this scale.
    const double msPerPx = double(view.to - view.from) / double(plot.width());
    auto X = [&](LocalMs t) { return double(plot.left()) + double(t - view.from) / msPerPx; };

    // The selected span, under everything else.
    if (view.hasSelection) {
        // The selection is clamped to the plot and drawn at least 1 px wide, so that a span out of
        // view or a zero-length span stays bounded.
        const double x0 = std::clamp(X(std::min(view.selFrom, view.selTo)), double(plot.left()), double(plot.right()));
        const double x1 = std::clamp(X(std::max(view.selFrom, view.selTo)), double(plot.left()), double(plot.right()));
        p.fillRect(QRectF(x0, plot.top(), std::max(1.0, x1 - x0), plot.height()), QColor(255, 235, 150));
    }

    // Time axis.
    const TimeTicks tt = TimeAxisTicks(view.from, view.to, std::max(2, plot.width() / 110));
    p.setPen(QColor(225, 225, 225));
    for (LocalMs t : tt.values) p.drawLine(QPointF(X(t), plot.top()), QPointF(X(t), plot.bottom()));
    p.setPen(Qt::black);
    for (size_t i = 0; i < tt.values.size(); ++i) {
        const double x = X(tt.values[i]);
        p.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
        const QString label = Qs(tt.labels[i]);
        const int w = fm.horizontalAdvance(label);
        // Each label is centred on its tick but shifted to stay inside bounds at either end.
        p.drawText(QPointF(std::clamp(x - w / 2.0, double(bounds.left()), double(bounds.right() - w)),
                           plot.bottom() + 6 + fm.ascent()),
                   label);
    }
    // The span's date at the right end of the time axis.
    {
        const QString span = Qs(FormatLocalMs(view.from, ' ', false) + "  to  " + FormatLocalMs(view.to, ' ', false));
        p.setPen(QColor(90, 90, 90));
        p.drawText(QRect(plot.left(), plot.bottom() + 6 + fm.height(), plot.width(), fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, span);
    }

    // Without readings only the frame and a notice are drawn; restore must run before this early
    // return.
    if (summary.Empty()) {
        p.setPen(Qt::black);
        p.drawRect(plot.adjusted(0, 0, -1, -1));
        p.drawText(plot, Qt::AlignCenter, QStringLiteral("No readings"));
        p.restore();
        return;
    }

    // One envelope column per pixel of plot width, shared by all lanes; each lane keeps only the
    // columns of its own group.
    const std::vector<TrendSummary::Column> cols = summary.Envelope(view.from, view.to, plot.width());
    for (size_t li = 0; li < layout.lanes.size(); ++li) {
        const TrendLane& lane = layout.lanes[li];
        const QColor colour = kSeriesColours[li % (sizeof kSeriesColours / sizeof kSeriesColours[0])];
        // Value axis in the group's SI unit with one prefix.
        const std::string unit = rows.GroupUnit(lane.group);
        // About one value tick per 40 px of lane height.
        const AxisTicks vt = ValueTicks(lane.lo, lane.hi, std::max(2, lane.plot.height() / 40), unit);
        for (size_t i = 0; i < vt.values.size(); ++i) {
            const double y = Y(lane, vt.values[i]);
            p.setPen(QColor(225, 225, 225));
            p.drawLine(QPointF(lane.plot.left(), y), QPointF(lane.plot.right(), y));
            p.setPen(Qt::black);
            p.drawLine(QPointF(lane.plot.left() - 4, y), QPointF(lane.plot.left(), y));
            p.drawText(QRectF(bounds.left(), y - fm.height() / 2.0, kLeftMargin - 8, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, Qs(vt.labels[i]));
        }
        const std::string dcAc = rows.GroupDcAc(lane.group);
        p.setPen(colour);
        p.drawText(QRectF(bounds.left() + 2, lane.plot.top(), kLeftMargin - 10, fm.height()),
                   Qt::AlignLeft | Qt::AlignTop, Qs(vt.unit + (dcAc.empty() ? "" : " " + dcAc)));

        // Limits.
        p.save();
        // Clipping keeps the limit lines, envelope and dots inside this lane; the clip ends at the
        // matching restore.
        p.setClipRect(lane.plot);
        QPen limitPen(QColor(220, 0, 0));
        limitPen.setStyle(Qt::DashLine);
        p.setPen(limitPen);
        if (view.limits.hasLower) p.drawLine(QPointF(lane.plot.left(), Y(lane, view.limits.lower)), QPointF(lane.plot.right(), Y(lane, view.limits.lower)));
        if (view.limits.hasUpper) p.drawLine(QPointF(lane.plot.left(), Y(lane, view.limits.upper)), QPointF(lane.plot.right(), Y(lane, view.limits.upper)));

        // The envelope: each column from its minimum to its maximum, joined to the column
        // before it unless a gap or another group lies between.
        std::vector<QLineF> lines;
        lines.reserve(size_t(plot.width()) * 2);
        const TrendSummary::Column* prev = nullptr;
        std::vector<double> overloadXs;
        for (const auto& c : cols) {
            if (c.group != lane.group) continue;
            const double x = plot.left() + c.x + 0.5;
            if (c.overloads) overloadXs.push_back(x);
            // An empty column still becomes prev, so the next column's join test (prev->count)
            // fails and no line bridges the gap.
            if (c.count == 0) {
                prev = &c;
                continue;
            }
            const double y0 = Y(lane, c.max), y1 = Y(lane, c.min);
            // The 0.01 px minimum makes a column whose min equals its max still draw a visible
            // segment.
            lines.emplace_back(x, y0, x, std::max(y1, y0 + 0.01));
            // The join runs from the previous column's last value to this column's first value.
            if (c.joined && prev && prev->count)
                lines.emplace_back(plot.left() + prev->x + 0.5, Y(lane, prev->last), x, Y(lane, c.first));
            prev = &c;
        }
        QPen pen(colour);
        pen.setWidthF(1.0);
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        p.drawLines(lines.data(), int(lines.size()));
        // A lone reading (no neighbour joined) also shows as a dot.
        p.setBrush(colour);
        for (size_t i = 0; i < cols.size(); ++i) {
            const auto& c = cols[i];
            // Only single-reading columns that are not joined get a dot of radius 1.5.
            if (c.group != lane.group || c.count != 1 || c.joined) continue;
            p.drawEllipse(QPointF(plot.left() + c.x + 0.5, Y(lane, c.first)), 1.5, 1.5);
        }
        p.restore();
        // Overloads: red marks on the lane's foot (the time axis of the lane).
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 0, 0));
        for (double x : overloadXs) {
            // Each mark is a triangle 7 px wide and 6 px high, standing on the lane's bottom edge.
            const QPointF tri[3] = {{x, double(lane.plot.bottom() - 6)}, {x - 3.5, double(lane.plot.bottom())},
                                    {x + 3.5, double(lane.plot.bottom())}};
            p.drawPolygon(tri, 3);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::black);
        p.drawRect(lane.plot.adjusted(0, 0, -1, -1));

        if (view.hasCursor && view.cursorGroup == lane.group) {
            const double x = X(view.cursorT), y = Y(lane, view.cursorV);
            p.setPen(QColor(0, 0, 0, 140));
            p.drawLine(QPointF(x, lane.plot.top()), QPointF(x, lane.plot.bottom()));
            p.setPen(Qt::black);
            p.setBrush(Qt::yellow);
            p.drawEllipse(QPointF(x, y), 4, 4);
            p.setBrush(Qt::NoBrush);
            const QString label = TrendCursorLabel(view.cursorT, view.cursorV, unit);
            const int w = fm.horizontalAdvance(label) + 8;
            QRectF box(x + 8, lane.plot.top() + 4, w, fm.height() + 4);
            // The label box flips to the left of the cursor when it would overrun the lane's right
            // edge.
            if (box.right() > lane.plot.right()) box.moveRight(x - 8);
            p.fillRect(box, QColor(255, 255, 225));
            p.drawRect(box);
            p.drawText(box, Qt::AlignCenter, label);
        }
    }
    p.restore();
}

void WriteTrendFile(const std::string& path, int width, int height, const TrendSummary& summary,
                    const TrendRows& rows, const TrendView& view) {
    // The path goes through QFile::decodeName, so non-ASCII names follow the platform's file-name
    // encoding.
    const QString name = QFile::decodeName(path.c_str());
    const QString lower = name.toLower();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QRect bounds(0, 0, width, height);
    // The extension test is case-insensitive, so ".PNG" also selects PNG.
    if (lower.endsWith(QLatin1String(".png"))) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            PaintTrend(p, bounds, summary, rows, view);
        }
        if (!image.save(&buffer, "PNG")) throw std::runtime_error("Cannot write '" + path + "': PNG encoding failed");
    } else if (lower.endsWith(QLatin1String(".svg"))) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(QSize(width, height));
        svg.setViewBox(bounds);
        svg.setTitle(view.title.isEmpty() ? QStringLiteral("Trend") : view.title);
        QPainter p(&svg);
        PaintTrend(p, bounds, summary, rows, view);
    } else if (lower.endsWith(QLatin1String(".pdf"))) {
        QPdfWriter pdf(&buffer);
        // At 96 dpi, one pixel is 0.75 point, so the page matches width × height pixels. The
        // resolution of 96 makes painter units equal those pixels.
        pdf.setPageSize(QPageSize(QSizeF(width * 0.75, height * 0.75), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setResolution(96);
        pdf.setTitle(view.title.isEmpty() ? QStringLiteral("Trend") : view.title);
        QPainter p(&pdf);
        PaintTrend(p, bounds, summary, rows, view);
    } else {
        // Any other extension throws before anything is written.
        throw std::runtime_error("Cannot write '" + path + "': the name must end in .png, .svg or .pdf");
    }
    buffer.close();
    // The bytes reach the path only after painting and encoding have finished; a PNG encoding
    // failure throws before this point.
    WriteFileAtomically(path, bytes.constData(), size_t(bytes.size()));
}
