// mingw-w64 12's DirectWrite header declares DWRITE_GLYPH_IMAGE_FORMATS
// without the flag operators the Windows SDK gives it; the framework combines
// those flags in a constant expression, so operator| must be constexpr.
#pragma once
#include_next <dwrite_3.h>

#if defined (__MINGW64_VERSION_MAJOR) && __MINGW64_VERSION_MAJOR <= 12 && defined (__cplusplus)
constexpr DWRITE_GLYPH_IMAGE_FORMATS operator| (DWRITE_GLYPH_IMAGE_FORMATS a, DWRITE_GLYPH_IMAGE_FORMATS b)
{
    return static_cast<DWRITE_GLYPH_IMAGE_FORMATS> (static_cast<unsigned> (a) | static_cast<unsigned> (b));
}
#endif
