#pragma once

// The five analysis bands and where they sit: their order in the filter
// bank's output (one row of `bandLanes` floats per sample) and their corner
// frequencies.
namespace quenvale::dsp
{
enum Band
{
    body,
    lowerSibilance,
    upperSibilance,
    presence,
    lowBand
};

constexpr int numBands = 5;
constexpr int bandLanes = 8; // bands padded to one AVX vector (or two SSE ones)

// Each band is a high-pass and a low-pass corner.
struct BandEdges
{
    float highPassHz, lowPassHz;
};

constexpr BandEdges bodyBandHz { 250.0f, 3500.0f };
constexpr BandEdges presenceBandHz { 1200.0f, 7000.0f };
constexpr BandEdges lowBandHz { 80.0f, 1400.0f };

// The two sibilance bands follow the focus choice: lower..split and
// split..upper.
struct FocusEdges
{
    float lower, split, upper;
};

constexpr FocusEdges focusEdgesHz[] = {
    { 3600.0f, 7600.0f, 14000.0f },  // Auto
    { 3600.0f, 7200.0f, 10500.0f },  // Low
    { 4800.0f, 9000.0f, 12500.0f },  // Natural
    { 6500.0f, 12000.0f, 15500.0f }, // Bright
};

// Corners above this share of the sample rate would fold back towards
// Nyquist at low rates; they are held there.
constexpr double cornerCeilingOfSampleRate = 0.45;
} // namespace quenvale::dsp
