/*
 * Paints the meter's LCD mirror in a fixed design coordinate space that DesignToWidget scales onto
 * the frame's contents rectangle. SetShown and SetDigit change the state (the shown_ set and the
 * four digit codes) and ask Qt to repaint only the changed element's place, which PlaceOf computes
 * from a design box. paintEvent then redraws only the boxes whose places meet the dirty region, so
 * updating and painting must use the same box for each element. DrawDigit builds slanted
 * seven-segment paths from the Segments bit mask and paints unlit segments in a faint ghost
 * colour. DisplayText and AnnunciatorText report the same state as text.
 */
#include "gui/lcdpanel.h"

#include <QPaintEvent>
#include <QRegion>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <map>

#include "meter/segmentsymbols.h"

namespace {
// Panel layout in design coordinates (the panel's designed size); the painter scales it.
constexpr double kDesignW = 318.0;
// kDesignW by kDesignH is the space that DesignToWidget maps onto contentsRect; every box below is
// given in it.
constexpr double kDesignH = 150.0;
constexpr double kDigitLeft = 36.0;
constexpr double kDigitTop = 34.0;
constexpr double kDigitW = 44.0;
constexpr double kDigitH = 100.0;
// Digit i's cell starts at kDigitLeft + i * kDigitPitch; digit 3, for example, spans 36 + 174 =
// 210 to 254.
constexpr double kDigitPitch = 58.0;
// The rightward shift per unit of height above the cell's bottom: the top of a 100-high digit
// moves 8 units right, which is why DigitBox widens the cell by kDigitH * kSlant.
constexpr double kSlant = 0.08;

// The one colour for lit segments, points, the minus sign and the annunciator captions.
const QColor kLit(0x1C, 0x1C, 0x1C);

// One annunciator's design box, in which its caption is drawn left-aligned and vertically centred,
// with the pixel size of its font.
struct AnnunciatorPlace {
    LcdElement element;
    QRectF box;
    int pixelSize;
};

// Where each annunciator sits. Prefixes share one place (the meter lights one at a time, but
// micro may join the ampere symbol); units below them; the second mode symbol and DUTY lowest.
const AnnunciatorPlace kPlaces[] = {
    {LcdElement::LcdAC, {8, 6, 30, 20}, 16},     {LcdElement::LcdDc1, {40, 6, 30, 20}, 16},
    {LcdElement::LcdAuto, {74, 6, 50, 20}, 14},  {LcdElement::LCDHold, {126, 6, 44, 20}, 14},
    {LcdElement::LCDRec, {172, 6, 36, 20}, 14},  {LcdElement::LCDBATT, {210, 6, 40, 20}, 14},
    {LcdElement::LCDTRMS, {252, 6, 56, 20}, 14}, {LcdElement::LCDTRMST, {252, 6, 56, 20}, 14},
    {LcdElement::LcdACDC, {8, 6, 62, 20}, 16},   {LcdElement::LCDJa, {8, 128, 24, 20}, 14},
    {LcdElement::Lcdm, {266, 30, 22, 30}, 24},   {LcdElement::LCDk, {266, 30, 22, 30}, 24},
    {LcdElement::LCDM1, {266, 30, 22, 30}, 24},  {LcdElement::LCDn, {266, 30, 22, 30}, 24},
    {LcdElement::LCDu, {288, 30, 26, 30}, 24},   {LcdElement::LcdV, {266, 62, 48, 34}, 28},
    {LcdElement::LCDA, {266, 62, 48, 34}, 28},   {LcdElement::LCDHz, {266, 62, 48, 34}, 26},
    {LcdElement::LCDF, {266, 62, 48, 34}, 28},   {LcdElement::LCDohm, {266, 62, 48, 34}, 28},
    {LcdElement::LCDFm, {266, 98, 48, 26}, 22},  {LcdElement::LCDDI, {266, 98, 48, 26}, 20},
    {LcdElement::LCDBF, {258, 124, 58, 22}, 16},
};

// Point shapes: after digits 0, 1 and 2.
constexpr LcdElement kPoints[3] = {LcdElement::LcdP0, LcdElement::LcdP1, LcdElement::LcdP2};
// A point sits 2 units right of its digit's cell, near the cell's bottom: for index 0, x = 36 + 0
// + 44 + 2 = 82 and y = 34 + 100 - 9 = 125, an 8 by 8 square.
QRectF PointBox(int index) {
    const double x = kDigitLeft + index * kDigitPitch + kDigitW + 2.0;
    return QRectF(x, kDigitTop + kDigitH - 9.0, 8.0, 8.0);
}

// Centred on the digits' middle line (y = 34 + 50 - 4 = 80, 8 high) and ending at x = 30, left of
// the first digit at 36.
const QRectF kMinusBox(8, kDigitTop + kDigitH / 2 - 4, 22, 8);

// DrawDigit builds its segments inside this unslanted cell; only DigitBox accounts for the slant
// that pushes the tops past its right edge.
QRectF DigitCell(int index) { return QRectF(kDigitLeft + index * kDigitPitch, kDigitTop, kDigitW, kDigitH); }

// What digit `index` may cover: its cell and the slant of its segments.
QRectF DigitBox(int index) { return DigitCell(index).adjusted(0, 0, kDigitH * kSlant, 0); }

// An annunciator's caption may reach past its place (a wider font than the design's).
QRectF CaptionBox(const QRectF& place) { return place.adjusted(-4, -4, 24, 4); }

// The annunciators' fonts, one a pixel size.
const QFont& CaptionFont(int pixelSize) {
    // Each pixel size's font is made once and kept for the program's lifetime; std::map nodes do
    // not move on insertion, so a returned reference stays valid.
    static std::map<int, QFont> fonts;
    auto it = fonts.find(pixelSize);
    if (it == fonts.end()) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(pixelSize);
        f.setBold(true);
        it = fonts.emplace(pixelSize, f).first;
    }
    return it->second;
}
}  // namespace

