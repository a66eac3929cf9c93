#include "gui/report.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "meter/segmentsymbols.h"
#include "records/datafiles.h"

namespace {
constexpr int kFontPoints = 10;

std::runtime_error Failure(const QString& text) { return std::runtime_error(text.toStdString()); }
}  // namespace

// ---- layout on a device ----

ReportLayout ReportLayoutFor(const QPageLayout& pageLayout) {
    ReportLayout layout;
    const QRectF paper = pageLayout.fullRect(QPageLayout::Millimeter);
    const QMarginsF margins = pageLayout.margins(QPageLayout::Millimeter);
    layout.paperWidth = paper.width();
    layout.paperHeight = paper.height();
    layout.marginLeft = margins.left();
    layout.marginTop = margins.top();
    layout.marginRight = margins.right();
    layout.marginBottom = margins.bottom();
    return layout;
}

// ---- elements ----

QFont ReportFont(ReportFontKind kind) {
    QFont font;
    if (kind == ReportFontKind::Arial) {
        font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    } else {
        // The meter's segment font when it is installed; the stand-in has every symbol that
        // the segment codes map to (ohm, micro, diode, beeper).
        font.setFamilies({QStringLiteral("SEGM-A2"), QStringLiteral("DejaVu Sans")});
    }
    font.setPointSize(kFontPoints);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

const std::array<ReportColumn, kReportColumns>& ReportColumns() {
    using K = ReportFontKind;
    static const std::array<ReportColumn, kReportColumns> columns = {{
        {"QRLabel2", "No", 8.47, K::Report, "QRDBText1", 8.47, K::Arial, false},
        {"QRLabel3", "Time", 33.87, K::Report, "QRDBText2", 33.87, K::Arial, false},
        {"QRLabel4", "DC/AC", 64.29, K::Arial, "QRDBText3", 65.62, K::Arial, false},
        {"QRLabel5", "Value", 99.48, K::Report, "QRDBText4", 99.48, K::Arial, false},
        {"QRLabel6", "Unit", 132.29, K::Report, "QRDBText5", 131.23, K::Report, true},
        {"QRLabel7", "AUTO", 162.98, K::Report, "QRDBText6", 162.98, K::Report, true},
    }};
    return columns;
}

QString ReportFieldText(int column, const std::string& cell) {
    if (column < 0 || column >= kReportColumns) return {};
    if (ReportColumns()[static_cast<size_t>(column)].segmentCodes) return SegmentText(cell);
    return QString::fromLatin1(cell.data(), static_cast<qsizetype>(cell.size()));
}

// ---- painting ----

namespace {
// A report font as the device measures it, resolved once for all the texts drawn in it.
struct DeviceFont {
    DeviceFont(ReportFontKind kind, QPaintDevice* device)
        : font(ReportFont(kind)),
          metrics(font, device),
          widestGlyph(metrics.maxWidth()),
          overhang(std::max(0.0, -metrics.minRightBearing())) {}
    QFont font;
    QFontMetricsF metrics;
    double widestGlyph;  // no text is wider than its length times this
    double overhang;     // how far a glyph's ink can reach beyond its advance
};

// Paints the pages of one report on one painter: the fonts, their metrics, the bands' common
// baseline and the columns' room are resolved once, not per text. A text is clipped only when
// it may reach into the next column; every other text is a plain drawText, so a page holds
// little more than its texts (no saved and restored painter state, no clip path per field).
class PagePainter {
public:
    // `origin`: the device position of the paper's top-left corner.
    PagePainter(QPainter& p, const ReportLayout& layout, double dpmmX, double dpmmY, QPointF origin)
        : p_(p),
          layout_(layout),
          dpmmX_(dpmmX),
          dpmmY_(dpmmY),
          origin_(origin),
          report_(ReportFontKind::Report, p.device()),
          arial_(ReportFontKind::Arial, p.device()),
          // Each band's texts on one baseline, whatever font each uses.
          ascent_(std::max(report_.metrics.ascent(), arial_.metrics.ascent())),
          title_(QString::fromLatin1(kReportTitle)),
          foot_(QString::fromLatin1(kReportFoot)),
          tops_(BandTopsOf(layout)) {
        const double titleMm = report_.metrics.horizontalAdvance(title_) / dpmmX;
        titleLeft_ = layout.marginLeft + (layout.BandWidth() - titleMm) / 2;
        // Each text is cut at the next column (the last at the band's right edge).
        const auto& columns = ReportColumns();
        for (size_t c = 0; c < columns.size(); ++c) {
            const bool last = c + 1 == columns.size();
            captionRight_[c] = layout.marginLeft + (last ? layout.BandWidth() : columns[c + 1].captionLeft);
            fieldRight_[c] = layout.marginLeft + (last ? layout.BandWidth() : columns[c + 1].fieldLeft);
        }
    }

    void Paint(const ReportRows& rows, int page) {
        p_.save();
        p_.setPen(QColor(Qt::black));  // window-text colour on white bands, no frame lines
        current_ = nullptr;
        const auto& columns = ReportColumns();

        // PageHeaderBand1: the title centred on the band, on its own line.
        Draw(report_, title_, titleLeft_, tops_.pageHeader + kTitleTop, report_.metrics.ascent());
        // ColumnHeaderBand1: the six captions.
        for (size_t c = 0; c < columns.size(); ++c) {
            const ReportColumn& col = columns[c];
            Draw(FontOf(col.captionFont), QString::fromLatin1(col.caption), layout_.marginLeft + col.captionLeft,
                 tops_.columnHeader + kCaptionTop, ascent_, captionRight_[c]);
        }
        // DetailBand1, once per record of this page.
        const PageRows range = RowsOnPage(page, rows.size(), layout_);
        for (size_t i = 0; i < range.count; ++i) {
            const ReportRow& row = rows[range.first + i];
            const double top = DetailTop(static_cast<int>(i), layout_) + kFieldTop;
            for (size_t c = 0; c < columns.size(); ++c) {
                const ReportColumn& col = columns[c];
                Draw(FontOf(col.fieldFont), ReportFieldText(int(c), row[c]), layout_.marginLeft + col.fieldLeft, top,
                     ascent_, fieldRight_[c]);
            }
        }
        // PageFooterBand1 at the bottom margin: its text only.
        Draw(report_, foot_, layout_.marginLeft + kFootLeft, tops_.pageFooter + kFootTop, report_.metrics.ascent());
        p_.restore();
    }

private:
    const DeviceFont& FontOf(ReportFontKind k) const { return k == ReportFontKind::Arial ? arial_ : report_; }

    // A left-aligned text whose top-left corner is at (xMm, yMm) on the paper, its baseline
    // `ascent` below; cut at rightMm when it would reach beyond it (0: never cut).
    void Draw(const DeviceFont& f, const QString& text, double xMm, double yMm, double ascent, double rightMm = 0) {
        if (text.isEmpty()) return;
        if (current_ != &f) {
            p_.setFont(f.font);
            current_ = &f;
        }
        const QPointF at(origin_.x() + xMm * dpmmX_, origin_.y() + yMm * dpmmY_ + ascent);
        if (rightMm > xMm) {
            const double room = (rightMm - xMm) * dpmmX_ - f.overhang;
            const bool fits = double(text.size()) * f.widestGlyph <= room || f.metrics.horizontalAdvance(text) <= room;
            if (!fits) {
                const double h = f.metrics.height();
                p_.save();
                p_.setClipRect(QRectF(at.x(), at.y() - 2 * h, (rightMm - xMm) * dpmmX_, 4 * h), Qt::IntersectClip);
                p_.drawText(at, text);
                p_.restore();
                return;
            }
        }
        p_.drawText(at, text);
    }

    QPainter& p_;
    const ReportLayout layout_;
    const double dpmmX_;
    const double dpmmY_;
    const QPointF origin_;
    const DeviceFont report_;
    const DeviceFont arial_;
    const double ascent_;
    const QString title_;
    const QString foot_;
    const BandTops tops_;
    double titleLeft_ = 0;
    std::array<double, kReportColumns> captionRight_{};
    std::array<double, kReportColumns> fieldRight_{};
    const DeviceFont* current_ = nullptr;  // the painter's font while a page is painted
};
}  // namespace

void PaintReportPage(QPainter& p, const ReportRows& rows, int page, const ReportLayout& layout, double dpmmX,
                     double dpmmY) {
    PagePainter(p, layout, dpmmX, dpmmY, QPointF(0, 0)).Paint(rows, page);
}

void SetReportPage(QPagedPaintDevice& device) {
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                     QPageLayout::Millimeter));
}

