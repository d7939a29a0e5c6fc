// Audio and parameter events through the CLAP process call, compared with the
// processor driven directly, and editor-side changes travelling to the host.

#include "ClapTestHost.h"
#include "ClapPlugin.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quenvale::test::clap;
namespace qt = quenvale::test;

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

const qclap::Id gainId = expectedParamId ("sibilance_reduction_db");
const qclap::Id deltaId = expectedParamId ("delta_mode");
const qclap::Id smoothId = expectedParamId ("smooth_mode");
const qclap::Id focusId = expectedParamId ("focus_mode");

// Copies block `index` of a signal into host audio.
void fill (HostAudio& audio, const juce::AudioBuffer<float>& signal, int index)
{
    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        std::copy_n (signal.getReadPointer (ch, index * blockSize), blockSize, audio.data[static_cast<std::size_t> (ch)].begin());
}

// Counts samples that differ between a host block and the reference's block.
int mismatches (const HostAudio& audio, const juce::AudioBuffer<float>& reference)
{
    int count = 0;

    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
            if (! juce::exactlyEqual (audio.data[static_cast<std::size_t> (ch)][static_cast<std::size_t> (i)], reference.getSample (ch, i)))
                ++count;

    return count;
}

} // namespace

// Settings sent as events in one block must be heard in that very block, and
// the output must be the processor's own, sample for sample, whether the host
// processes in place or with separate buffers.
TEST (ClapProcess, EventsApplyInTheirBlockAndAudioMatchesTheProcessor)
{
    const auto signal = qt::vowelsAndSibilants (2, rate, 1.0, 0x5eed);
    const int blocks = signal.getNumSamples() / blockSize;

    // Block at which each group of events arrives, with the settings it sets.
    struct Change
    {
        int block;
        qclap::Id id;
        const char* stringId;
        double plain;
        std::uint32_t time;
    };
    const Change changes[] = {
        { 0, gainId, "sibilance_reduction_db", -20.0, 0 },
        { 0, smoothId, "smooth_mode", 0.0, 0 },
        { 20, focusId, "focus_mode", 3.0, 100 },
        { 40, deltaId, "delta_mode", 1.0, 511 },
        { 60, gainId, "sibilance_reduction_db", 6.0, 3 },
        { 60, deltaId, "delta_mode", 0.0, 3 },
    };

    for (bool inPlace : { false, true })
    {
        SCOPED_TRACE (inPlace ? "in place" : "separate buffers");

        PluginInstance instance;
        ASSERT_NE (instance.plugin, nullptr);
        ASSERT_TRUE (instance.activate (rate, blockSize));

        auto reference = qt::makeProcessor (rate, 2, blockSize);
        juce::AudioBuffer<float> referenceBlock (2, blockSize);
        juce::MidiBuffer midi;

        HostAudio in (2, blockSize), out (2, blockSize);
        int differingBlocks = 0, changedBlocks = 0;

        for (int b = 0; b < blocks; ++b)
        {
            InputEventList events;

            for (auto& c : changes)
            {
                if (c.block == b)
                {
                    events.addParamValue (c.id, qt::normalisedFor (c.stringId, static_cast<float> (c.plain)), c.time);
                    qt::setPlain (*reference, c.stringId, static_cast<float> (c.plain));
                }
            }

            fill (in, signal, b);
            OutputEventList outEvents;
            ASSERT_EQ (processBlock (instance.plugin, in, out, inPlace, events, outEvents), qclap::processStatus::carryOn);
            EXPECT_TRUE (outEvents.received.empty()) << "host automation must not come back as output events";

            for (int ch = 0; ch < 2; ++ch)
                referenceBlock.copyFrom (ch, 0, signal, ch, b * blockSize, blockSize);

            reference->processBlock (referenceBlock, midi);

            const auto& result = inPlace ? in : out;

            if (mismatches (result, referenceBlock) != 0)
                ++differingBlocks;

            for (int ch = 0; ch < 2; ++ch)
                referenceBlock.copyFrom (ch, 0, signal, ch, b * blockSize, blockSize);

            if (mismatches (result, referenceBlock) != 0)
                ++changedBlocks;
        }

        EXPECT_EQ (differingBlocks, 0);
        EXPECT_GT (changedBlocks, blocks / 2) << "the plug-in should be audibly processing";

        auto* params = instance.extension<qclap::PluginParams> (qclap::ids::params);
        double value = 0.0;
        ASSERT_TRUE (params->getValue (instance.plugin, focusId, &value));
        EXPECT_DOUBLE_EQ (value, 1.0); // "Bright", normalised
        ASSERT_TRUE (params->getValue (instance.plugin, gainId, &value));
        EXPECT_NEAR (value, 0.75, 1.0e-6); // +6 dB

        // Saved straight after the last automation point, before the host has
        // given the plug-in any main-thread time: the blob already holds it.
        juce::MemoryBlock expected;
        reference->getStateInformation (expected);
        EXPECT_EQ (saveState (instance.plugin),
                   std::vector<std::uint8_t> (static_cast<const std::uint8_t*> (expected.getData()),
                                              static_cast<const std::uint8_t*> (expected.getData()) + expected.getSize()));
        EXPECT_GT (instance.host.callbackRequests.load(), 0) << "listeners are brought up to date on the main thread";
    }
}

