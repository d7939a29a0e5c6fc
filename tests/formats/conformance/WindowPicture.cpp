#include "WindowPicture.h"

#include "WindowsHeaders.h"

#include <juce_graphics/juce_graphics.h>

namespace quenvale::conformance
{
#ifdef _WIN32
namespace
{
bool writePng (const juce::Image& image, const std::string& path)
{
    const juce::File file (juce::String::fromUTF8 (path.c_str()));
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

// From the screen, at the window's client area: what a user sees, whichever
// process's child windows paint into it.
bool saveWindowPicture (std::uintptr_t nativeWindow, int width, int height, const std::string& pngPath)
{
    auto* window = reinterpret_cast<HWND> (nativeWindow);
    POINT origin { 0, 0 };

    if (window == nullptr || width <= 0 || height <= 0 || ! ::ClientToScreen (window, &origin))
        return false;

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    HDC screen = ::GetDC (nullptr);
    HDC memory = ::CreateCompatibleDC (screen);
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;

    if (bitmap != nullptr)
    {
        auto* previous = ::SelectObject (memory, bitmap);
        copied = ::BitBlt (memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != 0;
        ::GdiFlush();
        ::SelectObject (memory, previous);
    }

    juce::Image image (juce::Image::RGB, width, height, false);

    if (copied)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto* source = static_cast<const std::uint8_t*> (bits);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto* bgrx = source + (y * width + x) * 4;
                pixels.setPixelColour (x, y, juce::Colour (bgrx[2], bgrx[1], bgrx[0]));
            }
    }

    if (bitmap != nullptr)
        ::DeleteObject (bitmap);

    ::DeleteDC (memory);
    ::ReleaseDC (nullptr, screen);
    return copied && writePng (image, pngPath);
}
#else
// The Windows run compares the pictures with the Linux snapshot tool's at the
// same scale; on Linux the suite checks the sizes only.
bool saveWindowPicture (std::uintptr_t, int, int, const std::string&) { return false; }
#endif
} // namespace quenvale::conformance
