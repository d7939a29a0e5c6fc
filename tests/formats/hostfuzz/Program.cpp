/*
 * Generates random host programs and reads and writes them as text. A Generator keeps a Model of
 * what the host may legally call next. On each step it builds a Menu of weighted legal steps,
 * picks one, emits an Action and updates the Model to match. At the end, tearDown closes
 * everything down in host order. toText and fromText turn a Program into one text line per action
 * and back, and blocksText and parseBlocks handle the block lists inside those lines.
 */
#include "Program.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace quenvale::hostfuzz
{
namespace
{
// Sample rates for create and prepare, drawn uniformly by pick.
constexpr double rates[] { 44100.0, 48000.0, 96000.0, 192000.0 };
// Power-of-two sizes mixed with odd ones such as 441 and 1000, so a plug-in sees blocks that do
// not divide its rate evenly.
constexpr int commonBlockSizes[] { 1, 2, 16, 32, 64, 100, 128, 256, 441, 480, 512, 1000, 1024, 2048, 4096, 8192 };
// 0.0 means no host scale: editorOpen may pick it, but editorScale keeps drawing until it gets one
// of the others.
constexpr double scales[] { 0.0, 1.0, 1.25, 1.5, 1.75, 2.0, 3.0, 0.75 };
constexpr int idleTimes[] { 0, 1, 5, 20, 50 };
// Audio a stretch runs at most (in seconds of the rate): programs stay short.
constexpr double secondsPerPlay = 0.2;
// A host's block longer than its promise (LV2 without boundedBlockLength).
constexpr int longestUnboundedBlock = 20000;

// Takes n from the array type, so the tables need no separate count; each entry is equally likely.
template <typename T, std::size_t n>
T pick (Random& random, const T (&table)[n])
{
    return table[random.below ((int) n)];
}

// Pairs a step with its text name; toText writes it and fromText matches it.
struct Names
{
    Step step;
    const char* name;
};

// Both toText and fromText search this table, so a step missing here prints with an empty name and
// is rejected as unknown when read back.
constexpr Names stepNames[] {
    { Step::create, "create" },
    { Step::prepare, "prepare" },
    { Step::release, "release" },
    { Step::start, "start" },
    { Step::stop, "stop" },
    { Step::play, "play" },
    { Step::wait, "wait" },
    { Step::reset, "reset" },
    { Step::save, "save" },
    { Step::restore, "restore" },
    { Step::parameter, "parameter" },
    { Step::editorOpen, "editor-open" },
    { Step::editorScale, "editor-scale" },
    { Step::editorClose, "editor-close" },
    { Step::idle, "idle" },
    { Step::destroy, "destroy" },
};

// Indexed by (int) Signal, and fromText tries the first four, so this order must match the enum.
const char* signalNames[] { "speech", "silence", "tiny", "loud" };

//==============================================================================
// The host's view of the instance: what the format lets it call next.
struct Model
{
    Format format;
    bool editor;
    bool exists = false, active = false, processing = false, playing = false, editorOpen = false;
    double rate = 48000.0;
    int maxBlock = 512;
    bool bounded = true;
    // Counts save steps so far; a restore picks an index in 0..saves-1, so it only names a state
    // that was saved.
    int saves = 0;
    // Non-wait steps since the last play; next() raises the weight of wait with it.
    int stepsWhilePlaying = 0;

    // LV2 has no start or stop, so canRun falls back to active.
    bool hasProcessingState() const { return format != Format::lv2; }
    // Where blocks may run: CLAP and VST3 between start and stop, LV2 while active.
    bool canRun() const { return hasProcessingState() ? processing : active; }
    // LV2's restore is an instantiation-class call: never beside run().
    bool restoresWhilePlaying() const { return format != Format::lv2; }
    // LV2's UI takes a scale only when it is made (ui:scaleFactor).
    bool scalesOpenEditor() const { return format != Format::lv2; }
};

// A fifth each gives 0, 1, 0.5, a point on the grid 0, 0.25 … 1, or any value from random.unit, so
// range ends and midpoints come up far more often than chance would give.
double normalisedValue (Random& random)
{
    switch (random.below (5))
    {
        case 0: return 0.0;
        case 1: return 1.0;
        case 2: return 0.5;
        case 3: return random.below (5) / 4.0;
        default: return random.unit();
    }
}

int blockFrames (Random& random, const Model& model)
{
    const auto max = model.maxBlock;

    // Only LV2 without boundedBlockLength gets blocks past the promised maximum. The upper end is
    // capped at 4 × max and at longestUnboundedBlock: max 8192 gives 8193..20000, and max 100
    // gives 101..400.
    if (model.format == Format::lv2 && ! model.bounded && random.chance (20))
        return random.between (max + 1, std::max (max + 1, std::min (4 * max, longestUnboundedBlock)));

    // VST3 lets a host send parameter changes in a block without audio.
    if (model.format == Format::vst3 && random.chance (4))
        return 0;

    // Half the draws are a full block, and the rest are a single frame, a short block up to 32,
    // one below or half the maximum, or any size.
    switch (random.below (6))
    {
        case 0: return 1;
        case 1: return random.between (1, std::min (max, 32));
        // The outer max keeps this at least 1: with maxBlock 1, both 1 − 1 and 1 / 2 would give 0.
        case 2: return std::max (1, random.chance (50) ? max - 1 : max / 2);
        case 3: return random.between (1, max);
        default: return max;
    }
}

// Keeps adding blocks until the random count or the frame budget runs out, whichever comes first.
// It then goes on past both until minimumFrames is reached. The budget is at least secondsPerPlay
// of audio: 48000 Hz gives 9600 frames.
std::vector<Block> makeBlocks (Random& random, const Model& model, bool withChanges, int minimumFrames)
{
    std::vector<Block> blocks;
    const auto budget = std::max (minimumFrames, (int) (model.rate * secondsPerPlay));
    const auto count = random.between (1, 24);
    int total = 0;

    for (int i = 0; (i < count && total < budget) || total < minimumFrames; ++i)
    {
        Block block;
        block.frames = blockFrames (random, model);

        // A zero-frame VST3 block adds nothing to total, so when a minimum must be reached it is
        // replaced by a full block to keep the loop moving.
        if (minimumFrames > 0 && block.frames == 0)
            block.frames = model.maxBlock;

        block.inPlace = random.chance (30);

        if (withChanges && random.chance (40))
        {
            const auto changes = random.between (1, 3);

            // The parameter index may reach 63, past the plug-in's real count. Each offset falls
            // inside the block, or is 0 when the block has no frames.
            for (int c = 0; c < changes; ++c)
                block.changes.push_back ({ random.below (64), block.frames > 0 ? random.below (block.frames) : 0, normalisedValue (random) });

            // The LV2 host splits a run at each offset in turn and needs them ascending. The sort
            // is stable, so changes at the same offset keep their order and the last one drawn
            // wins.
            std::stable_sort (block.changes.begin(), block.changes.end(), [] (const Change& a, const Change& b) { return a.offset < b.offset; });
        }

        total += block.frames;
        blocks.push_back (std::move (block));
    }

    return blocks;
}

// Out of ten draws: six speech, one silence, one tiny, two loud.
Signal pickSignal (Random& random)
{
    const auto r = random.below (10);
    return r < 6 ? Signal::speech : r < 7 ? Signal::silence
                                : r < 8   ? Signal::tiny
                                          : Signal::loud;
}

// A weighted choice among the steps that are legal now.
struct Menu
{
    std::vector<std::pair<Step, int>> entries;

    // Steps that are not allowed, or have no weight, are never entered, so choose only sees legal
    // ones.
    void add (Step step, int weight, bool allowed = true)
    {
        if (allowed && weight > 0)
            entries.push_back ({ step, weight });
    }

    // Draws r below the sum of the weights and subtracts each weight until r falls inside one.
    // With weights 12, 8, 20 and r = 15, the first is passed (15 ≥ 12) and the second is chosen (3
    // < 8). next() always adds at least one entry, so the sum is never 0.
    Step choose (Random& random) const
    {
        int total = 0;
        for (auto& e : entries)
            total += e.second;

        auto r = random.below (total);

        for (auto& e : entries)
        {
            if (r < e.second)
                return e.first;
            r -= e.second;
        }

        // Not reached while r is below the total; it returns the last entry.
        return entries.back().first;
    }
};

class Generator
{
public:
    Generator (Format format, std::uint64_t seed, bool editor) : random (seed), model { format, editor }
    {
        // Drawn once, so that every create in the program makes the same LV2 plug-in.
        mono = format == Format::lv2 && random.chance (20);
        program.format = format;
        program.seed = seed;
    }

    Program run()
    {
        // Between 8 and 36 chosen steps, plus whatever tearDown adds.
        const auto length = random.between (8, 36);

        for (int i = 0; i < length; ++i)
            next();

        tearDown();
        return std::move (program);
    }

private:
    void next()
    {
        Menu menu;
        const bool editor = model.editor;

        // Without an instance, create is the only step.
        if (! model.exists)
        {
            menu.add (Step::create, 1);
        }
        else if (model.playing)
        {
            // Each non-wait step while playing adds 10 to the weight of wait: after three such
            // steps it stands at 42, so a playing stretch tends to end soon.
            menu.add (Step::wait, 12 + 10 * model.stepsWhilePlaying);
            menu.add (Step::save, 8);
            // LV2 never restores beside a run, and restore needs a saved state to name.
            menu.add (Step::restore, 8, model.saves > 0 && model.restoresWhilePlaying());
            menu.add (Step::parameter, 20);
            addEditorSteps (menu, editor);
            menu.add (Step::idle, 8);
        }
        else
        {
            menu.add (Step::save, 5);
            menu.add (Step::restore, 6, model.saves > 0);
            menu.add (Step::parameter, 7);
            addEditorSteps (menu, editor);
            menu.add (Step::idle, 2);

            // The lifecycle advances in order: created, then prepared (active), then started where
            // the format has processing state, then able to play.
            if (! model.active)
            {
                menu.add (Step::prepare, 40);
                menu.add (Step::destroy, 3);
            }
            else if (! model.canRun())
            {
                menu.add (Step::start, 45);
                menu.add (Step::release, 8);
            }
            else
            {
                menu.add (Step::play, 45);
                menu.add (Step::reset, 9);
                // stop only where there is a processing state; an LV2 host leaves a running state
                // through release instead.
                menu.add (Step::stop, 5, model.hasProcessingState());
                menu.add (Step::release, 4, ! model.hasProcessingState());
            }
        }

        emit (menu.choose (random));
    }

    // Opening the window costs the most time of any step (its first paint
    // under a sanitizer takes a second): rarer than the rest.
    void addEditorSteps (Menu& menu, bool editor)
    {
        menu.add (Step::editorOpen, 3, editor && ! model.editorOpen);
        menu.add (Step::editorScale, 5, editor && model.editorOpen && model.scalesOpenEditor());
        menu.add (Step::editorClose, 4, editor && model.editorOpen);
    }

    void emit (Step step)
    {
        Action a;
        a.step = step;

        // Counts before the switch, so the play that sets playing is not counted, while every
        // later non-wait step is.
        if (model.playing && step != Step::wait)
            ++model.stepsWhilePlaying;

        switch (step)
        {
            case Step::create:
                a.rate = pick (random, rates);
                a.maxBlock = pickBlockSize();
                // Only LV2 may be unbounded; every other format always gets true.
                a.bounded = random.chance (70) || model.format != Format::lv2;
                // One plug-in of the bundle for the whole program: a state
                // goes back only into the plug-in that saved it.
                a.mono = mono;
                model.exists = true;
                model.rate = a.rate;
                model.maxBlock = a.maxBlock;
                model.bounded = a.bounded;
                break;

            case Step::prepare:
                // Mostly a new setting; now and then the same again.
                a.rate = random.chance (25) ? model.rate : pick (random, rates);
                a.maxBlock = random.chance (25) ? model.maxBlock : pickBlockSize();
                model.active = true;
                model.rate = a.rate;
                model.maxBlock = a.maxBlock;
                break;

            case Step::release: model.active = false; break;

            case Step::start:
            case Step::stop:
                // VST3's setProcessing may come from either thread; CLAP's is the audio thread's.
                a.thread = model.format == Format::vst3 && random.chance (50) ? Thread::main : Thread::audio;
                // Both start and stop land here; start sets processing and stop clears it.
                model.processing = step == Step::start;
                break;

            case Step::play:
                a.lane = random.below (2);
                a.signal = pickSignal (random);
                a.inputSeed = (std::uint32_t) random.next();
                // Block sizes come from the Model as it stands, so they fit the maxBlock of the
                // last create or prepare.
                a.blocks = makeBlocks (random, model, true, 0);
                model.playing = true;
                model.stepsWhilePlaying = 0;
                break;

            case Step::wait: model.playing = false; break;

            case Step::reset:
                a.thread = model.format == Format::vst3 && random.chance (50) ? Thread::main : Thread::audio;
                a.signal = random.chance (80) ? Signal::speech : pickSignal (random);
                a.inputSeed = (std::uint32_t) random.next();
                // Past the lookahead, so that the compared output holds the input.
                a.blocks = makeBlocks (random, model, false, (int) (model.rate * 0.02) + random.between (256, 4096));
                break;

            case Step::save: ++model.saves; break;
            // Any state saved before, not only the latest one.
            case Step::restore: a.index = random.below (model.saves); break;

            case Step::parameter:
                a.index = random.below (64);
                a.value = normalisedValue (random);
                break;

            case Step::editorOpen:
                // LV2 always draws from scales, because its UI only takes a scale when it is made;
                // other formats draw for some opens and pass 0.0 for the rest.
                a.scale = model.format == Format::lv2 || random.chance (40) ? pick (random, scales) : 0.0;
                model.editorOpen = true;
                break;

            case Step::editorScale:
                // Repeats until the scale is positive, since 0.0 would mean no scale.
                do
                    a.scale = pick (random, scales);
                while (! (a.scale > 0.0));
                break;

            case Step::editorClose: model.editorOpen = false; break;
            case Step::idle: a.milliseconds = pick (random, idleTimes); break;

            case Step::destroy:
                model.exists = false;
                break;
        }

        // A host closes the window before it destroys the instance.
        if (step == Step::destroy && model.editorOpen)
        {
            model.editorOpen = false;
            Action close;
            close.step = Step::editorClose;
            program.actions.push_back (close);
        }

        program.actions.push_back (std::move (a));
    }

    int pickBlockSize()
    {
        // Mostly a common size, otherwise any size from 1 to 8192.
        return random.chance (70) ? pick (random, commonBlockSizes) : random.between (1, 8192);
    }

    // As a host closes a project: everything stopped, released and destroyed.
    void tearDown()
    {
        // Undoes the lifecycle in reverse order: playing, processing, active, window, instance.
        // emit keeps the Model in step at each one.
        if (model.playing)
            emit (Step::wait);

        if (model.processing)
            emit (Step::stop);

        if (model.active)
            emit (Step::release);

        if (model.editorOpen)
            emit (Step::editorClose);

        if (model.exists)
            emit (Step::destroy);
    }

    Random random;
    Model model;
    Program program;
    bool mono = false;
};

//==============================================================================
std::string number (double value)
{
    // %.17g prints enough digits for strtod to read back the same double, and 40 characters hold
    // any such number.
    char text[40];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return text;
}

std::string blocksText (const std::vector<Block>& blocks)
{
    std::string text;

    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        const auto& b = blocks[i];
        text += (i > 0 ? "," : "") + std::to_string (b.frames) + (b.inPlace ? "i" : "");

        // A run of equal blocks without changes: "<frames>x<count>".
        std::size_t repeats = 1;
        const auto same = [&b] (const Block& o) { return o.frames == b.frames && o.inPlace == b.inPlace && o.changes.empty(); };

        // Only blocks without changes are grouped, and the grouping skips the changes text, since
        // a repeated block has none to write.
        while (b.changes.empty() && i + repeats < blocks.size() && same (blocks[i + repeats]))
            ++repeats;

        if (repeats > 1)
        {
            text += "x" + std::to_string (repeats);
            i += repeats - 1;
            continue;
        }

        if (! b.changes.empty())
        {
            text += "{";

            for (std::size_t c = 0; c < b.changes.size(); ++c)
                text += (c > 0 ? ";" : "") + std::string ("p") + std::to_string (b.changes[c].parameter) + "@"
                        + std::to_string (b.changes[c].offset) + "=" + number (b.changes[c].value);

            text += "}";
        }
    }

    return text;
}

// The inverse of blocksText. A field that is not a number yields 0 frames without moving on, and
// the next character must then be a comma or the parse fails. Repeats outside 1..1000000 are
// rejected.
bool parseBlocks (const std::string& text, std::vector<Block>& blocks)
{
    std::size_t at = 0;

    while (at < text.size())
    {
        Block b;
        char* end = nullptr;
        b.frames = (int) std::strtol (text.c_str() + at, &end, 10);
        at = (std::size_t) (end - text.c_str());

        if (b.frames < 0)
            return false;

        if (at < text.size() && text[at] == 'i')
        {
            b.inPlace = true;
            ++at;
        }

        long repeats = 1;

        if (at < text.size() && text[at] == 'x')
        {
            repeats = std::strtol (text.c_str() + at + 1, &end, 10);
            at = (std::size_t) (end - text.c_str());

            if (repeats < 1 || repeats > 1000000)
                return false;
        }

        if (at < text.size() && text[at] == '{')
        {
            const auto close = text.find ('}', at);

            if (close == std::string::npos)
                return false;

            std::stringstream changes (text.substr (at + 1, close - at - 1));
            std::string item;

            while (std::getline (changes, item, ';'))
            {
                Change c;

                // Each change must give all three fields; anything less fails the whole list.
                if (std::sscanf (item.c_str(), "p%d@%d=%lf", &c.parameter, &c.offset, &c.value) != 3)
                    return false;

                b.changes.push_back (c);
            }

            at = close + 1;
        }

        // Pushes repeats − 1 copies, then moves the original in as the last one.
        for (long r = 1; r < repeats; ++r)
            blocks.push_back (b);

        blocks.push_back (std::move (b));

        if (at < text.size())
        {
            if (text[at] != ',')
                return false;
            ++at;
        }
    }

    return true;
}
} // namespace

