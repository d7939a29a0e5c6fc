#pragma once

#include <cstdint>

// What the bundle's description and the binary must agree on: the plug-ins'
// URIs, their port order and the keys of the saved state. The turtle is
// written from these and from the parameter declarations at build time, so
// neither side has a second copy.
namespace quenvale::lv2
{

// QUENVALE_LV2_URI comes from the identity record (CMakeLists.txt).
inline constexpr const char* stereoUri = QUENVALE_LV2_URI; // saved sessions refer to it: never change
inline constexpr const char* monoUri = QUENVALE_LV2_URI "-mono";
inline constexpr const char* uiUri = QUENVALE_LV2_URI ":UI";

// The state blob is stored as base64 text under this key, as the first LV2
// release of Quenvale stored it, so sessions move between the two both ways.
// Presets of that release named the program instead.
inline constexpr const char* stateKey = QUENVALE_LV2_URI ":StateString";
inline constexpr const char* programKey = QUENVALE_LV2_URI ":Program";
// Saved beside the blob since the parameters are control ports: the host's
// port values then belong to the same state. Its absence marks a state of the
// first release, whose settings only the blob holds.
inline constexpr const char* portsKey = QUENVALE_LV2_URI ":ControlPorts";

struct Variant
{
    const char* uri;
    const char* name;
    int channels;
    const char* const* inputSymbols;
    const char* const* outputSymbols;
    const char* const* inputNames;
    const char* const* outputNames;
};

inline constexpr const char* stereoInputSymbols[] { "in_l", "in_r" };
inline constexpr const char* stereoOutputSymbols[] { "out_l", "out_r" };
inline constexpr const char* stereoInputNames[] { "Input L", "Input R" };
inline constexpr const char* stereoOutputNames[] { "Output L", "Output R" };
inline constexpr const char* monoInputSymbols[] { "in" };
inline constexpr const char* monoOutputSymbols[] { "out" };
inline constexpr const char* monoInputNames[] { "Input" };
inline constexpr const char* monoOutputNames[] { "Output" };

inline constexpr Variant variants[] {
    { stereoUri, "Quenvale", 2, stereoInputSymbols, stereoOutputSymbols, stereoInputNames, stereoOutputNames },
    { monoUri, "Quenvale Mono", 1, monoInputSymbols, monoOutputSymbols, monoInputNames, monoOutputNames },
};

// Port order, which positional hosts rely on: the audio inputs, the audio
// outputs, one control input per parameter in host order, the latency
// output last.
struct PortLayout
{
    int channels = 2;
    int parameterCount = 0;

    std::uint32_t audioInput (int channel) const noexcept { return static_cast<std::uint32_t> (channel); }
    std::uint32_t audioOutput (int channel) const noexcept { return static_cast<std::uint32_t> (channels + channel); }
    std::uint32_t parameter (int index) const noexcept { return static_cast<std::uint32_t> (2 * channels + index); }
    std::uint32_t latency() const noexcept { return static_cast<std::uint32_t> (2 * channels + parameterCount); }
    std::uint32_t count() const noexcept { return latency() + 1; }

    // The parameter index of a port, or -1.
    int parameterIndexOf (std::uint32_t port) const noexcept
    {
        const auto first = parameter (0);
        return port >= first && port < latency() ? static_cast<int> (port - first) : -1;
    }
};

inline constexpr const char* latencySymbol = "latency";

} // namespace quenvale::lv2
