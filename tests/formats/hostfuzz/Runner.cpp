/*
 * Runs one host program against a loaded plug-in, action by action, and returns an Outcome that
 * records the first failure. runProgram builds a Runner, which sizes two channels of host buffers
 * once and then dispatches each Action through perform; after every action that still passes, it
 * serves the instance's main thread and checks the reported latency. Audio-thread calls go through
 * AudioThread: onThread and resetAgainstFresh hand their work to threads[0] and check the tally as
 * soon as that returns, while play hands its blocks to threads[lane] with start and returns at
 * once, so a later wait step collects any failure from audioFailure. Each audio-thread call counts
 * allocations and mutex locks into a RealtimeTally and fails if it allocated, or took more locks
 * than the framework's client did. A reset is judged by giving a fresh instance, restored from the
 * same state, the same blocks and comparing the outputs bit for bit.
 */
#include "Runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace quenvale::hostfuzz
{
//==============================================================================
AudioThread::AudioThread()
    : thread ([this] {
          // The worker holds the mutex except while it runs a job, so job, busy and quit are only
          // read or changed under it.
          std::unique_lock<std::mutex> lock (mutex);

          for (;;)
          {
              // Wakes only for quit or for a job that start stored together with busy; a spurious
              // wakeup with neither goes back to sleep.
              changed.wait (lock, [this] { return quit || (busy && job); });

              // quit is tested first, so a job still pending when quit is seen does not run.
              if (quit)
                  return;

              // The job is moved out and the lock dropped before it runs, so start and wait can
              // take the mutex meanwhile; busy stays true until the work returns.
              auto work = std::move (job);
              job = nullptr;
              lock.unlock();
              work();
              lock.lock();
              // Clearing busy and notifying wakes wait at once instead of at its next millisecond
              // poll.
              busy = false;
              changed.notify_all();
          }
      })
{
}

AudioThread::~AudioThread()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Setting quit under the lock means the worker cannot test its predicate, miss the change
        // and then sleep through the notify.
        quit = true;
    }

    changed.notify_all();
    thread.join();
}

// Returns at once; the caller learns that the job ended only through wait.
void AudioThread::start (std::function<void()> work)
{
    const std::lock_guard<std::mutex> lock (mutex);
    job = std::move (work);
    busy = true;
    changed.notify_all();
}

// While busy, runs meanwhile with the lock released between waits of up to 1 ms, so the main
// thread keeps serving the plug-in while the audio thread plays; an empty function just blocks.
void AudioThread::wait (const std::function<void()>& meanwhile)
{
    std::unique_lock<std::mutex> lock (mutex);

    while (busy)
    {
        if (meanwhile)
        {
            lock.unlock();
            meanwhile();
            lock.lock();
        }

        changed.wait_for (lock, std::chrono::milliseconds (1), [this] { return ! busy; });
    }
}

Progress& progress()
{
    // A function-local static, so the whole process shares one Progress, created on first use; run
    // writes the current action and its start time into it.
    static Progress p;
    return p;
}

