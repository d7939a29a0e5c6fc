// Feeds arbitrary bytes to the state loader. Nothing may crash or trip a
// sanitizer, a blob the loader must reject is reported as refused, and a
// refused blob changes nothing at all.
#include "PluginProcessor.h"
#include "state/Utf8.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>

namespace
{
QuenvaleAudioProcessor* processor = nullptr;

// The loader's acceptance rule, restated independently: magic, a positive
// length, valid UTF-8, parsable XML and the "Parameters" root in any letter
// case.
bool mustBeRejected (const std::uint8_t* data, size_t size)
{
    if (size <= 8 || std::memcmp (data, "VC2!", 4) != 0)
        return true;
    const auto length = (std::int32_t) juce::ByteOrder::littleEndianInt (data + 4);
    if (length <= 0)
        return true;
    const auto available = (int) std::min<size_t> ((size_t) length, size - 8);
    if (! quenvale::state::isValidUtf8 (data + 8, (size_t) available))
        return true; // malformed UTF-8 is refused before parsing
    const auto text = juce::String::fromUTF8 ((const char*) data + 8, available);
    const auto start = text.trimStart().startsWith ("<?xml") ? text.indexOf ("?>") + 2 : 0;
    if (text.indexOf (std::max (start, 0), "<?") >= 0)
        return true; // processing instructions after the header are refused before parsing
    const auto xml = juce::parseXML (text);
    return xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("Parameters");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Both live until the process ends: libFuzzer exits without unwinding,
    // and tearing JUCE down from a static destructor would run after JUCE's
    // own statics are gone.
    new juce::ScopedJuceInitialiser_GUI();
    processor = new QuenvaleAudioProcessor();
    processor->prepareToPlay (48000.0, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    juce::MemoryBlock before;
    processor->getStateInformation (before);

    const auto accepted = processor->restoreState (data, (int) size);

    juce::MemoryBlock after;
    processor->getStateInformation (after);

    if (accepted && mustBeRejected (data, size))
    {
        std::fprintf (stderr, "a blob that must be rejected was reported as accepted\n");
        std::abort();
    }

    if (! accepted && before != after)
    {
        std::fprintf (stderr, "a refused blob changed the state\n");
        std::abort();
    }

    // The processor must still work after whatever was loaded.
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    block.setSample (0, 0, 0.5f);
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    return 0;
}
