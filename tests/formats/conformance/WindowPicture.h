#pragma once

#include <cstdint>
#include <string>

namespace quenvale::conformance
{
// Windows: writes what the screen shows of a window (an HWND), its children
// included, as a PNG of width x height pixels from its client area's top
// left. The window must be on screen and unobscured: the suite's own display
// has no other windows. Elsewhere it writes nothing and returns false.
bool saveWindowPicture (std::uintptr_t nativeWindow, int width, int height, const std::string& pngPath);
} // namespace quenvale::conformance
