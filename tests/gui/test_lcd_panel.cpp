// The LCD mirror: its form state, the segment forms of the digit codes, the annunciator
// symbols and what it actually paints.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <vector>

#include "gui/lcdpanel.h"

namespace {
using E = LcdElement;

// P0 is the point after the first digit, so the form state reads "3.999", and only the point and V
// are among the shown elements.
TEST(LcdPanel, FormStateShows3999WithVolt) {
    LcdPanel panel;
    EXPECT_EQ(panel.DisplayText(), QStringLiteral("3.999"));
    EXPECT_EQ(panel.AnnunciatorText(), QStringLiteral("V"));
    EXPECT_EQ(panel.Shown(), (LcdElementSet{E::LcdP0, E::LcdV}));
}

// With digits " 0@ ", P1 puts the point after the second digit, FH adds the leading "-", and '@'
// reads as "L"; Digit still returns the raw code '@'.
TEST(LcdPanel, DisplayTextFollowsDigitsSignAndPoint) {
    LcdPanel panel;
    const char* digits = " 0@ ";
    for (int i = 0; i < 4; ++i) panel.SetDigit(i, digits[i]);
    panel.SetShown(E::LcdP0, false);
    panel.SetShown(E::LcdP1, true);
    panel.SetShown(E::LcdFH, true);
    EXPECT_EQ(panel.DisplayText(), QStringLiteral("- 0.L "));
    EXPECT_EQ(panel.Digit(2), '@');
}

// The order of the symbols does not follow the order of SetShown: {LcdV, LcdDc1} gives "DC V" and
// {LCDDI, LcdV} gives "V ▶|". Nothing shown gives an empty string.
TEST(LcdPanel, AnnunciatorSymbols) {
    struct Case {
        std::vector<LcdElement> shown;
        QString text;
    };
    const Case cases[] = {
        {{E::LcdV, E::LcdDc1}, QStringLiteral("DC V")},
        {{E::LCDu, E::LCDA, E::LcdAC}, QStringLiteral("AC µ A")},
        {{E::LCDFm, E::LCDohm}, QString::fromUtf8("Ω ♫")},
        {{E::LCDk, E::LCDBF}, QStringLiteral("k DUTY")},
        {{E::LCDM1, E::LCDohm}, QString::fromUtf8("M Ω")},
        {{E::LCDDI, E::LcdV}, QString::fromUtf8("V ▶|")},
        {{}, QString()},
    };
    for (const Case& c : cases) {
        LcdPanel panel;
        // V is cleared first because the form state shows it.
        panel.SetShown(E::LcdV, false);
        for (LcdElement e : c.shown) panel.SetShown(e, true);
        EXPECT_EQ(panel.AnnunciatorText(), c.text);
    }
}

// '2' is 0x5B, that is a+b+d+e+g; '@' is 0x38, d+e+f, the L form. -1 marks codes that have no
// segment form, '.' among them.
TEST(LcdPanel, SevenSegmentForms) {
    struct Case {
        char code;
        int segments;  // a=1 b=2 c=4 d=8 e=16 f=32 g=64
    };
    const Case cases[] = {{'0', 0x3F}, {'1', 0x06}, {'2', 0x5B}, {'3', 0x4F}, {'4', 0x66}, {'5', 0x6D},
                          {'6', 0x7D}, {'7', 0x07}, {'8', 0x7F}, {'9', 0x6F}, {'@', 0x38}, {'-', 0x40},
                          {' ', 0x00}, {'E', 0x79}, {'.', -1},   {'x', -1}};
    for (const Case& c : cases) EXPECT_EQ(LcdPanel::Segments(c.code), c.segments) << c.code;
}

// Dark pixels inside a region of the painted panel.
int DarkPixels(const QImage& img, const QRect& r) {
    // Both edges of the rectangle are included, and a pixel whose gray is below 80 counts as dark.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 80) ++n;
    return n;
}

TEST(LcdPanel, PaintsLitSegmentsAndAnnunciatorsOnly) {
    LcdPanel panel;
    // The rectangles below are in this 318 x 150 design layout, so the panel must have that size
    // for them to fit.
    panel.resize(318, 150);
    // The first digit cell of the design layout and the unit's place.
    const QRect firstDigit(40, 36, 38, 98);
    const QRect unit(268, 62, 46, 34);
    const QRect coupling(8, 6, 62, 20);

    panel.SetDigit(0, ' ');
    QImage blank = panel.grab().toImage();
    EXPECT_EQ(DarkPixels(blank, firstDigit), 0);
    EXPECT_GT(DarkPixels(blank, unit), 20);  // the volt symbol of the form
    EXPECT_EQ(DarkPixels(blank, coupling), 0);

    panel.SetDigit(0, '8');
    panel.SetShown(E::LcdV, false);
    panel.SetShown(E::LcdDc1, true);
    QImage eight = panel.grab().toImage();
    EXPECT_GT(DarkPixels(eight, firstDigit), 500);
    EXPECT_EQ(DarkPixels(eight, unit), 0);
    EXPECT_GT(DarkPixels(eight, coupling), 20);

    panel.SetDigit(0, '1');
    QImage one = panel.grab().toImage();
    const int ones = DarkPixels(one, firstDigit);
    EXPECT_GT(ones, 50);
    // A lit '1' (segments b and c) has to cover less than half of what a lit '8' (all seven
    // segments) covers in the same cell.
    EXPECT_LT(ones, DarkPixels(eight, firstDigit) / 2);
}

// A change paints only its element's place: what is on the screen after each reading's
// changes (painted before the next) is what a whole paint of the panel shows, at the designed
// size and at another size; and a change of one digit paints a part of the panel.
TEST(LcdPanel, PaintedChangeByChangeShowsWhatAWholePaintShows) {
    struct Reading {
        const char* digits;
        std::vector<LcdElement> shown;
    };
    const Reading readings[] = {
        {"0615", {E::LcdP0, E::LcdV, E::LcdDc1, E::LcdAuto}},
        {"0618", {E::LcdP0, E::LcdV, E::LcdDc1, E::LcdAuto}},
        {" 0@ ", {E::LcdP1, E::LCDM1, E::LCDohm, E::LcdAuto}},
        {"3999", {E::LcdFH, E::LcdP2, E::Lcdm, E::LcdV, E::LcdACDC, E::LCDTRMS}},
        {"1234", {E::LCDu, E::LCDA, E::LcdAC, E::LCDHold, E::LCDBF}},
        {"----", {E::LCDFm, E::LCDDI, E::LCDJa, E::LCDBATT}},
        {"0000", {}},
    };
    // The second size is not the design size, so scaled places must also repaint to the same
    // picture.
    for (const QSize size : {QSize(318, 150), QSize(401, 173)}) {
        LcdPanel panel;
        panel.resize(size);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        QRegion painted;
        // The filter adds up the region of every paint event and returns false, so the panel still
        // paints normally.
        struct Recorder : QObject {
            QRegion* painted;
            explicit Recorder(QRegion* r) : painted(r) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) *painted += static_cast<QPaintEvent*>(e)->region();
                return false;
            }
        } recorder(&painted);
        panel.installEventFilter(&recorder);
        // Pending updates are painted before the screen is grabbed, so the image shows only what
        // the change-by-change paints left.
        const auto shown = [&] {
            QCoreApplication::processEvents();
            return panel.screen()->grabWindow(panel.winId(), 0, 0, panel.width(), panel.height()).toImage();
        };
        for (const Reading& r : readings) {
            painted = QRegion();
            for (int i = 0; i < 4; ++i) panel.SetDigit(i, r.digits[i]);
            // Every element is set to shown or hidden, so elements of the previous reading are
            // cleared.
            for (int e = 0; e < int(LcdElement::Count); ++e)
                panel.SetShown(LcdElement(e), std::find(r.shown.begin(), r.shown.end(), LcdElement(e)) != r.shown.end());
            const QImage changed = shown();
            // repaint paints the whole panel at once; its image must equal the one after the
            // partial paints.
            panel.repaint();
            const QImage whole = shown();
            ASSERT_FALSE(whole.isNull());
            ASSERT_EQ(changed, whole) << r.digits << " at " << size.width() << " x " << size.height();
        }
        painted = QRegion();
        panel.SetDigit(3, '1');
        shown();
        EXPECT_FALSE(painted.isEmpty());
        // Changing one digit must repaint a region narrower than a third of the panel's width, not
        // the whole panel.
        EXPECT_LT(painted.boundingRect().width(), panel.width() / 3);
    }
}

}  // namespace
