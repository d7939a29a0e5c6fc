// The VST3 and LV2 bundles as a JUCE-based host sees them.

#include "HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

// The VST3 SDK's interfaces, for what JUCE's host does not surface.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace juce::detail
{
// The message loop's one-step dispatch (JUCE internal, Linux and Windows);
// the suite runs without a modal loop of its own.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quenvale::conformance
{
namespace
{
Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

juce::MemoryBlock toBlock (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

// JUCE's VST3 host keeps the component state base64-encoded in its own XML.
struct Vst3StateCodec
{
    static Bytes unwrap (const Bytes& hostState)
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.data(), (int) hostState.size()))
            if (auto* child = xml->getChildByName ("IComponent"))
            {
                juce::MemoryBlock component;
                component.fromBase64Encoding (child->getAllSubText());
                return toBytes (component);
            }

        return {};
    }

    static Bytes wrap (const Bytes& hostState, const Bytes& plugin)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.data(), (int) hostState.size());

        if (xml == nullptr)
            xml = std::make_unique<juce::XmlElement> ("VST3PluginState");

        if (auto* old = xml->getChildByName ("IComponent"))
            xml->removeChildElement (old, true);

        xml->createNewChildElement ("IComponent")->addTextElement (toBlock (plugin).toBase64Encoding());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return toBytes (out);
    }
};

// JUCE's LV2 host stores a Turtle document; the plug-in's own bytes are one
// string property in it, base64-encoded by the plug-in's client.
struct Lv2StateCodec
{
    static constexpr const char* key = "StateString";

    // The range of the quoted literal that follows the key, or {-1, -1}.
    static juce::Range<int> literal (const juce::String& turtle)
    {
        const auto keyAt = turtle.indexOf (key);

        if (keyAt < 0)
            return { -1, -1 };

        const auto open = turtle.indexOfChar (keyAt, '"');
        const auto close = open < 0 ? -1 : turtle.indexOfChar (open + 1, '"');
        return close < 0 ? juce::Range<int> { -1, -1 } : juce::Range<int> { open + 1, close };
    }

    static Bytes unwrap (const Bytes& hostState)
    {
        const auto turtle = juce::String::fromUTF8 (reinterpret_cast<const char*> (hostState.data()), (int) hostState.size());
        const auto range = literal (turtle);

        if (range.getStart() < 0)
            return {};

        juce::MemoryBlock block;
        block.fromBase64Encoding (turtle.substring (range.getStart(), range.getEnd()));
        return toBytes (block);
    }

    static Bytes wrap (const Bytes& hostState, const Bytes& plugin)
    {
        auto turtle = juce::String::fromUTF8 (reinterpret_cast<const char*> (hostState.data()), (int) hostState.size());
        const auto range = literal (turtle);

        if (range.getStart() < 0)
            return hostState;

        turtle = turtle.replaceSection (range.getStart(), range.getLength(), toBlock (plugin).toBase64Encoding());
        const auto* utf8 = turtle.toRawUTF8();
        return Bytes (utf8, utf8 + turtle.getNumBytesAsUTF8());
    }
};

class JuceHostedPlugin final : public HostedPlugin
{
public:
    JuceHostedPlugin (juce::AudioPluginFormat& formatIn, const juce::String& fileOrIdentifier, bool isVst3In)
        : isVst3 (isVst3In)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        formatIn.findAllTypesForFile (types, fileOrIdentifier);

        if (types.size() != 1)
            return;