//==============================================================================
const char* formatName (Format f) { return f == Format::vst3 ? "vst3" : f == Format::clap ? "clap"
                                                                                          : "lv2"; }

// Matches against formatName, so the names written and the names read stay the same.
std::optional<Format> formatFromName (const std::string& name)
{
    for (auto f : { Format::vst3, Format::clap, Format::lv2 })
        if (name == formatName (f))
            return f;

    return std::nullopt;
}

Program generate (Format format, std::uint64_t seed, bool editor) { return Generator (format, seed, editor).run(); }

// Starts at 1, so a program with no blocks still reports a size of at least one frame.
int largestBlock (const Program& program)
{
    int largest = 1;

    for (auto& a : program.actions)
        for (auto& b : a.blocks)
            largest = std::max (largest, b.frames);

    return largest;
}

std::string toText (const Action& a)
{
    std::string text;

    for (auto& n : stepNames)
        if (n.step == a.step)
            text = n.name;

    // Built once but added only for start, stop and reset, the steps where the thread is chosen.
    const auto thread = std::string (" thread=") + (a.thread == Thread::audio ? "audio" : "main");

    switch (a.step)
    {
        case Step::create:
            text += " rate=" + number (a.rate) + " max=" + std::to_string (a.maxBlock) + " bounded=" + (a.bounded ? "1" : "0")
                    + " mono=" + (a.mono ? "1" : "0");
            break;
        case Step::prepare: text += " rate=" + number (a.rate) + " max=" + std::to_string (a.maxBlock); break;
        case Step::start:
        case Step::stop: text += thread; break;
        case Step::play:
            text += " lane=" + std::to_string (a.lane) + " signal=" + signalNames[(int) a.signal] + " input=" + std::to_string (a.inputSeed)
                    + " blocks=" + blocksText (a.blocks);
            break;
        case Step::reset:
            text += thread + " signal=" + signalNames[(int) a.signal] + " input=" + std::to_string (a.inputSeed) + " blocks=" + blocksText (a.blocks);
            break;
        case Step::restore: text += " index=" + std::to_string (a.index); break;
        case Step::parameter: text += " index=" + std::to_string (a.index) + " value=" + number (a.value); break;
        case Step::editorOpen:
        case Step::editorScale: text += " scale=" + number (a.scale); break;
        case Step::idle: text += " ms=" + std::to_string (a.milliseconds); break;
        case Step::release:
        case Step::wait:
        case Step::save:
        case Step::editorClose:
        case Step::destroy: break;
    }

    return text;
}

