// The control's drawing into a memory device context, checked pixel by
// pixel; the picture is also written as a BMP file for a person to look at.

#include "control/kestrovia_ctrl.h"
#include "platform/com/device_context.h"
#include "support/bmp_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using com::CDC;
using com::COLORREF;
using com::CRect;
using com::RGB;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// A control of our own making, released at the end of the test.
struct Control {
    Control() : control(new CkestroviaCtrl) {}
    ~Control() { control->Release(); }
    CkestroviaCtrl* control;
};

// Where a pixel's centre lies against the ellipse inscribed in `bounds`:
// its value of (dx/a)^2 + (dy/b)^2, 1 on the ellipse.
double EllipseValue(const CRect& bounds, int x, int y) {
    const double a = bounds.Width() / 2.0;
    const double b = bounds.Height() / 2.0;
    const double dx = (x + 0.5 - (bounds.left + a)) / a;
    const double dy = (y + 0.5 - (bounds.top + b)) / b;
    return dx * dx + dy * dy;
}

TEST(ControlDrawingTest, WhiteBoxWithTheEllipseTouchingItsFourSides) {
    CDC dc(100, 50);
    const CRect bounds{0, 0, 100, 50};
    Control c;
    c.control->OnDraw(&dc, bounds, CRect{10, 10, 20, 20});  // the invalid rectangle is not used

    // Every pixel: black only near the ellipse, white elsewhere, inside the
    // ellipse included (the default brush is white).
    int black = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            const COLORREF pixel = dc.GetPixel(x, y);
            const double v = EllipseValue(bounds, x, y);
            ASSERT_TRUE(pixel == kWhite || pixel == kBlack) << x << "," << y;
            if (pixel == kBlack) {
                ++black;
                EXPECT_LE(v, 1.0) << "outline outside the ellipse at " << x << "," << y;
                EXPECT_GT(v, 0.9) << "outline far inside the ellipse at " << x << "," << y;
            } else {
                EXPECT_TRUE(v > 1.0 || v < 0.965) << "gap in the outline at " << x << "," << y;
            }
        }
    }
    // A closed curve: every row and every column crosses it, and it touches
    // the four sides in their middles, never the corners.
    for (int y = 0; y < 50; ++y) {
        int in_row = 0;
        for (int x = 0; x < 100; ++x) {
            in_row += dc.GetPixel(x, y) == kBlack ? 1 : 0;
        }
        EXPECT_GE(in_row, 2) << "row " << y;
    }
    for (int x = 0; x < 100; ++x) {
        int in_column = 0;
        for (int y = 0; y < 50; ++y) {
            in_column += dc.GetPixel(x, y) == kBlack ? 1 : 0;
        }
        EXPECT_GE(in_column, 2) << "column " << x;
    }
    EXPECT_EQ(dc.GetPixel(49, 0), kBlack);
    EXPECT_EQ(dc.GetPixel(50, 49), kBlack);
    EXPECT_EQ(dc.GetPixel(0, 24), kBlack);
    EXPECT_EQ(dc.GetPixel(99, 25), kBlack);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{99, 0}, std::pair{0, 49}, std::pair{99, 49}}) {
        EXPECT_EQ(dc.GetPixel(x, y), kWhite) << x << "," << y;
    }
    // One pixel wide: about the ellipse's perimeter, not a filled band.
    EXPECT_GT(black, 200);
    EXPECT_LT(black, 400);

    // The picture, for a person to look at; ffmpeg reads it back pixel for
    // pixel as an independent decoder.
    const std::string picture = KESTROVIA_PICTURE_DIR "/control_drawing_100x50.bmp";
    ASSERT_TRUE(testing_support::WriteBmp(picture, 100, 50, [&](int x, int y) { return dc.GetPixel(x, y); }));
    struct Closer {
        void operator()(FILE* f) const { pclose(f); }
    };
    std::unique_ptr<FILE, Closer> decoded(
        popen(("ffmpeg -v error -i '" + picture + "' -f rawvideo -pix_fmt rgb24 -").c_str(), "r"));
    ASSERT_NE(decoded, nullptr);
    std::string rgb;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, decoded.get())) > 0;) {
        rgb.append(buffer, n);
    }
    ASSERT_EQ(rgb.size(), 100u * 50u * 3u);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * 100 + static_cast<std::size_t>(x)) * 3;
            const COLORREF read = RGB(static_cast<std::uint8_t>(rgb[at]), static_cast<std::uint8_t>(rgb[at + 1]),
                                      static_cast<std::uint8_t>(rgb[at + 2]));
            ASSERT_EQ(read, dc.GetPixel(x, y)) << x << "," << y;
        }
    }
}

TEST(ControlDrawingTest, DrawsOnlyInsideItsBoundsWithTheCurrentPenAndBrush) {
    CDC dc(120, 60);  // a new bitmap is black
    dc.SelectPen(com::CPen{RGB(255, 0, 0)});
    dc.SelectBrush(com::CBrush{RGB(0, 0, 255)});
    const CRect bounds{10, 5, 110, 55};
    Control c;
    c.control->OnDraw(&dc, bounds, bounds);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 120; ++x) {
            const bool inside = x >= 10 && x < 110 && y >= 5 && y < 55;
            if (!inside) {
                ASSERT_EQ(dc.GetPixel(x, y), kBlack) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(dc.GetPixel(10, 5), kWhite);              // the stock white brush fills the box
    EXPECT_EQ(dc.GetPixel(59, 5), RGB(255, 0, 0));      // the outline in the current pen
    EXPECT_EQ(dc.GetPixel(60, 30), RGB(0, 0, 255));     // the inside in the current brush
}

TEST(ControlDrawingTest, NoDeviceContextNoDrawing) {
    Control c;
    c.control->OnDraw(nullptr, CRect{0, 0, 100, 50}, CRect{0, 0, 100, 50});  // must not crash
    CDC dc(4, 4);
    c.control->OnDraw(&dc, CRect{0, 0, 0, 0}, CRect{});
    EXPECT_EQ(dc.GetPixel(0, 0), kBlack);
}

}  // namespace