// x and y are scaled independently, so the drawing stretches with the widget; a 636 by 300
// contents rectangle gives a factor of 2 on both axes.
QTransform LcdPanel::DesignToWidget() const {
    const QRect area = contentsRect();
    return QTransform::fromTranslate(area.left(), area.top()).scale(area.width() / kDesignW, area.height() / kDesignH);
}

// toAlignedRect rounds outward to whole pixels before the margin is added, so a box that maps to
// fractional coordinates is still fully covered.
QRect LcdPanel::PlaceOf(const QRectF& box, const QTransform& toWidget) {
    // Two pixels around it for the antialiased edges.
    return toWidget.mapRect(box).toAlignedRect().adjusted(-2, -2, 2, 2);
}

void LcdPanel::UpdateDesignBox(const QRectF& box) { update(PlaceOf(box, DesignToWidget())); }

// The minus sign and the points have their own boxes. Annunciators are looked up in kPlaces, and
// the loop does not stop at the first match.
void LcdPanel::UpdateElement(LcdElement element) {
    if (element == LcdElement::LcdFH) return UpdateDesignBox(kMinusBox);
    for (int i = 0; i < 3; ++i)
        if (element == kPoints[i]) return UpdateDesignBox(PointBox(i));
    bool placed = false;
    for (const AnnunciatorPlace& a : kPlaces)
        if (a.element == element) {
            UpdateDesignBox(CaptionBox(a.box));
            placed = true;
        }
    // An element that has no place in the table repaints the whole widget, so the change still
    // reaches the screen.
    if (!placed) update();
}

LcdPanel::LcdPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // paintEvent and DrawDigit darken this Window colour for unlit shapes, so the ghost colour
    // follows this palette.
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0).lighter(115));
    setPalette(pal);
    // The form's state: 3.999 with the volt symbol.
    shown_ = LcdElementSet{LcdElement::LcdP0, LcdElement::LcdV};
}

void LcdPanel::SetShown(LcdElement element, bool shown) {
    // When the visibility is unchanged, no repaint is requested.
    if (shown_.Has(element) == shown) return;
    if (shown)
        shown_.Add(element);
    else
        shown_.Remove(element);
    UpdateElement(element);
}

void LcdPanel::SetDigit(int index, char code) {
    // Indices outside 0..3 are ignored. Setting the code a digit already shows also skips the
    // repaint.
    if (index < 0 || index > 3 || digits_[size_t(index)] == code) return;
    digits_[size_t(index)] = code;
    UpdateDesignBox(DigitBox(index));
}

const char* LcdPanel::Caption(LcdElement element) {
    switch (element) {
        case LcdElement::LcdFH: return "-";
        case LcdElement::LcdP0:
        case LcdElement::LcdP1:
        case LcdElement::LcdP2: return ".";
        case LcdElement::Lcdm: return "m";
        case LcdElement::LCDk: return "k";
        case LcdElement::LCDM1: return "M";
        case LcdElement::LCDn: return "n";
        case LcdElement::LCDu: return "+";
        case LcdElement::LcdV: return "V";
        case LcdElement::LCDA: return "A";
        case LcdElement::LCDHz: return "Hz";
        case LcdElement::LCDF: return "F";
        case LcdElement::LCDohm: return "*";
        case LcdElement::LCDFm: return "&";
        case LcdElement::LCDDI: return ")";
        case LcdElement::LCDBF: return "DUTY";
        case LcdElement::LcdAC: return "AC";
        case LcdElement::LcdDc1: return "DC";
        case LcdElement::LcdAuto: return "AUTO";
        case LcdElement::LCDHold: return "HOLD";
        case LcdElement::LCDRec: return "REC";
        case LcdElement::LCDBATT: return "BATT";
        case LcdElement::LCDTRMST: return "TRMS";
        case LcdElement::LCDTRMS: return "TRMS";
        case LcdElement::LcdACDC: return "AC+DC";
        case LcdElement::LCDJa: return "J";
        // Count and any value outside the switch give an empty caption.
        case LcdElement::Count: break;
    }
    return "";
}

