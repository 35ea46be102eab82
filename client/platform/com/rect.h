#ifndef KESTROVIA_PLATFORM_COM_RECT_H
#define KESTROVIA_PLATFORM_COM_RECT_H

namespace com {

// A rectangle in device pixels; right and bottom are outside it, as in GDI.
struct CRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

}  // namespace com

#endif
