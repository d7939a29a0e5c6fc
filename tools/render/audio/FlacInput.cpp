/*
 * Decodes FLAC through libFLAC's stream decoder, whose callbacks pull bytes from the framework's
 * input stream and push each decoded frame into FlacReader. The reader holds one frame at a time
 * and copies requested ranges out of it; reads in order step the decoder frame by frame, and a
 * read elsewhere seeks. The decoder's first error, together with the number of frames decoded
 * after it, decides between reporting damage and reporting an early end. Once a problem is
 * recorded, every later read fails with silence. openFlac refuses a stream whose STREAMINFO gave
 * no rate or no channels.
 */
#include "audio/FlacInput.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quenvale
{
namespace
{
juce::String describeDecoderError (FLAC__StreamDecoderErrorStatus status)
{
    // Not a switch: libFLAC versions differ in the statuses they have.
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
        return "bytes that are not a FLAC frame";
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER)
        return "a damaged frame header";
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
        return "a frame whose checksum does not match";
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM)
        return "data the decoder cannot parse";
    return "data the decoder rejects";
}

class FlacReader final : public juce::AudioFormatReader,
                         public CheckedReader
{
public:
    // The base class takes the stream and owns it from here on. If the decoder cannot be created
    // or initialised, no STREAMINFO is read, so the sample rate stays at zero and openFlac returns
    // null.
    FlacReader (juce::InputStream* source, UndeclaredLength undeclared) : juce::AudioFormatReader (source, "FLAC file")
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr
            || FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback,
                                                 writeCallback, metadataCallback, errorCallback, this)
                   != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return;

        // Reading the metadata fills the rate, bits, channels and length from STREAMINFO; a total
        // of 0 there means the encoder left the length out.
        FLAC__stream_decoder_process_until_end_of_metadata (decoder);

        if (sampleRate > 0.0 && lengthInSamples == 0 && undeclared == UndeclaredLength::leaveUnknown)
        {
            lengthInSamples = -1;
        }
        else if (sampleRate > 0.0 && lengthInSamples == 0)
        {
            // A STREAMINFO without a length (a streaming encoder's): the
            // length is what decodes, counted as the framework's reader
            // counts it. Damage found on the way is reported at the first read.
            counting = true;
            // While counting, the write callback only adds each frame's block size to decoded, so
            // the stream is measured without keeping any samples.
            FLAC__stream_decoder_process_until_end_of_stream (decoder);
            counting = false;
            if (errorSeen)
                problem = describeDamage();
            const auto counted = decoded;
            // The reset rewinds the decoder, and rereading the metadata sets lengthInSamples back
            // to STREAMINFO's 0, which is why the count is saved first and stored only afterwards.
            FLAC__stream_decoder_reset (decoder);
            FLAC__stream_decoder_process_until_end_of_metadata (decoder);
            lengthInSamples = counted;
            decoded = 0;
        }
    }

    ~FlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    juce::String damage() const override { return problem; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // This zeroes the part of the request past lengthInSamples and shortens numSamples to what
        // lies within it.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);

        // A recorded problem is sticky: once it is set, no more decoding is tried and the rest of
        // the request is zero-filled below.
        while (numSamples > 0 && problem.isEmpty())
        {
            const auto frameEnd = frameStart + frameLength;
            if (startSampleInFile < frameStart || startSampleInFile >= frameEnd)
            {
                if (! decodeFrameHolding (startSampleInFile))
                    break;
                continue;
            }

            // The offset lies in [0, frameLength). For example, a frame covering [4096, 8192) with
            // a start of 5000 gives offset 904 and at most 3192 samples.
            const auto offset = (int) (startSampleInFile - frameStart);
            const auto n = std::min (numSamples, frameLength - offset);
            for (int ch = 0; ch < std::min (numDestChannels, (int) numChannels); ++ch)
                if (destChannels[ch] != nullptr)
                    std::memcpy (destChannels[ch] + startOffsetInDestBuffer, frame[(size_t) ch].data() + offset, (size_t) n * sizeof (int));

            startOffsetInDestBuffer += n;
            startSampleInFile += n;
            numSamples -= n;
        }

        if (numSamples <= 0)
            return true;

        // Whatever the loop could not deliver becomes silence in every destination channel, and
        // false tells the caller to look at damage().
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr)
                std::memset (destChannels[ch] + startOffsetInDestBuffer, 0, (size_t) numSamples * sizeof (int));
        return false;
    }