int LcdPanel::Segments(char code) {
    // Bits: a=1 b=2 c=4 d=8 e=16 f=32 g=64.
    switch (code) {
        case '0': return 0x3F;
        case '1': return 0x06;
        case '2': return 0x5B;
        case '3': return 0x4F;
        case '4': return 0x66;
        case '5': return 0x6D;
        case '6': return 0x7D;
        case '7': return 0x07;
        case '8': return 0x7F;
        case '9': return 0x6F;
        case ' ': return 0x00;
        case '-': return 0x40;
        case '_': return 0x08;
        case '@':
        case 'L': return 0x38;
        case 'A': return 0x77;
        case 'b': return 0x7C;
        case 'C': return 0x39;
        case 'c': return 0x58;
        case 'd': return 0x5E;
        case 'E': return 0x79;
        case 'F': return 0x71;
        case 'H': return 0x76;
        case 'h': return 0x74;
        case 'J': return 0x1E;
        case 'n': return 0x54;
        case 'o': return 0x5C;
        case 'P': return 0x73;
        case 'r': return 0x50;
        case 't': return 0x78;
        case 'U': return 0x3E;
        case 'u': return 0x1C;
        case 'y': return 0x6E;
        // Every character not listed falls through to -1, including uppercase letters such as 'B'
        // or 'D'; DrawDigit then draws them as text.
        default: return -1;
    }
}

QString LcdPanel::DisplayText() const {
    QString s;
    // The minus sign comes first, and each point follows the digit it sits after: LcdFH and LcdP0
    // shown with digits 1, 2, 3, 4 give "-1.234". Digit 3 has no point.
    if (shown_.Has(LcdElement::LcdFH)) s += QLatin1Char('-');
    for (int i = 0; i < 4; ++i) {
        s += SegmentSymbol(digits_[size_t(i)]);
        if (i < 3 && shown_.Has(kPoints[i])) s += QLatin1Char('.');
    }
    return s;
}

QString LcdPanel::AnnunciatorText() const {
    // A reading order of its own rather than kPlaces' order: AC+DC follows DC here, and LCDJa
    // comes last.
    static const LcdElement kOrder[] = {
        LcdElement::LcdAC,  LcdElement::LcdDc1,  LcdElement::LcdACDC, LcdElement::LcdAuto,  LcdElement::LCDHold,
        LcdElement::LCDRec, LcdElement::LCDBATT, LcdElement::LCDTRMS, LcdElement::LCDTRMST, LcdElement::Lcdm,
        LcdElement::LCDk,   LcdElement::LCDM1,   LcdElement::LCDn,    LcdElement::LCDu,     LcdElement::LcdV,
        LcdElement::LCDA,   LcdElement::LCDHz,   LcdElement::LCDF,    LcdElement::LCDohm,   LcdElement::LCDFm,
        LcdElement::LCDDI,  LcdElement::LCDBF,   LcdElement::LCDJa};
    QStringList parts;
    for (LcdElement e : kOrder)
        if (shown_.Has(e)) parts << SegmentText(Caption(e));
    return parts.join(QLatin1Char(' '));
}

