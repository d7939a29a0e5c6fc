#pragma once

#include <cstddef>
#include <cstdint>

namespace quenvale::state
{
// Strict UTF-8 check of text up to n bytes or its first zero byte: well-formed
// sequences only (no stray continuation bytes, overlong forms, surrogates or
// code points above U+10FFFF, no sequence cut off by the end). JUCE's XML
// parser can read past the end of malformed text, so anything loaded from
// outside is checked with this first.
inline bool isValidUtf8 (const std::uint8_t* text, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n;)
    {
        const auto lead = text[i];
        if (lead == 0)
            return true;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        std::uint32_t codePoint = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            codePoint = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            codePoint = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            codePoint = lead & 0x07u;
        }
        else return false;

        if (n - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            const auto next = text[i + k];
            if ((next & 0xc0u) != 0x80u)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        if ((extra == 2 && codePoint < 0x800) || (extra == 3 && codePoint < 0x10000)
            || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }
    return true;
}
} // namespace quenvale::state
