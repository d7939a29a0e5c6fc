#pragma once

// What the conformance checks need from a host, with one implementation per
// way of loading the built plug-in. Values are in the format's own units
// (normalised 0..1 in every format we ship), so the checks move between
// values through each parameter's range and texts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quenvale::conformance
{

using Bytes = std::vector<std::uint8_t>;

struct Identity
{
    std::string name, vendor, version, category;
    bool isInstrument = false, acceptsMidi = false, producesMidi = false;
    int inputChannels = 0, outputChannels = 0;
    // As the host lists the plug-in's programs (presets); empty where the
    // format has none.
    std::vector<std::string> programNames;
    // The format the host says it loaded the plug-in through, where the host
    // lists several (JUCE's); our CLAP host loads only the one.
    std::optional<std::string> formatName;
};

struct ParameterInfo
{
    std::string name;
    double minValue = 0.0, maxValue = 1.0, defaultValue = 0.0;
    // Only where the format has such flags (CLAP).
    std::optional<bool> stepped, isEnum;
};

struct ParameterChange
{
    int index = 0;
    double value = 0.0;
    int sampleOffset = 0; // within the block, ascending
};

struct EditorSize
{
    int width = 0, height = 0;
};

// One instance of the plug-in, created from its built file. Everything but
// process() is called on the test's main thread, which is the message thread.
class HostedPlugin
{
public:
    virtual ~HostedPlugin() = default;

    virtual Identity identity() = 0;

    virtual int numParameters() = 0;
    virtual ParameterInfo parameter (int index) = 0;
    virtual double value (int index) = 0;
    // Between blocks, as a host's automation or a generic editor does.
    virtual void setValue (int index, double value) = 0;
    virtual std::string text (int index, double value) = 0;
    virtual std::optional<double> valueForText (int index, const std::string& text) = 0;

    // One main input and one main output bus with these channel counts.
    virtual bool supportsLayout (int inputChannels, int outputChannels) = 0;
    bool supportsChannels (int channels) { return supportsLayout (channels, channels); }
    virtual bool prepare (double sampleRate, int maxBlockSize, int channels) = 0;
    virtual void release() = 0;
    virtual int latencySamples() = 0;
    // Of a prepared instance; nullopt where the plug-in does not answer.
    virtual std::optional<double> tailSeconds() = 0;

    // In place. The changes take effect at their sample offsets as far as the
    // format allows it (JUCE-hosted instances get the block split there).
    virtual void process (float* const* channels, int numChannels, int numFrames,
                          const std::vector<ParameterChange>& changes = {}) = 0;

    // A host's ways of stopping playback and starting it again elsewhere
    // without a new instance, each named as the format spells it; empty
    // where this host has none.
    struct Move
    {
        std::string name;
        std::function<void()> run;
    };
    virtual std::vector<Move> restartMoves() = 0;

    // The state as the host stores it with a project.
    virtual Bytes saveState() = 0;
    // False when the plug-in refused the state; formats that cannot tell
    // (see FormatUnderTest::reportsRefusedState) answer true.
    virtual bool loadState (const Bytes&) = 0;

    // The bytes the plug-in itself wrote inside a host state, and a host
    // state (otherwise as `hostState`) carrying other plug-in bytes: the
    // corrupt-state checks corrupt what the plug-in reads, not the host's
    // own wrapper.
    virtual Bytes pluginBytes (const Bytes& hostState) = 0;
    virtual Bytes withPluginBytes (const Bytes& hostState, const Bytes& pluginBytes) = 0;

    virtual bool hasEditor() = 0;
    virtual std::optional<EditorSize> openEditor() = 0;
    virtual void closeEditor() = 0;
    // The editor opened at a content scale the host asks for (CLAP's
    // gui.set_scale), with the size the plug-in then reports; nullopt where
    // the plug-in refuses the scale or the format has no such call.
    virtual std::optional<EditorSize> openEditorAtScale (double) { return std::nullopt; }
    // Runs the host's side of the message loop for a while.
    virtual void pumpMessages (std::chrono::milliseconds) = 0;
};

struct FormatUnderTest
{
    std::string name;
    std::function<std::unique_ptr<HostedPlugin>()> create;
    // As the host lists it ("|"-joined CLAP features).
    std::string category;
    // The format's client adds a host bypass parameter after ours.
    bool addsBypassParameter = false;
    bool carriesParameterOrder = true;
    // The format carries the plug-in's own value texts (LV2 has no such call).
    bool carriesValueTexts = true;
    bool carriesVersion = true;
    bool expectsEditor = true;
    bool latencyKnownOnActivation = true;
    // value() reads the plug-in's own parameter value rather than a copy the
    // host keeps of what it last set (JUCE's VST3 host answers from its copy).
    bool valueReadFromPlugin = true;
    // The format lists the one program, "Default".
    bool listsPrograms = true;
    // loadState answers false for a state the plug-in refused.
    bool reportsRefusedState = false;
    // The format has a tail property (JUCE's LV2 host answers 0 for any plug-in).
    bool carriesTail = true;
    // Mono in and out besides stereo: LV2 ports are fixed, and our CLAP layer
    // offers no port configurations.
    bool offersMono = true;
    // The host may hand the plug-in a block longer than prepared. VST3
    // forbids it (numSamples never exceeds maxSamplesPerBlock), and the
    // framework's VST3 client copies every block through buffers of the
    // prepared size, so that move is outside the format.
    bool takesLongerBlocks = true;
    // An allocation inside the plug-in's block shows to the test's counter
    // (operator new): a client that grew its buffers with malloc would hide
    // it.
    bool allocationsVisible = true;
    // The host offers a content scale for the editor.
    bool scalesEditor = false;
};

inline void PrintTo (const FormatUnderTest& format, std::ostream* out) { *out << format.name; }

std::unique_ptr<HostedPlugin> createVst3();
std::unique_ptr<HostedPlugin> createLv2(); // where the binary hosts LV2 (JUCE_PLUGINHOST_LV2)
std::unique_ptr<HostedPlugin> createClap();
void releaseJuceFormats();

// Every format this binary checks, in table order.
const std::vector<FormatUnderTest>& formatsUnderTest();

} // namespace quenvale::conformance