private:
    // Decodes the frame that holds `sample`: the next one when reading in
    // order, else by seeking. False (with the problem set) when the stream
    // ends first or is damaged.
    bool decodeFrameHolding (juce::int64 sample)
    {
        // frameLength is cleared first, so a call in which the write callback delivers nothing
        // shows below as an end of stream.
        frameLength = 0;
        // A sample that is not next in order needs a seek. decoded is set to the target first, so
        // keepFrame, run from inside the seek, records the frame as starting there.
        if (sample != decoded)
        {
            // The seek delivers the frame holding the target, cut to start there.
            decoded = sample;
            if (! FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) sample))
            {
                FLAC__stream_decoder_flush (decoder);
                if (problem.isEmpty())
                    problem = "the FLAC stream cannot be searched for sample " + juce::String (sample);
                return false;
            }
        }
        else
        {
            FLAC__stream_decoder_process_single (decoder);
        }

        if (errorSeen && problem.isEmpty())
        {
            // A file cut off inside a frame looks to the decoder like damage
            // there: it is an early end when nothing decodes after it.
            while (framesSinceError == 0 && FLAC__stream_decoder_process_single (decoder)
                   && FLAC__stream_decoder_get_state (decoder) != FLAC__STREAM_DECODER_END_OF_STREAM)
            {
            }
            // Frames decoded after the error mean damage in mid-stream. With none, the file
            // stopped inside a frame, and this is reported as an early end at the samples decoded
            // before the error.
            problem = framesSinceError > 0 ? describeDamage()
                                           : describeEarlyEnd (InputKind::file, lengthInSamples, decodedAtError, sampleRate);
        }
        else if (problem.isEmpty() && frameLength == 0)
        {
            // No error and no frame means the stream ran out, and decoded is the number of frames
            // it held.
            problem = describeEarlyEnd (InputKind::file, lengthInSamples, decoded, sampleRate);
        }
        return problem.isEmpty();
    }

    void keepFrame (const FLAC__Frame& header, const FLAC__int32* const buffer[])
    {
        const auto n = (int) header.header.blocksize;
        // A frame whose channel count differs from STREAMINFO's cannot fill the per-channel
        // buffers, so it counts as a bad header and is not kept, leaving frameLength at 0.
        if ((int) header.header.channels != (int) numChannels)
        {
            noteError (FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER);
            return;
        }
        if (errorSeen)
            ++framesSinceError;

        // The framework's reader hands out samples left-aligned in 32 bits.
        const auto shift = 32 - (int) bitsPerSample;
        frame.resize (numChannels);
        for (size_t ch = 0; ch < frame.size(); ++ch)
        {
            auto& out = frame[ch];
            // The buffers only grow, so a shorter final frame reuses them; frameLength, not the
            // vector size, says how much of each is valid.
            if ((int) out.size() < n)
                out.resize ((size_t) n);
            for (int i = 0; i < n; ++i)
                out[(size_t) i] = (int) ((std::uint32_t) buffer[ch][i] << shift);
        }
        frameStart = decoded;
        frameLength = n;
    }

    void noteError (FLAC__StreamDecoderErrorStatus status)
    {
        if (errorSeen)
            return;
        errorSeen = true;
        firstError = status;
        decodedAtError = decoded;
    }

    juce::String describeDamage() const
    {
        return "the FLAC stream is damaged at " + juce::String ((double) decodedAtError / sampleRate, 2) + " s (sample "
               + juce::String (decodedAtError) + "): " + describeDecoderError (firstError);
    }

    static FlacReader& self (void* clientData) { return *static_cast<FlacReader*> (clientData); }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* clientData)
    {
        // InputStream::read takes an int, so one request is capped at 2^30 bytes; a read that
        // yields nothing, or fails, tells the decoder the stream has ended.
        const auto got = self (clientData).input->read (buffer, (int) std::min<size_t> (*bytes, 1 << 30));
        *bytes = (size_t) std::max (0, got);
        return *bytes > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* clientData)
    {
        return self (clientData).input->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                           : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* clientData)
    {
        *offset = (FLAC__uint64) self (clientData).input->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* clientData)
    {
        const auto total = self (clientData).input->getTotalLength();
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* clientData)
    {
        return self (clientData).input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* header,
                                                         const FLAC__int32* const buffer[], void* clientData)
    {
        auto& reader = self (clientData);
        // The count advances in both modes, and keepFrame has already used the value from before
        // this frame as its start.
        if (! reader.counting)
            reader.keepFrame (*header, buffer);
        reader.decoded += header->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData)
    {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto& reader = self (clientData);
        const auto& info = metadata->data.stream_info;
        // A total_samples of 0 passes through as 0, which the constructor takes as an undeclared
        // length.
        reader.sampleRate = info.sample_rate;
        reader.bitsPerSample = info.bits_per_sample;
        reader.numChannels = info.channels;
        reader.lengthInSamples = (juce::int64) info.total_samples;
    }

    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* clientData)
    {
        self (clientData).noteError (status);
    }

    FLAC__StreamDecoder* decoder = nullptr;
    bool counting = false;
    juce::int64 decoded = 0;             // frames the decoder has delivered since the start (or the last seek's target)
    std::vector<std::vector<int>> frame; // the last frame decoded, per channel
    juce::int64 frameStart = 0;
    int frameLength = 0;

    // The decoder's first complaint, where it came, and the frames decoded
    // since (a cut-off file has none).
    bool errorSeen = false;
    FLAC__StreamDecoderErrorStatus firstError {};
    juce::int64 decodedAtError = 0;
    int framesSinceError = 0;
    juce::String problem; // for the user, once reading has stopped
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> openFlac (std::unique_ptr<juce::InputStream> source, UndeclaredLength undeclared)
{
    if (source == nullptr)
        return nullptr;
    // The reader owns the released stream from construction, so a refused reader deletes the
    // stream along with itself.
    auto reader = std::make_unique<FlacReader> (source.release(), undeclared);
    if (! (reader->sampleRate > 0.0) || reader->numChannels == 0)
        return nullptr;
    return reader;
}
} // namespace quenvale