std::string toText (const Program& program)
{
    // The header fromText requires before any action; it gives the format and the seed.
    std::string text = std::string ("program format=") + formatName (program.format) + " seed=" + std::to_string (program.seed) + "\n";

    for (auto& a : program.actions)
        text += toText (a) + "\n";

    return text;
}

// Skips blank lines and lines starting with '#', and needs the program header before any step.
// Every other word must be key=value. Keys the step does not use are read anyway, unknown keys are
// ignored, and missing keys leave the Action's defaults.
std::optional<Program> fromText (const std::string& text, std::string& error)
{
    Program program;
    std::stringstream lines (text);
    std::string line;
    int lineNumber = 0;
    bool header = false;

    while (std::getline (lines, line))
    {
        ++lineNumber;
        const auto where = "line " + std::to_string (lineNumber) + ": ";

        if (line.empty() || line[0] == '#')
            continue;

        std::stringstream words (line);
        std::string name, word;
        words >> name;
        std::map<std::string, std::string> fields;

        while (words >> word)
        {
            const auto equals = word.find ('=');

            if (equals == std::string::npos)
            {
                error = where + "expected key=value, found " + word;
                return std::nullopt;
            }

            // A repeated key keeps its last value.
            fields[word.substr (0, equals)] = word.substr (equals + 1);
        }

        const auto field = [&] (const char* key) -> const std::string* {
            const auto found = fields.find (key);
            return found != fields.end() ? &found->second : nullptr;
        };

        if (! header)
        {
            const auto* format = field ("format");
            const auto* seed = field ("seed");

            if (name != "program" || format == nullptr || ! formatFromName (*format))
            {
                error = where + "expected: program format=<vst3|clap|lv2> [seed=N]";
                return std::nullopt;
            }

            program.format = *formatFromName (*format);
            // A header without a seed reads as seed 0.
            program.seed = seed != nullptr ? std::strtoull (seed->c_str(), nullptr, 10) : 0;
            header = true;
            continue;
        }

        Action a;
        bool known = false;

        for (auto& n : stepNames)
            if (name == n.name)
            {
                a.step = n.step;
                known = true;
            }

        if (! known)
        {
            error = where + "unknown step " + name;
            return std::nullopt;
        }

        if (auto* v = field ("rate")) a.rate = std::strtod (v->c_str(), nullptr);
        if (auto* v = field ("max")) a.maxBlock = std::atoi (v->c_str());
        if (auto* v = field ("bounded")) a.bounded = *v == "1";
        if (auto* v = field ("mono")) a.mono = *v == "1";
        if (auto* v = field ("thread")) a.thread = *v == "main" ? Thread::main : Thread::audio;
        if (auto* v = field ("lane")) a.lane = std::atoi (v->c_str()) != 0 ? 1 : 0;
        if (auto* v = field ("input")) a.inputSeed = (std::uint32_t) std::strtoul (v->c_str(), nullptr, 10);
        if (auto* v = field ("index")) a.index = std::atoi (v->c_str());
        if (auto* v = field ("value")) a.value = std::strtod (v->c_str(), nullptr);
        if (auto* v = field ("scale")) a.scale = std::strtod (v->c_str(), nullptr);
        if (auto* v = field ("ms")) a.milliseconds = std::atoi (v->c_str());

        // A signal name that matches none keeps the Action's default signal.
        if (auto* v = field ("signal"))
            for (int s = 0; s < 4; ++s)
                if (*v == signalNames[s])
                    a.signal = (Signal) s;

        if (auto* v = field ("blocks"); v != nullptr && ! parseBlocks (*v, a.blocks))
        {
            error = where + "unreadable blocks";
            return std::nullopt;
        }

        program.actions.push_back (std::move (a));
    }

    if (! header)
    {
        error = "no program line";
        return std::nullopt;
    }

    return program;
}

} // namespace quenvale::hostfuzz