void LcdPanel::DrawDigit(QPainter& p, const QRectF& cell, char code) const {
    const int lit = Segments(code);
    if (lit < 0) {
        // A character without a seven-segment form: drawn as it is.
        QFont f(QStringLiteral("DejaVu Sans"));
        // Sized in design units (80 for the 100-high cell); the painter's transform scales it with
        // the panel.
        f.setPixelSize(int(cell.height() * 0.8));
        f.setBold(true);
        p.setFont(f);
        p.setPen(kLit);
        p.drawText(cell, Qt::AlignCenter, SegmentSymbol(code));
        return;
    }
    // The segment thickness is a fifth of the cell width, 8.8 for the 44-wide cell; the gap keeps
    // 1.5 units between the tips of neighbouring segments.
    const double t = cell.width() * 0.2;
    const double gap = 1.5;
    const double x = cell.left(), y = cell.top(), w = cell.width(), h = cell.height();
    const double bottom = cell.bottom();
    // Bottom-row points stay in place and higher points move right in proportion, so the segments
    // lean while the digit's baseline stays fixed.
    auto slant = [&](double px, double py) { return QPointF(px + (bottom - py) * kSlant, py); };
    // A flat hexagon centred on yc with pointed ends, inset by half a thickness plus the gap at
    // each side so that it does not touch the vertical segments.
    auto horizontal = [&](double yc) {
        const double x1 = x + t / 2 + gap, x2 = x + w - t / 2 - gap;
        QPainterPath path;
        path.moveTo(slant(x1, yc));
        path.lineTo(slant(x1 + t / 2, yc - t / 2));
        path.lineTo(slant(x2 - t / 2, yc - t / 2));
        path.lineTo(slant(x2, yc));
        path.lineTo(slant(x2 - t / 2, yc + t / 2));
        path.lineTo(slant(x1 + t / 2, yc + t / 2));
        path.closeSubpath();
        return path;
    };
    // An upright hexagon centred on xc, with each end pulled in by the gap so that it meets the
    // horizontals only at their tips.
    auto vertical = [&](double xc, double y1, double y2) {
        y1 += gap;
        y2 -= gap;
        QPainterPath path;
        path.moveTo(slant(xc, y1));
        path.lineTo(slant(xc + t / 2, y1 + t / 2));
        path.lineTo(slant(xc + t / 2, y2 - t / 2));
        path.lineTo(slant(xc, y2));
        path.lineTo(slant(xc - t / 2, y2 - t / 2));
        path.lineTo(slant(xc - t / 2, y1 + t / 2));
        path.closeSubpath();
        return path;
    };
    // The centre lines sit half a thickness inside the cell, so the unslanted segments stay within
    // it.
    const double top = y + t / 2, mid = y + h / 2, low = y + h - t / 2;
    const double left = x + t / 2, right = x + w - t / 2;
    // Index s must match bit s of the Segments mask, so the order a to g here cannot change.
    const QPainterPath segments[7] = {
        horizontal(top),            // a
        vertical(right, top, mid),  // b
        vertical(right, mid, low),  // c
        horizontal(low),            // d
        vertical(left, mid, low),   // e
        vertical(left, top, mid),   // f
        horizontal(mid),            // g
    };
    const QColor ghost = palette().color(QPalette::Window).darker(106);
    p.setPen(Qt::NoPen);
    // Every segment is painted each time, unlit ones in the ghost colour, so a segment that turns
    // off is overwritten rather than left lit.
    for (int s = 0; s < 7; ++s) {
        p.setBrush((lit >> s) & 1 ? kLit : ghost);
        p.drawPath(segments[s]);
    }
}

void LcdPanel::paintEvent(QPaintEvent* event) {
    // A change repaints only its element's place (a new reading mostly changes a digit or
    // two): what lies outside the area to paint is left as it is.
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // From here on, every rectangle and path is given in design coordinates.
    const QTransform toWidget = DesignToWidget();
    p.setTransform(toWidget);
    const QRegion& dirty = event->region();
    // The test is made in widget pixels with the same PlaceOf padding as UpdateDesignBox, so a
    // place asked for by an update always meets the region that update produced.
    const auto needed = [&](const QRectF& box) { return dirty.intersects(PlaceOf(box, toWidget)); };

    // Minus sign.
    const QColor ghost = palette().color(QPalette::Window).darker(106);
    p.setPen(Qt::NoPen);
    // The minus sign is drawn in the ghost colour when hidden, so an unlit shape stays visible as
    // on the real display.
    if (needed(kMinusBox)) {
        p.setBrush(shown_.Has(LcdElement::LcdFH) ? kLit : ghost);
        p.drawRect(kMinusBox);
    }

    // Digits and points.
    for (int i = 0; i < 4; ++i) {
        if (needed(DigitBox(i))) DrawDigit(p, DigitCell(i), digits_[size_t(i)]);
        if (i < 3 && needed(PointBox(i))) {
            // DrawDigit's text fallback leaves the pen set to kLit, so the pen is cleared again
            // before each point.
            p.setPen(Qt::NoPen);
            p.setBrush(shown_.Has(kPoints[i]) ? kLit : ghost);
            p.drawRect(PointBox(i));
        }
    }

    // Annunciators.
    p.setPen(kLit);
    for (const AnnunciatorPlace& a : kPlaces) {
        // A hidden annunciator draws nothing; the background fill that autoFillBackground provides
        // erases its old caption.
        if (!shown_.Has(a.element) || !needed(CaptionBox(a.box))) continue;
        p.setFont(CaptionFont(a.pixelSize));
        p.drawText(a.box, Qt::AlignLeft | Qt::AlignVCenter, SegmentText(Caption(a.element)));
    }
}
