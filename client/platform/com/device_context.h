#ifndef KESTROVIA_PLATFORM_COM_DEVICE_CONTEXT_H
#define KESTROVIA_PLATFORM_COM_DEVICE_CONTEXT_H

#include "platform/com/rect.h"

#include <cstdint>
#include <vector>

namespace com {

// 0x00BBGGRR, as GDI packs a colour.
using COLORREF = std::uint32_t;
constexpr COLORREF RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr std::uint8_t GetRValue(COLORREF c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t GetGValue(COLORREF c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t GetBValue(COLORREF c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }

// A solid brush or a one-pixel pen: all that the control's drawing selects.
struct CBrush {
    COLORREF color = 0;
};
struct CPen {
    COLORREF color = 0;
};

// Stock objects, as GetStockObject names them.
enum StockBrush { WHITE_BRUSH = 0, BLACK_BRUSH = 4 };
const CBrush* GetStockBrush(StockBrush which);

// A memory device context with its own RGB bitmap, in place of a window's or
// a printer's. A new bitmap is black, as a compatible bitmap is; the current
// pen is black and the current brush white, the defaults of a new context.
// Drawing is clipped to the bitmap.
class CDC {
public:
    CDC(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    COLORREF GetPixel(int x, int y) const;
    void SetPixel(int x, int y, COLORREF color);

    // SelectObject: the new pen or brush becomes current; the old one is
    // returned.
    CPen SelectPen(const CPen& pen);
    CBrush SelectBrush(const CBrush& brush);

    // FillRect: `rect` painted with `brush` (not the current one).
    void FillRect(const CRect& rect, const CBrush* brush);
    // Ellipse: the ellipse inscribed in `rect`, outlined with the current pen
    // one pixel wide and filled with the current brush. A pixel belongs to
    // the ellipse when its centre lies inside; the outline is every such
    // pixel with a 4-neighbour outside, so it is closed and touches all four
    // sides of the rectangle.
    bool Ellipse(const CRect& rect);

private:
    int width_;
    int height_;
    CPen pen_{RGB(0, 0, 0)};
    CBrush brush_{RGB(255, 255, 255)};
    std::vector<COLORREF> pixels_;
};

}  // namespace com

#endif
