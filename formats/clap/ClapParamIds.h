#pragma once

#include <cstdint>

namespace quenvale::clap
{

// The host-visible CLAP id of a parameter: the 32-bit hash of its string ID,
// h = 31 * h + character code over the ID's characters, in unsigned 32-bit
// arithmetic. Our parameter IDs are ASCII, so bytes are characters. Changing
// an ID changes the host-visible id and breaks saved automation.
constexpr std::uint32_t parameterIdFor (const char* stringId) noexcept
{
    std::uint32_t h = 0;

    for (auto* c = stringId; *c != 0; ++c)
        h = 31u * h + static_cast<std::uint32_t> (static_cast<unsigned char> (*c));

    return h;
}

} // namespace quenvale::clap
