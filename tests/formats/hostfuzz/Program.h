#pragma once

// A host's program of calls: the steps, how a seed turns into a program that
// the format allows, and the program's text (one step a line), which is also
// what a saved regression case holds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenvale::hostfuzz
{

enum class Format
{
    vst3,
    clap,
    lv2
};

const char* formatName (Format);
std::optional<Format> formatFromName (const std::string&);

// splitmix64: small, and the same on every compiler (the standard
// library's distributions are not), so a seed means one program everywhere.
class Random
{
public:
    explicit Random (std::uint64_t seed) : state (seed) {}

    std::uint64_t next() noexcept
    {
        auto z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n).
    int below (int n) noexcept { return n <= 1 ? 0 : (int) (next() % (std::uint64_t) n); }
    int between (int low, int high) noexcept { return low + below (high - low + 1); }
    bool chance (int percent) noexcept { return below (100) < percent; }
    double unit() noexcept { return (double) (next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state;
};

// A parameter change inside a block, at a sample offset, as the audio thread
// hands it over. `parameter` is reduced modulo the number of parameters the
// instance shows; `value` is normalised (0..1).
struct Change
{
    int parameter = 0;
    int offset = 0;
    double value = 0.0;
};

struct Block
{
    int frames = 0;
    bool inPlace = false; // the output in the input's memory
    std::vector<Change> changes;
};

// What the input of a stretch of blocks sounds like.
enum class Signal
{
    speech, // tones and bursts of noise (the sibilants)
    silence,
    tiny, // near the smallest normal float: denormals on the way
    loud  // full-scale noise
};

enum class Thread
{
    audio, // the host's audio thread
    main   // the host's main (message) thread
};

enum class Step
{
    create,      // a new instance (LV2: at `rate`, with `maxBlock` and `bounded`)
    prepare,     // activated at `rate` for blocks of up to `maxBlock`
    release,     // deactivated
    start,       // processing starts (CLAP, VST3), on `thread`
    stop,        // processing stops (CLAP, VST3), on `thread`
    play,        // the audio thread runs `blocks` (on audio thread `lane`) while the main thread goes on
    wait,        // the main thread waits for the audio thread
    reset,       // a reset, whose output is compared with a fresh instance's
    save,        // state saved (kept for later restores)
    restore,     // the `index`th saved state restored (read back when the audio thread is idle)
    parameter,   // `index` set to `value` from the main thread
    editorOpen,  // at content scale `scale` (0: the host sets none)
    editorScale, // content scale changed to `scale`
    editorClose,
    idle, // the main thread serves its loop for `milliseconds`
    destroy
};

struct Action
{
    Step step = Step::idle;
    double rate = 48000.0;
    int maxBlock = 512;
    bool bounded = true; // LV2: the host promises blocks of at most maxBlock
    bool mono = false;   // LV2: the mono plug-in of the bundle
    Thread thread = Thread::audio;
    int lane = 0; // play: which of the host's two audio threads
    Signal signal = Signal::speech;
    std::uint32_t inputSeed = 0;
    std::vector<Block> blocks;
    int index = 0;
    double value = 0.0;
    double scale = 0.0;
    int milliseconds = 0;
};

struct Program
{
    Format format = Format::clap;
    std::uint64_t seed = 0;
    std::vector<Action> actions;
};

// A program from `seed` that a host may legally make in `format`, ending
// with everything released and destroyed. Without `editor` it leaves the
// window out (no display).
Program generate (Format, std::uint64_t seed, bool editor);

std::string toText (const Action&);
std::string toText (const Program&); // one action a line, after a header line
// The program a text names, or an error message.
std::optional<Program> fromText (const std::string& text, std::string& error);

// Frames the largest block of the program holds (host buffers are sized once).
int largestBlock (const Program&);

} // namespace quenvale::hostfuzz