int PaintReport(QPagedPaintDevice& device, const ReportRows& rows, const ReportProgress& progress) {
    const QPageLayout pageLayout = device.pageLayout();
    const ReportLayout layout = ReportLayoutFor(pageLayout);
    const int pages = PageCount(rows.size(), layout);
    if (pages == 0) return 0;

    QPainter p;
    if (!p.begin(&device)) throw Failure(QStringLiteral("the report cannot be painted on this device"));
    const double dpiX = device.logicalDpiX();
    const double dpiY = device.logicalDpiY();
    // The painter's origin is the corner of the printable rectangle; the paper's corner lies
    // up and left of it. The texts are placed from there (not by a painter transform, which a
    // PDF page would repeat for every text).
    const QRectF paint = pageLayout.paintRect(QPageLayout::Millimeter);
    PagePainter pagePainter(p, layout, dpiX / kMmPerInch, dpiY / kMmPerInch,
                            QPointF(-MmToDevice(paint.left(), dpiX), -MmToDevice(paint.top(), dpiY)));

    int done = 0;
    for (int page = 0; page < pages; ++page) {
        if (page > 0 && !device.newPage()) {
            p.end();
            throw Failure(QStringLiteral("the printer could not start page %1").arg(page + 1));
        }
        pagePainter.Paint(rows, page);
        done = page + 1;
        if (progress && !progress(done, pages)) break;
    }
    p.end();
    return done;
}

int WriteReportPdf(const QString& path, const ReportRows& rows) {
    if (PageCount(rows.size(), DefaultReportLayout()) == 0) return 0;
    QByteArray bytes;
    int pages = 0;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("ms42k"));
        writer.setTitle(QString::fromLatin1(kReportTitle));
        SetReportPage(writer);
        pages = PaintReport(writer, rows);
    }
    try {
        WriteFileAtomically(QFile::encodeName(path).toStdString(), bytes.constData(), size_t(bytes.size()));
    } catch (const SaveError& e) {
        throw Failure(QStringLiteral("cannot write '%1': %2").arg(path, QString::fromLocal8Bit(e.Reason().c_str())));
    }
    return pages;
}