        description = *types[0];
        juce::String error;
        instance = formatIn.createInstanceFromDescription (description, 48000.0, 512, error);
    }

    ~JuceHostedPlugin() override
    {
        closeEditor();

        if (instance != nullptr && prepared)
            instance->releaseResources();
    }

    bool loaded() const { return instance != nullptr; }

    Identity identity() override
    {
        Identity id;
        id.name = description.name.toStdString();
        id.vendor = description.manufacturerName.toStdString();
        id.version = description.version.toStdString();
        id.category = description.category.toStdString();
        id.isInstrument = description.isInstrument;
        id.formatName = description.pluginFormatName.toStdString();
        id.acceptsMidi = instance->acceptsMidi();
        id.producesMidi = instance->producesMidi();
        id.inputChannels = instance->getTotalNumInputChannels();
        id.outputChannels = instance->getTotalNumOutputChannels();

        if (isVst3)
            id.programNames = vst3ProgramNames();
        else
            for (int i = 0; i < instance->getNumPrograms(); ++i)
                id.programNames.push_back (instance->getProgramName (i).toStdString());

        if (instance->getName() != description.name)
            id.name += " / instance says " + instance->getName().toStdString();

        return id;
    }

    int numParameters() override { return instance->getParameters().size(); }

    ParameterInfo parameter (int index) override
    {
        auto* p = param (index);
        return { p->getName (1024).toStdString(), 0.0, 1.0, (double) p->getDefaultValue(), std::nullopt, std::nullopt };
    }

    double value (int index) override { return param (index)->getValue(); }
    void setValue (int index, double v) override
    {
        param (index)->setValue ((float) v);
        setSinceLastBlock[index] = v;
    }
    std::string text (int index, double v) override { return param (index)->getText ((float) v, 1024).toStdString(); }

    std::optional<double> valueForText (int index, const std::string& t) override
    {
        return (double) param (index)->getValueForText (juce::String::fromUTF8 (t.c_str()));
    }

    bool supportsLayout (int inputChannels, int outputChannels) override
    {
        return instance->checkBusesLayoutSupported (layoutFor (inputChannels, outputChannels));
    }

    bool prepare (double sampleRate, int maxBlockSize, int channels) override
    {
        if (prepared)
            instance->releaseResources();

        prepared = false;

        if (! instance->setBusesLayout (layoutFor (channels, channels)))
            return false;

        instance->prepareToPlay (sampleRate, maxBlockSize);
        prepared = true;

        // A host keeps its parameter values across a new preparation. JUCE's
        // LV2 host makes a new instance there from the old one's port values,
        // which a value set since the last block has not reached yet: hand
        // those to the plug-in again, as a host's next block would.
        for (const auto& [index, value] : setSinceLastBlock)
            param (index)->setValue ((float) value);

        return true;
    }

    void release() override
    {
        if (prepared)
            instance->releaseResources();

        prepared = false;
    }

    int latencySamples() override { return instance->getLatencySamples(); }
    std::optional<double> tailSeconds() override { return instance->getTailLengthSeconds(); }

    void process (float* const* channels, int numChannels, int numFrames, const std::vector<ParameterChange>& changes) override
    {
        // A JUCE host applies parameter changes between calls, so the block
        // is cut at every change.
        int start = 0;
        std::size_t next = 0;

        while (start < numFrames || (numFrames == 0 && start == 0))
        {
            while (next < changes.size() && changes[next].sampleOffset <= start)
            {
                param (changes[next].index)->setValue ((float) changes[next].value);
                ++next;
            }

            const auto end = next < changes.size() ? std::min (numFrames, changes[next].sampleOffset) : numFrames;
            juce::AudioBuffer<float> buffer (channels, numChannels, start, end - start);
            juce::MidiBuffer midi;
            instance->processBlock (buffer, midi);

            if (end > start)
                setSinceLastBlock.clear();

            if (numFrames == 0)
                break;

            start = end;
        }
    }

    // VST3: setProcessing (false) then (true) on the component's audio
    // processor, as a host does on stop and start. JUCE's LV2 host has no
    // such move: it makes a new instance on every prepare.
    std::vector<Move> restartMoves() override
    {
        if (! isVst3)
            return {};

        return { { "setProcessing (false) / (true)", [this] {
                      struct Visitor final : juce::ExtensionsVisitor
                      {
                          void visitVST3Client (const VST3Client& client) override
                          {
                              Steinberg::Vst::IAudioProcessor* audio = nullptr;
                              auto* component = client.getIComponentPtr();

                              if (component == nullptr
                                  || component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&audio)) != Steinberg::kResultOk
                                  || audio == nullptr)
                                  return;

                              found = audio->setProcessing (false) == Steinberg::kResultOk && audio->setProcessing (true) == Steinberg::kResultOk;
                              audio->release();
                          }

                          bool found = false;
                      };

                      Visitor visitor;
                      instance->getExtensions (visitor);
                      ASSERT_TRUE (visitor.found) << "no IAudioProcessor on the component";
                  } } };
    }

    Bytes saveState() override
    {
        juce::MemoryBlock block;
        instance->getStateInformation (block);
        return toBytes (block);
    }

    bool loadState (const Bytes& bytes) override
    {
        instance->setStateInformation (bytes.data(), (int) bytes.size());
        return true;
    }

    Bytes pluginBytes (const Bytes& hostState) override
    {
        return isVst3 ? Vst3StateCodec::unwrap (hostState) : Lv2StateCodec::unwrap (hostState);
    }

    Bytes withPluginBytes (const Bytes& hostState, const Bytes& plugin) override
    {
        return isVst3 ? Vst3StateCodec::wrap (hostState, plugin) : Lv2StateCodec::wrap (hostState, plugin);
    }

    bool hasEditor() override { return instance->hasEditor(); }

    std::optional<EditorSize> openEditor() override { return openEditorAtScale (0.0); }

    // JUCE's VST3 host passes its window's scale to the view through the
    // SDK's content-scale interface, as a HiDPI host does; the view then asks
    // for its new size, which the host's window takes (in physical pixels on
    // a display at scale 1). A scale of 0: the host sets none.
    std::optional<EditorSize> openEditorAtScale (double scale) override
    {
        closeEditor();
        editor.reset (instance->createEditor());

        if (editor == nullptr || (scale > 0.0 && ! isVst3))
            return std::nullopt;

        editor->setVisible (true);
        editor->addToDesktop (0);

        if (scale > 0.0)
            editor->setScaleFactor ((float) scale);

        pumpMessages (std::chrono::milliseconds (50));
        return EditorSize { editor->getWidth(), editor->getHeight() };
    }

    void closeEditor() override
    {
        if (editor == nullptr)
            return;

        editor->removeFromDesktop();
        editor.reset();
        pumpMessages (std::chrono::milliseconds (10));
    }

    void pumpMessages (std::chrono::milliseconds duration) override
    {
        const auto end = std::chrono::steady_clock::now() + duration;

        while (std::chrono::steady_clock::now() < end)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
    }

