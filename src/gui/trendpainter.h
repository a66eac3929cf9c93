#pragma once
// The trend's drawing, on any QPainter (the window, an image, an SVG or PDF file): one lane per
// unit group under one time axis, each pixel column drawn as the envelope (minimum to maximum)
// of the readings it covers, so that no reading is hidden however many share a column.
// Overloads are marked on the time axis, gaps in time stay gaps, limits are dashed lines.
#include <QRect>
#include <QString>
#include <string>
#include <vector>

#include "chart/stats.h"
#include "chart/trendsummary.h"

class QPainter;

struct TrendView {
    LocalMs from = 0;
    LocalMs to = 0;
    StatsLimits limits;
    bool hasSelection = false;
    LocalMs selFrom = 0, selTo = 0;
    bool hasCursor = false;  // a reading marked (the one under the mouse)
    int cursorGroup = -1;
    LocalMs cursorT = 0;
    double cursorV = 0.0;
    QString title;  // above the lanes (file name, dates note)
};

// The whole run (first to last reading), a little wider so the ends are not on the frame.
TrendView WholeRunView(const TrendSummary& summary);

// The plot area of one lane in a drawing of `bounds`.
struct TrendLane {
    int group = -1;
    QRect plot;
    double lo = 0.0, hi = 1.0;  // value range shown (SI)
};
struct TrendLayout {
    QRect plot;  // all lanes together (the time axis spans its width)
    std::vector<TrendLane> lanes;
};
TrendLayout LayoutTrend(const QRect& bounds, const TrendSummary& summary, const TrendView& view);

// The label of the reading under the cursor: its date and time to the millisecond and its
// value in the lane's unit with a readable prefix.
QString TrendCursorLabel(LocalMs t, double v, const std::string& unit);

// Draws the trend into bounds.
void PaintTrend(QPainter& p, const QRect& bounds, const TrendSummary& summary, const TrendRows& rows,
                const TrendView& view);

// Writes the drawing to a PNG, SVG or PDF file (by the name's ending) of width x height
// pixels, through the atomic file writer. Throws std::runtime_error naming the file.
void WriteTrendFile(const std::string& path, int width, int height, const TrendSummary& summary, const TrendRows& rows,
                    const TrendView& view);