long long nowMs()
{
    // steady_clock, so idle durations and progress times do not jump when the wall clock is
    // changed.
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

int expectedLatency (double rate)
{
    // Twenty milliseconds of frames, rounded, and at least one: 48000 Hz gives 48000 * 20 / 1000 =
    // 960, and 44100 Hz gives 882.
    return std::max (1, (int) std::round (rate * 20.0 / 1000.0));
}

namespace
{
//==============================================================================
// The input of a stretch of blocks, from its seed and the frame position.
class InputSignal
{
public:
    // The seed is forced odd, so input seeds 0 and 1 give the same signal.
    InputSignal (Signal kindIn, std::uint32_t seedIn) : kind (kindIn), seed (seedIn | 1u) {}

    // One generator step per sample and channel, channels inner; position counts frames across
    // calls, so consecutive blocks of a stretch continue one signal.
    void fill (float* const* channels, int numChannels, int frames)
    {
        for (int i = 0; i < frames; ++i, ++position)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                seed = seed * 1664525u + 1013904223u;
                const auto noise = (float) (seed >> 9) / 8388608.0f - 1.0f;
                float v = 0.0f;

                switch (kind)
                {
                    case Signal::speech:
                        // Stretches of 4800 frames cycle in threes: the first is noise at 0.3 and
                        // the next two are a sine phase-shifted per channel, so frames 0–4799 are
                        // noise, 4800–14399 tone, and noise again from 14400.
                        v = (position / 4800) % 3 == 0 ? 0.3f * noise : 0.3f * std::sin (0.05f * (float) position + (float) ch);
                        break;
                    case Signal::silence: break;
                    // Scaled to 1e-38, below the smallest normal float (about 1.18e-38), so
                    // nonzero samples are subnormal.
                    case Signal::tiny: v = 1.0e-38f * noise; break;
                    case Signal::loud: v = noise; break;
                }

                channels[ch][i] = v;
            }
    }

private:
    Signal kind;
    std::uint32_t seed;
    long long position = 0;
};

std::string tallyText (const RealtimeTally& t)
{
    // The framework's share is named only when it is nonzero.
    return std::to_string (t.allocations) + " allocations and " + std::to_string (t.locks) + " mutex locks"
           + (t.frameworkLocks > 0 ? " (" + std::to_string (t.frameworkLocks) + " of them the framework's client's)" : "");
}

// The framework client's locks are allowed, nothing else: 3 locks of which 3 are the framework's
// pass, while 4 locks with 3 fail, as does any allocation.
bool realtimeSafe (const RealtimeTally& t) { return t.allocations == 0 && t.locks <= t.frameworkLocks; }

//==============================================================================
class Runner
{
public:
    // The pointer arrays are set here and never change, so every run of blocks, whether played or
    // in a reset check, uses the same host memory.
    Runner (PluginFile& fileIn, const Program& programIn, AudioThread (&threadsIn)[2])
        : file (fileIn), program (programIn), threads (threadsIn)
    {
        // Host memory for every block of the program, allocated once.
        const auto capacity = (std::size_t) largestBlock (program) + 1;

        for (int ch = 0; ch < 2; ++ch)
        {
            inputs[ch].assign (capacity, 0.0f);
            outputs[ch].assign (capacity, 0.0f);
            inputPointers[ch] = inputs[ch].data();
            outputPointers[ch] = outputs[ch].data();
        }
    }

    ~Runner()
    {
        // A program that failed leaves the instance as it was: the process
        // ends without tearing it down (see main). A parse error or a passed
        // program has nothing left here.
        if (! outcome.passed)
            static_cast<void> (instance.release());
    }

    Outcome run()
    {
        // fail clears outcome.passed, so the loop ends after the first failing action, which steps
        // still counts.
        for (std::size_t i = 0; i < program.actions.size() && outcome.passed; ++i)
        {
            current = (int) i;
            progress().action = current;
            progress().sinceMs = nowMs();
            perform (program.actions[i]);
            ++outcome.steps;

            // Serving after each action delivers the plug-in's queued main-thread work before the
            // next action runs.
            if (outcome.passed && instance != nullptr)
            {
                instance->serveMainThread();
                checkLatency();
            }
        }

        if (playing)
        {
            // Nothing of the runner may go while the audio thread uses it.
            threads[playLane].wait ({});

            if (outcome.passed)
                fail ("the program ends while the audio thread plays");
        }

        progress().action = -1;
        // The counters are read only after any play has been waited for.
        outcome.blocks = blocks;
        outcome.frames = frames;
        outcome.frameworkLocks = frameworkLocks;
        return outcome;
    }

private:
    // Only the first failure is kept, so failedAction and message name where the run first went
    // wrong; a play failure is reported at the wait step, with the play's action number in its
    // text.
    void fail (const std::string& message)
    {
        if (! outcome.passed)
            return;

        outcome.passed = false;
        outcome.failedAction = current;
        outcome.message = message;
    }

    bool needInstance()
    {
        // Every step but create needs an instance; after destroy, any such step fails here.
        if (instance == nullptr)
            fail ("the program has no instance here");

        return instance != nullptr;
    }

    void perform (const Action& a)
    {
        if (a.step != Step::create && ! needInstance())
            return;

        std::string error;

        switch (a.step)
        {
            case Step::create:
                // The whole create action is kept, and prepare later updates its rate and block
                // size, so reset creates and prepares its fresh instance the same way, and the
                // latency check uses the rate now in force.
                setting = a;
                instance = file.create (a, error);
                if (instance == nullptr)
                    fail ("create: " + error);
                break;

            case Step::prepare:
                if (! instance->prepare (a.rate, a.maxBlock, error))
                    fail ("prepare: " + error);
                setting.rate = a.rate;
                setting.maxBlock = a.maxBlock;
                active = true;
                break;

            case Step::release:
                instance->release();
                active = false;
                break;

            case Step::start:
            {
                bool started = false;
                // On the audio thread, a refusal and an allocation or lock in the call are both
                // failures.
                onThread (a.thread, [&] (RealtimeTally& t) { started = instance->startProcessing (t); });
                if (! started)
                    fail ("start processing refused");
                break;
            }

            case Step::stop: onThread (a.thread, [&] (RealtimeTally& t) { instance->stopProcessing (t); }); break;

            case Step::play: play (a); break;

            case Step::wait:
                // audioFailure is read only after wait returns, once the worker has cleared busy
                // under the mutex.
                threads[playLane].wait ([this] { instance->serveMainThread(); });
                playing = false;
                if (! audioFailure.empty())
                    fail (audioFailure);
                break;

            case Step::reset: resetAgainstFresh (a); break;

            case Step::save:
            {
                Bytes bytes;
                if (! instance->save (bytes))
                    fail ("state save failed");
                states.push_back (std::move (bytes));
                break;
            }

            case Step::restore: restore (a); break;

            case Step::parameter:
                // The index wraps onto the instance's parameters: index 7 with 5 parameters sets
                // parameter 2. playing tells the instance whether the audio thread is running.
                instance->setParameter (a.index % instance->parameterCount(), a.value, playing);
                // Quiet and active: delivered now, as the format has a host do it.
                if (! playing && active)
                    onThread (Thread::audio, [&] (RealtimeTally& t) { instance->flushParameters (t); });
                break;

            case Step::editorOpen:
                if (! instance->openEditor (a.scale, error))
                    fail ("editor-open: " + error);
                break;

            case Step::editorScale:
                if (! instance->scaleEditor (a.scale, error))
                    fail ("editor-scale: " + error);
                break;

            case Step::editorClose: instance->closeEditor(); break;

            case Step::idle:
            {
                // do-while serves the main thread at least once, even for 0 ms, sleeping 1 ms
                // between calls.
                const auto end = nowMs() + a.milliseconds;
                do
                {
                    instance->serveMainThread();
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                } while (nowMs() < end);
                break;
            }

            case Step::destroy:
                // Destroys the instance; active is cleared so checkLatency has nothing to check.
                instance.reset();
                active = false;
                break;
        }
    }

    // A call the format makes on the audio thread (or, where it allows, on
    // the main thread); on the audio thread it must not allocate or lock.
    void onThread (Thread thread, const std::function<void (RealtimeTally&)>& call)
    {
        RealtimeTally tally;

        // Main-thread calls are not held to the realtime rules; their tally is dropped.
        if (thread == Thread::main)
        {
            call (tally);
            return;
        }

        // Audio-thread calls always use thread 0, whichever lane play used.
        threads[0].run ([&] { call (tally); });

        if (! realtimeSafe (tally))
            fail (tallyText (tally) + " on the audio thread");
    }

    // The parameter changes of a block, each reduced to an index the instance has.
    std::vector<Change> changesOf (const Block& b) const
    {
        // A copy, so the program keeps its raw indices; each wraps like a parameter step's.
        auto changes = b.changes;

        for (auto& c : changes)
            c.parameter %= instance->parameterCount();

        return changes;
    }

    // Audio thread. Runs the blocks; the first failure stops it.
    void runBlocks (Instance& target, const Action& a, const std::vector<std::vector<Change>>& changes,
                    std::vector<float>* capture, std::string& failure)
    {
        // A new InputSignal per call means the same action always gets the same input, which the
        // reset comparison relies on.
        InputSignal input (a.signal, a.inputSeed);
        const auto channels = target.channels();
        std::size_t captured = 0;

        for (std::size_t k = 0; k < a.blocks.size() && failure.empty(); ++k)
        {
            const auto& block = a.blocks[k];
            // The input always goes into the host's input buffers; an in-place block then
            // processes in that same memory.
            input.fill (inputPointers, channels, block.frames);

            // The host's output memory holds garbage the plug-in must overwrite.
            if (! block.inPlace)
                for (int ch = 0; ch < channels; ++ch)
                    std::fill_n (outputPointers[ch], block.frames, std::numeric_limits<float>::quiet_NaN());

            // In place, the output pointers are the input pointers, and the NaN fill was skipped.
            const AudioIo io { channels, block.frames, inputPointers, block.inPlace ? inputPointers : outputPointers };
            RealtimeTally tally;
            const auto where = "block " + std::to_string (k) + " (" + std::to_string (block.frames) + " frames"
                               + (block.inPlace ? ", in place" : "") + ", " + std::to_string (changes[k].size()) + " changes): ";

            if (! target.process (io, changes[k], tally))
                failure = where + "process failed";
            else if (! realtimeSafe (tally))
                failure = where + tallyText (tally) + " on the audio thread";

            // Each block adds its framework locks, capped at the locks it actually took.
            frameworkLocks += std::min (tally.locks, tally.frameworkLocks);

            // Any output sample the plug-in left unwritten is still NaN and fails here.
            for (int ch = 0; ch < channels && failure.empty(); ++ch)
                for (int i = 0; i < block.frames; ++i)
                    if (! std::isfinite (io.output[ch][i]))
                    {
                        failure = where + "output not finite at frame " + std::to_string (i) + " of channel " + std::to_string (ch);
                        break;
                    }

            // capture points at per-channel vectors sized to the action's total frames; captured
            // advances per block, so blocks land back to back.
            if (capture != nullptr)
                for (int ch = 0; ch < channels; ++ch)
                    std::copy_n (io.output[ch], block.frames, capture[ch].begin() + (std::ptrdiff_t) captured);

            captured += (std::size_t) block.frames;
            ++blocks;
            frames += block.frames;
        }
    }

    void play (const Action& a)
    {
        // play returns at once; playChanges, audioFailure and the action stay in place until a
        // wait step, and playChanges is filled before start, so the worker only reads it.
        playLane = a.lane;
        playing = true;
        audioFailure.clear();
        playChanges.clear();

        for (auto& b : a.blocks)
            playChanges.push_back (changesOf (b));

        // Taken by value, because current moves on while the audio thread plays.
        const auto playAction = current;
        threads[playLane].start ([this, &a, playAction] {
            runBlocks (*instance, a, playChanges, nullptr, audioFailure);

            if (! audioFailure.empty())
                audioFailure = "play (action " + std::to_string (playAction) + "), " + audioFailure;
        });
    }

    // Reset, then the blocks; a fresh instance with the same state and
    // setting given the same blocks must give the same output.
    void resetAgainstFresh (const Action& a)
    {
        const auto channels = instance->channels();
        long long total = 0;

        for (auto& b : a.blocks)
            total += b.frames;

        // Neither run gets block changes, so both outputs follow only from state and setting.
        std::vector<std::vector<Change>> noChanges (a.blocks.size());
        std::vector<float> afterReset[2], fresh[2];

        for (int ch = 0; ch < channels; ++ch)
        {
            afterReset[ch].assign ((std::size_t) total, 0.0f);
            fresh[ch].assign ((std::size_t) total, 0.0f);
        }

        // Values set on the main thread reach the plug-in first.
        onThread (Thread::audio, [&] (RealtimeTally& t) { instance->flushParameters (t); });

        Bytes state;

        // Saved after the flush and before the reset: the state the fresh instance restores.
        if (! instance->save (state))
            return fail ("reset: state save failed");

        // An LV2 reset, or one asked for on the main thread, runs directly and its tally is not
        // checked.
        if (a.thread == Thread::main || program.format == Format::lv2)
        {
            RealtimeTally unused;
            instance->reset (unused);
        }
        else
        {
            onThread (Thread::audio, [&] (RealtimeTally& t) { instance->reset (t); });
        }

        std::string failure;
        threads[0].run ([&] { runBlocks (*instance, a, noChanges, afterReset, failure); });

        if (! failure.empty())
            return fail ("reset: " + failure);

        std::string error;
        // Created from the kept setting, restored, then prepared, in that order.
        auto other = file.create (setting, error);

        if (other == nullptr)
            return fail ("reset: a fresh instance did not create: " + error);

        if (! other->restore (state))
            return fail ("reset: the state did not restore into a fresh instance");

        if (! other->prepare (setting.rate, setting.maxBlock, error))
            return fail ("reset: a fresh instance did not prepare: " + error);

        bool started = false;
        // Start, blocks and stop run as one job on thread 0; the start and stop tally is not
        // checked.
        threads[0].run ([&] {
            RealtimeTally t;
            started = other->startProcessing (t);
            runBlocks (*other, a, noChanges, fresh, failure);
            other->stopProcessing (t);
        });

        if (! started)
            return fail ("reset: a fresh instance did not start processing");

        if (! failure.empty())
            return fail ("reset: fresh instance: " + failure);

        // memcmp compares bit patterns, so 0.0f and -0.0f count as different here although ==
        // calls them equal.
        for (int ch = 0; ch < channels; ++ch)
            for (std::size_t i = 0; i < (std::size_t) total; ++i)
                if (std::memcmp (&afterReset[ch][i], &fresh[ch][i], sizeof (float)) != 0)
                {
                    // Whether the settings parted, or only the signal state.
                    Bytes mine, theirs;
                    // Both instances' current states are saved again, to tell settings that parted
                    // from signal state alone.
                    instance->save (mine);
                    other->save (theirs);
                    {
                        FILE* f = fopen ("/tmp/hf/mine.txt", "wb");
                        fwrite (mine.data(), 1, mine.size(), f);
                        fclose (f);
                    }
                    {
                        FILE* f = fopen ("/tmp/hf/theirs.txt", "wb");
                        fwrite (theirs.data(), 1, theirs.size(), f);
                        fclose (f);
                    }
                    {
                        FILE* f = fopen ("/tmp/hf/s.txt", "wb");
                        fwrite (state.data(), 1, state.size(), f);
                        fclose (f);
                    }
                    return fail ("reset: the output differs from a fresh instance's at frame " + std::to_string (i) + " of channel "
                                 + std::to_string (ch) + " (" + std::to_string (afterReset[ch][i]) + " after the reset, "
                                 + std::to_string (fresh[ch][i]) + " fresh); their states now "
                                 + (mine == theirs ? "are equal" : "differ: " + difference (mine, theirs)));
                }

        // The fresh instance is released and destroyed here only when the outputs match; on an
        // earlier return the unique_ptr destroys it.
        other->release();
        other.reset();
    }

    // Where two states part, with the text around it.
    static std::string difference (const Bytes& a, const Bytes& b)
    {
        // Stops at the first differing byte, or at the shorter length when one state is a prefix
        // of the other.
        std::size_t at = 0;

        while (at < std::min (a.size(), b.size()) && a[at] == b[at])
            ++at;

        const auto excerpt = [at] (const Bytes& bytes) {
            // From 24 bytes before the split to 40 after, clamped to each state's size: a split at
            // byte 100 shows bytes 76 to 139, with unprintable bytes as '.'.
            const auto from = at > 24 ? at - 24 : 0;
            std::string text;

            for (auto i = from; i < std::min (bytes.size(), at + 40); ++i)
                text += bytes[i] >= 32 && bytes[i] < 127 ? (char) bytes[i] : '.';

            return text;
        };

        return "from byte " + std::to_string (at) + " (" + std::to_string (a.size()) + " and " + std::to_string (b.size())
               + " bytes): \"" + excerpt (a) + "\" against \"" + excerpt (b) + "\"";
    }

    void restore (const Action& a)
    {
        if (states.empty())
            return fail ("restore: no state saved before");

        // The index wraps onto the saved states: index 7 with 3 saved picks state 1.
        const auto& bytes = states[(std::size_t) a.index % states.size()];

        if (! instance->restore (bytes))
            return fail ("restore: the plug-in refused its own state");

        // Read back only while nothing else can move a value.
        if (playing || ! instance->readsBackAsSaved (bytes))
            return;

        Bytes again;

        if (! instance->save (again))
            return fail ("restore: state save failed");

        // Compared byte for byte with what was restored.
        if (again != bytes)
            fail ("restore: the state reads back differently " + difference (bytes, again) + " (restored, read back)");
    }

    void checkLatency()
    {
        // LV2's latency port is the audio thread's to write while it plays.
        if (! active || (playing && program.format == Format::lv2))
            return;

        // An instance that reports no latency is not checked.
        if (const auto reported = instance->latency(); reported && *reported != expectedLatency (setting.rate))
            fail ("latency " + std::to_string (*reported) + " at " + std::to_string (setting.rate) + " Hz, expected "
                  + std::to_string (expectedLatency (setting.rate)));
    }

    PluginFile& file;
    const Program& program;
    AudioThread (&threads)[2];
    Outcome outcome;
    int current = -1;

    std::unique_ptr<Instance> instance;
    Action setting; // the create step, with the rate and block size now in force
    bool active = false, playing = false;
    int playLane = 0;
    std::vector<Bytes> states;

    std::vector<float> inputs[2], outputs[2];
    float* inputPointers[2] {};
    float* outputPointers[2] {};
    std::vector<std::vector<Change>> playChanges;
    std::string audioFailure;
    // Atomic, because runBlocks updates them on the audio threads.
    std::atomic<long> blocks { 0 }, frameworkLocks { 0 };
    std::atomic<long long> frames { 0 };
};
} // namespace

// The caller owns the two audio threads, so they outlive this program's Runner.
Outcome runProgram (PluginFile& file, const Program& program, AudioThread (&threads)[2])
{
    return Runner (file, program, threads).run();
}

} // namespace quenvale::hostfuzz
