#include "platform/com/device_context.h"

#include <algorithm>
#include <cstddef>

namespace com {

namespace {

constexpr CBrush kWhiteBrush{RGB(255, 255, 255)};
constexpr CBrush kBlackBrush{RGB(0, 0, 0)};

}  // namespace

const CBrush* GetStockBrush(StockBrush which) {
    return which == WHITE_BRUSH ? &kWhiteBrush : &kBlackBrush;
}

CDC::CDC(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), RGB(0, 0, 0)) {}

COLORREF CDC::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return 0xFFFFFFFF;  // CLR_INVALID
    }
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
}

void CDC::SetPixel(int x, int y, COLORREF color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return;
    }
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = color;
}

CPen CDC::SelectPen(const CPen& pen) {
    const CPen old = pen_;
    pen_ = pen;
    return old;
}

CBrush CDC::SelectBrush(const CBrush& brush) {
    const CBrush old = brush_;
    brush_ = brush;
    return old;
}

void CDC::FillRect(const CRect& rect, const CBrush* brush) {
    if (brush == nullptr) {
        return;
    }
    for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, height_); ++y) {
        for (int x = std::max(rect.left, 0); x < std::min(rect.right, width_); ++x) {
            SetPixel(x, y, brush->color);
        }
    }
}

bool CDC::Ellipse(const CRect& rect) {
    if (rect.Width() <= 0 || rect.Height() <= 0) {
        return true;  // nothing to draw, as GDI draws nothing for an empty box
    }
    const double cx = (rect.left + rect.right) / 2.0;
    const double cy = (rect.top + rect.bottom) / 2.0;
    const double a = rect.Width() / 2.0;
    const double b = rect.Height() / 2.0;
    const auto inside = [&](int x, int y) {
        if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) {
            return false;
        }
        const double dx = (x + 0.5 - cx) / a;
        const double dy = (y + 0.5 - cy) / b;
        return dx * dx + dy * dy <= 1.0;
    };
    for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, height_); ++y) {
        for (int x = std::max(rect.left, 0); x < std::min(rect.right, width_); ++x) {
            if (!inside(x, y)) {
                continue;
            }
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            SetPixel(x, y, edge ? pen_.color : brush_.color);
        }
    }
    return true;
}

}  // namespace com