// Without the events, the block with the delta switch sounds different: the
// comparison above is sensitive to a change that arrives late.
TEST (ClapProcess, DeltaEventChangesTheBlockItArrivesIn)
{
    const auto signal = qt::vowelsAndSibilants (2, rate, 0.5, 0xde17a);

    std::vector<std::vector<float>> outputs;

    for (bool sendDelta : { false, true })
    {
        PluginInstance instance;
        ASSERT_NE (instance.plugin, nullptr);
        ASSERT_TRUE (instance.activate (rate, blockSize));

        HostAudio in (2, blockSize), out (2, blockSize);

        for (int b = 0; b < 10; ++b)
        {
            InputEventList events;

            if (sendDelta && b == 9)
                events.addParamValue (deltaId, 1.0, 256);

            fill (in, signal, b);
            OutputEventList ignored;
            processBlock (instance.plugin, in, out, false, events, ignored);
        }

        outputs.push_back (out.data[0]);
    }

    EXPECT_NE (outputs[0], outputs[1]);
}

// A change made in the editor (gesture begin, value, gesture end on the
// message thread) asks the host for a flush and arrives as output events,
// through params.flush while inactive and through process while running.
TEST (ClapProcess, EditorChangesReachTheHostAsGestureWrappedOutputEvents)
{
    PluginInstance instance;
    ASSERT_NE (instance.plugin, nullptr);

    auto* params = instance.extension<qclap::PluginParams> (qclap::ids::params);
    auto* probe = instance.extension<quenvale::clap::EditorProbe> (quenvale::clap::editorProbeExtensionId);
    ASSERT_NE (params, nullptr);
    ASSERT_NE (probe, nullptr);

    auto expectGesture = [] (const std::vector<ReceivedEvent>& events, qclap::Id id, double normalised) {
        ASSERT_EQ (events.size(), 3u);
        EXPECT_EQ (events[0].type, qclap::eventTypes::paramGestureBegin);
        EXPECT_EQ (events[1].type, qclap::eventTypes::paramValue);
        EXPECT_EQ (events[2].type, qclap::eventTypes::paramGestureEnd);

        for (auto& e : events)
            EXPECT_EQ (e.paramId, id);

        EXPECT_NEAR (events[1].value, normalised, 1.0e-6);
    };

    // Inactive: the host flushes on the main thread.
    ASSERT_TRUE (probe->editParameter (instance.plugin, gainId, 3.46));
    EXPECT_EQ (instance.host.flushRequests.load(), 1);

    OutputEventList flushed;
    params->flush (instance.plugin, InputEventList().list(), flushed.list());
    expectGesture (flushed.received, gainId, 0.5 + 0.5 * 3.5 / 12.0); // 3.46 dB snapped to +3.5

    OutputEventList again;
    params->flush (instance.plugin, InputEventList().list(), again.list());
    EXPECT_TRUE (again.received.empty());

    // Running: the next process call carries them.
    ASSERT_TRUE (instance.activate (rate, blockSize));
    ASSERT_TRUE (probe->editParameter (instance.plugin, focusId, 2.0));
    EXPECT_EQ (instance.host.flushRequests.load(), 2);

    HostAudio in (2, blockSize), out (2, blockSize);
    OutputEventList processed;
    processBlock (instance.plugin, in, out, false, InputEventList(), processed);
    expectGesture (processed.received, focusId, 2.0 / 3.0); // "Natural"

    double value = 0.0;
    ASSERT_TRUE (params->getValue (instance.plugin, focusId, &value));
    EXPECT_NEAR (value, 2.0 / 3.0, 1.0e-6);

    EXPECT_FALSE (probe->editParameter (instance.plugin, 42u, 0.0));
}

// The audio thread processes with automation while the main thread edits,
// reads values and saves state: every change lands, nothing is lost or torn.
TEST (ClapProcess, AutomationAndEditorChangesConcurrently)
{
    PluginInstance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (rate, blockSize));

    auto* params = instance.extension<qclap::PluginParams> (qclap::ids::params);
    auto* probe = instance.extension<quenvale::clap::EditorProbe> (quenvale::clap::editorProbeExtensionId);
    ASSERT_NE (params, nullptr);
    ASSERT_NE (probe, nullptr);

    // Normalised, as the host exchanges them; exactly what the plug-in holds.
    const auto minus12dB = static_cast<double> (static_cast<float> (qt::normalisedFor ("sibilance_reduction_db", -12.0f)));
    const auto minus6dB = static_cast<double> (static_cast<float> (qt::normalisedFor ("sibilance_reduction_db", -6.0f)));

    const auto signal = qt::vowelsAndSibilants (2, rate, 0.25, 77);
    std::atomic<bool> stop { false };
    std::atomic<int> editorValueEvents { 0 };
    int editsMade = 0;

    std::thread audio ([&] {
        HostAudio in (2, blockSize), out (2, blockSize);

        for (int b = 0; ! stop.load(); ++b)
        {
            InputEventList events;
            events.addParamValue (gainId, (b % 2) == 0 ? minus12dB : 0.5);
            fill (in, signal, b % (signal.getNumSamples() / blockSize));

            OutputEventList outEvents;
            processBlock (instance.plugin, in, out, false, events, outEvents);

            for (auto& e : outEvents.received)
                if (e.type == qclap::eventTypes::paramValue && e.paramId == deltaId)
                    ++editorValueEvents;
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        probe->editParameter (instance.plugin, deltaId, (i % 2) == 0 ? 1.0 : 0.0);
        ++editsMade;

        double value = 0.0;
        params->getValue (instance.plugin, gainId, &value);
        EXPECT_TRUE (juce::exactlyEqual (value, minus12dB) || juce::exactlyEqual (value, 0.5) || juce::exactlyEqual (value, minus6dB)) << value;

        if (i % 50 == 0)
        {
            EXPECT_FALSE (saveState (instance.plugin).empty());
        }
    }

    // Let the audio thread drain what is still queued.
    for (int tries = 0; tries < 2000 && editorValueEvents.load() < editsMade; ++tries)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    stop = true;
    audio.join();

    EXPECT_EQ (editorValueEvents.load(), editsMade);
}