private:
    juce::AudioProcessorParameter* param (int index) { return instance->getParameters()[index]; }

    // JUCE's VST3 host lists programs only through a program-change
    // parameter, which a plug-in with one program has not; validators and
    // other hosts read the component's program list (IUnitInfo) directly.
    std::vector<std::string> vst3ProgramNames()
    {
        struct Visitor final : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                Steinberg::Vst::IUnitInfo* units = nullptr;
                auto* component = client.getIComponentPtr();

                if (component == nullptr
                    || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk
                    || units == nullptr)
                    return;

                for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
                {
                    Steinberg::Vst::ProgramListInfo info {};

                    if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
                        continue;

                    for (Steinberg::int32 program = 0; program < info.programCount; ++program)
                    {
                        Steinberg::Vst::String128 name {};
                        units->getProgramName (info.id, program, name);
                        names.push_back (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))).toStdString());
                    }
                }

                units->release();
            }

            std::vector<std::string> names;
        };

        Visitor visitor;
        instance->getExtensions (visitor);
        return visitor.names;
    }

    static juce::AudioProcessor::BusesLayout layoutFor (int inputChannels, int outputChannels)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputChannels));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputChannels));
        return layout;
    }

    bool isVst3;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool prepared = false;
    std::map<int, double> setSinceLastBlock;
};

// One format object each per process, as in a host (JUCE's LV2 world is
// expensive and keeps the loaded bundles); released before JUCE shuts down.
struct Formats
{
    juce::VST3PluginFormat vst3;
#if JUCE_PLUGINHOST_LV2
    juce::LV2PluginFormat lv2;
#endif
};

std::unique_ptr<Formats>& formats()
{
    static std::unique_ptr<Formats> instance;

    if (instance == nullptr)
        instance = std::make_unique<Formats>();

    return instance;
}

std::unique_ptr<HostedPlugin> create (juce::AudioPluginFormat& format, const char* path, bool isVst3)
{
    auto plugin = std::make_unique<JuceHostedPlugin> (format, path, isVst3);
    return plugin->loaded() ? std::move (plugin) : nullptr;
}
} // namespace

std::unique_ptr<HostedPlugin> createVst3()
{
    // The built bundle, unless the environment names another copy (an
    // installed one).
    const char* installed = std::getenv ("QUENVALE_VST3_BUNDLE");
    return create (formats()->vst3, installed != nullptr && *installed != 0 ? installed : QUENVALE_VST3_BUNDLE, true);
}
#if JUCE_PLUGINHOST_LV2
std::unique_ptr<HostedPlugin> createLv2()
{
    return create (formats()->lv2, QUENVALE_LV2_BUNDLE, false);
}
#endif
void releaseJuceFormats()
{
    formats().reset();
}

} // namespace quenvale::conformance
