/*
 * Draws the report picture from a render streamed through it sample by sample. Collector::add
 * feeds each sample to two Spectrogram accumulators, one for the input and one for the change, and
 * keeps per-column extremes of the applied gain. draw() first pads both spectrograms with zeros,
 * then picks the gain lane's range with layoutFor from those extremes. Under a process-wide mutex
 * it paints the title, both spectrograms, the gain lane and a shared time axis. writePng saves the
 * image, so add must be called for the samples before draw.
 */
#include "report/RenderReport.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quenvale::report
{
// The report is drawn in the window's palette and typeface.
using namespace quenvale::ui;

namespace
{
// layoutFor clamps the lowest gain here, so the lane never reaches below -48 dB even for deeper
// reductions.
constexpr float floorDb = -48.0f;                       // the gain lane's deepest line
// Levels map linearly onto the colour table: -100 dB or quieter is its first entry and 0 dB its
// last.
constexpr float quietestDb = -100.0f, loudestDb = 0.0f; // the spectrograms' colour range

// Gains of 1e-5 (-100 dB) or less give -100, so a zero gain never reaches log10.
float toDb (float gain) noexcept { return gain > 1.0e-5f ? 20.0f * std::log10 (gain) : -100.0f; }

// A step for about `wanted` labels across `span`, from 1, 2, 5 times ten to a power.
double niceStep (double span, int wanted)
{
    // The 1e-3 floor keeps log10 finite for a zero span. Example: span 37 s, wanted 12 gives raw
    // 3.08 and power 1, so 1 and 2 are too small and the step is 5 s.
    const double raw = std::max (span / wanted, 1.0e-3);
    const double power = std::pow (10.0, std::floor (std::log10 (raw)));
    for (const double m : { 1.0, 2.0, 5.0, 10.0 })
        if (raw <= m * power)
            return m * power;
    return 10.0 * power;
}

juce::String label (double value, double step)
{
    // Decimals follow the step: a step under 0.1 gets two, under 1 gets one, otherwise none (step
    // 0.5 labels "1.5").
    return juce::String (value, step < 1.0 ? (step < 0.1 ? 2 : 1) : 0);
}
} // namespace

//==============================================================================
int Layout::xForSeconds (double t) const noexcept
{
    const auto r = inputSpectrogram;
    // A zero, negative or NaN length puts every time at the left edge.
    if (! (seconds > 0.0))
        return r.getX();
    // Times are proportional across the input spectrogram's 1310 pixels and clamped to the last
    // column, so t == seconds stays inside. Example: seconds 10, t 5 gives 70 + 655 = 725.
    return r.getX() + juce::jlimit (0, r.getWidth() - 1, (int) std::floor (t / seconds * r.getWidth()));
}

float Layout::yForGainDb (float db) const noexcept
{
    const auto r = gainLane.toFloat();
    const auto clamped = juce::jlimit (gainBottomDb, gainTopDb, db);
    // The mapping is linear, with gainTopDb at the lane's top. Example: range 0 to -12 dB and
    // height 180: -6 dB lands at 700 + 90 = 790.
    return r.getY() + (gainTopDb - clamped) / (gainTopDb - gainBottomDb) * r.getHeight();
}

Layout layoutFor (double seconds, float lowestGainDb, float highestGainDb)
{
    Layout layout;
    layout.seconds = seconds;
    // A positive peak is rounded up to a multiple of 6 (+2.5 dB becomes +6), otherwise the top is
    // 0 dB.
    layout.gainTopDb = highestGainDb > 0.0f ? std::ceil (highestGainDb / 6.0f) * 6.0f : 0.0f;
    const auto lowest = std::max (floorDb, lowestGainDb);
    // The lowest gain is floored to a multiple of 6 but never above -12. Examples: -7.3 gives -12,
    // -20 gives -24, -60 is clamped to -48.
    layout.gainBottomDb = std::min (-12.0f, std::floor (lowest / 6.0f) * 6.0f);
    return layout;
}

//==============================================================================
// Power spectra of a stream of samples, averaged per pixel column: a few
// Hann-windowed frames per column, centred evenly inside it, each computed as
// soon as the stream has passed its end.
class Collector::Spectrogram
{
public:
    // Frames of 2048 samples give 1025 bins, from DC to Nyquist.
    static constexpr int order = 11, size = 1 << order, bins = size / 2 + 1;

    // framesPerColumn is about one frame per 1024 samples of column, between 1 and 8. Example:
    // 480000 samples over 1310 columns is 366 per column, so 1 frame; ten minutes at 48 kHz gives
    // 21985, so 8.
    Spectrogram (long long total, int numColumns)
        : columns (numColumns),
          perColumn ((double) total / numColumns),
          framesPerColumn (juce::jlimit (1, 8, (int) std::lround (perColumn / (size / 2)))),
          sums ((size_t) numColumns * bins, 0.0f),
          counts ((size_t) numColumns, 0)
    {
        // The first frame's end must be known before the first push.
        scheduleFrame();
    }

    void push (float x)
    {
        // Masking works because size is a power of two, so the ring always holds the latest 2048
        // samples.
        ring[(size_t) (pushed & (size - 1))] = x;
        ++pushed;
        // A loop, because with short columns several frame ends can fall at or before the current
        // sample.
        while (column < columns && pushed >= frameEnd)
            takeFrame();
    }

    // Zeros past the end, until every frame is in.
    void finish()
    {
        // Frames that straddle the end see zeros after it, just as early frames see the ring's
        // zeros before the start.
        while (column < columns)
            push (0.0f);
    }

    // Mean power of a bin in a column, relative to a full-scale sine's peak.
    float power (int c, int bin) const
    {
        const auto n = counts[(size_t) c];
        return n > 0 ? sums[(size_t) c * bins + (size_t) bin] / (float) n : 0.0f;
    }

private:
    void scheduleFrame()
    {
        // Frames sit at evenly spaced centres within their column. Example: perColumn 366.4, one
        // frame, column 2 gives centre 916 and frameEnd 1940.
        const double centre = column * perColumn + (frame + 0.5) * perColumn / framesPerColumn;
        frameEnd = std::llround (centre) + size / 2;
    }

    void takeFrame()
    {
        // The ring holds the last `size` samples (zeros before the start).
        for (long long i = 0; i < size; ++i)
            work[(size_t) i] = ring[(size_t) ((frameEnd - size + i) & (size - 1))];
        // The frequency-only transform works in place on a buffer of twice the frame size, so the
        // upper half must start cleared.
        std::fill (work.begin() + size, work.end(), 0.0f);
        window.multiplyWithWindowingTable (work.data(), (size_t) size);
        // With negative frequencies skipped, the first 1025 values are magnitudes.
        fft.performFrequencyOnlyForwardTransform (work.data(), true);

        // A full-scale sine peaks at size / 4 through the Hann window.
        constexpr float fullScale = (float) size / 4.0f;
        auto* row = sums.data() + (size_t) column * bins;
        for (int b = 0; b < bins; ++b)
        {
            const float m = work[(size_t) b] / fullScale;
            // The squared ratio is a power relative to the full-scale sine, so 10·log10 of it is
            // dB below that peak.
            row[b] += m * m;
        }
        ++counts[(size_t) column];

        // Once the last column is complete, no frame is scheduled and push's loop stops taking
        // frames.
        if (++frame == framesPerColumn)
        {
            frame = 0;
            ++column;
        }
        if (column < columns)
            scheduleFrame();
    }

    juce::dsp::FFT fft { order };
    // The Hann table is not normalised, so its peak is 1, which the size / 4 full-scale figure
    // assumes.
    juce::dsp::WindowingFunction<float> window { (size_t) size, juce::dsp::WindowingFunction<float>::hann, false };
    std::vector<float> ring = std::vector<float> ((size_t) size, 0.0f), work = std::vector<float> ((size_t) size * 2, 0.0f);
    long long pushed = 0, frameEnd = 0;
    const int columns;
    const double perColumn;
    const int framesPerColumn;
    int column = 0, frame = 0;
    std::vector<float> sums;
    std::vector<int> counts;
};

//==============================================================================
Collector::Collector (double rate, long long total)
    : sampleRate (rate),
      totalSamples (std::max (0LL, total)),
      columns ((int) std::clamp<long long> (totalSamples, 1, Layout().inputSpectrogram.getWidth())),
      input (std::make_unique<Spectrogram> (totalSamples, columns)),
      delta (std::make_unique<Spectrogram> (totalSamples, columns)),
      lowestGain ((size_t) columns, 1.0f),
      highestGain ((size_t) columns, 1.0f)
{
}

// The destructor is defined here because unique_ptr needs Spectrogram complete where it is
// destroyed.
Collector::~Collector() = default;

void Collector::add (float inputSample, float change, float gain)
{
    input->push (inputSample);
    delta->push (change);

    // A sample's column is proportional to its index. Example: sample 1000 of 480000 over 1310
    // columns lands in column 2. Samples past totalSamples land in the last column.
    const auto c = (size_t) std::min<long long> (columns - 1, added * columns / std::max (1LL, totalSamples));
    // Both extremes start at 1 (0 dB), so a column where nothing changed draws a flat line.
    lowestGain[c] = std::min (lowestGain[c], gain);
    highestGain[c] = std::max (highestGain[c], gain);
    ++added;
}

juce::Image Collector::draw (const juce::String& heading)
{
    // Frames that reach past the last sample can only complete once padded with zeros.
    input->finish();
    delta->finish();

    const auto lowest = *std::min_element (lowestGain.begin(), lowestGain.end());
    const auto highest = *std::max_element (highestGain.begin(), highestGain.end());
    // The picture's length in seconds comes from totalSamples, not from the number of samples
    // added.
    const auto layout = layoutFor ((double) totalSamples / sampleRate, toDb (lowest), toDb (highest));

    // The framework's text rendering keeps shared caches: one picture is
    // drawn at a time, whatever number of renders run side by side.
    static std::mutex drawing;
    const std::lock_guard<std::mutex> lock (drawing);

    // The dark palette's values, read once.
    const juce::Colour background (swoop950), panel (swoop900), grid (swoop700), text (swoop100), caption (swoop300);
    const juce::Colour curve (cyan500);

    juce::Image image (juce::Image::RGB, Layout::width, Layout::height, true);
    juce::Graphics g (image);
    g.fillAll (background);

    // Title: the file and its summary figures.
    g.setColour (text);
    g.setFont (makeFont (19.0f, FontRole::bold));
    g.drawFittedText (heading, layout.title, juce::Justification::centredLeft, 2);

    // Spectrograms: colour by level, from the background through the
    // palette's blue and cyan to white (input) or through its reds (delta).
    const auto makeColours = [&] (juce::Colour low, juce::Colour high) {
        // Levels run from the background at 0, through `low` at 0.4 and `high` at 0.75, to the
        // palette's lightest colour at 1, sampled into 256 entries.
        juce::ColourGradient gradient (background, 0.0f, 0.0f, juce::Colour (swoop50), 1.0f, 0.0f, false);
        gradient.addColour (0.4, low);
        gradient.addColour (0.75, high);
        std::vector<juce::Colour> table (256);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = gradient.getColourAtPosition ((double) i / 255.0);
        return table;
    };

    // The width of one FFT bin in Hz. Example: 48000 / 2048 = 23.4 Hz.
    const auto binHz = sampleRate / Spectrogram::size;
    const auto drawSpectrogram = [&] (const Spectrogram& spectrogram, juce::Rectangle<int> area,
                                      const std::vector<juce::Colour>& colours, const juce::String& name) {
        g.setColour (panel);
        g.fillRect (area);

        juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        {
            juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < area.getHeight(); ++y)
            {
                // The bins this row of pixels covers; none above Nyquist.
                const auto topHz = Layout::maxFrequencyHz * (1.0 - (double) y / area.getHeight());
                const auto bottomHz = Layout::maxFrequencyHz * (1.0 - (double) (y + 1) / area.getHeight());
                const int firstBin = (int) std::floor (bottomHz / binHz);
                // Rows map 20 kHz at the top down to 0 Hz at the bottom. At 32 kHz the last bin is
                // 16 kHz, so rows above it get firstBin > lastBin and are painted as panel.
                const int lastBin = std::min (Spectrogram::bins - 1, (int) std::ceil (topHz / binHz));
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    // With fewer columns than pixels (a short input), neighbouring pixels repeat a
                    // column.
                    const int c = x * columns / area.getWidth();
                    float power = 0.0f;
                    for (int b = firstBin; b <= lastBin; ++b)
                        power = std::max (power, spectrogram.power (c, b));
                    const float db = power > 0.0f ? 10.0f * std::log10 (power) : quietestDb;
                    // Example: -40 dB gives level 0.6, which is colour index 153.
                    const auto level = juce::jlimit (0.0f, 1.0f, (db - quietestDb) / (loudestDb - quietestDb));
                    pixels.setPixelColour (x, y, firstBin > lastBin ? panel : colours[(size_t) (level * 255.0f)]);
                }
            }
        }
        g.drawImageAt (picture, area.getX(), area.getY());

        // Frequency axis.
        g.setFont (makeFont (12.0f, FontRole::regular));
        for (int khz = 0; khz <= 20; khz += 5)
        {
            // Ticks use the same linear frequency scale as the rows. Example: 5 kHz on a 270-pixel
            // panel sits 68 pixels above the bottom.
            const auto y = area.getBottom() - (int) std::lround (khz * 1000.0 / Layout::maxFrequencyHz * area.getHeight());
            g.setColour (grid.withAlpha (0.6f));
            g.drawHorizontalLine (y, (float) area.getX() - 5.0f, (float) area.getX());
            g.setColour (caption);
            g.drawText (juce::String (khz) + (khz == 20 ? " kHz" : ""), area.getX() - 66, y - 8, 58, 16,
                        juce::Justification::centredRight);
        }
        g.setColour (text);
        g.setFont (makeFont (14.0f, FontRole::bold));
        g.drawText (name, area.getX(), area.getY() - 24, area.getWidth(), 20, juce::Justification::centredLeft);
    };

    drawSpectrogram (*input, layout.inputSpectrogram, makeColours (juce::Colour (blue500), curve), "Input");
    drawSpectrogram (*delta, layout.deltaSpectrogram, makeColours (juce::Colour (red500), juce::Colour (clipRed)),
                     juce::CharPointer_UTF8 ("What was removed or added (output \xe2\x88\x92 input)"));

    // Gain lane: for each column, the gain farthest from 0 dB that was
    // applied in it, filled from the 0 dB line.
    const auto lane = layout.gainLane;
    g.setColour (panel);
    g.fillRect (lane);
    // Ranges wider than 24 dB, such as 0 to -48, get lines every 12 dB; narrower ones every 6 dB.
    const auto gainStep = (layout.gainTopDb - layout.gainBottomDb) > 24.0f ? 12.0f : 6.0f;
    g.setFont (makeFont (12.0f, FontRole::regular));
    // The 0.01 margin keeps float steps from skipping the bottom line.
    for (float db = layout.gainTopDb; db >= layout.gainBottomDb - 0.01f; db -= gainStep)
    {
        const auto y = (int) std::lround (layout.yForGainDb (db));
        g.setColour (grid.withAlpha (juce::exactlyEqual (db, 0.0f) ? 1.0f : 0.5f));
        g.drawHorizontalLine (y, (float) lane.getX(), (float) lane.getRight());
        g.setColour (caption);
        // Positive values get a plus sign, and only the top label carries the unit.
        const auto name = (db > 0.0f ? "+" : "") + juce::String ((int) db) + (juce::exactlyEqual (db, layout.gainTopDb) ? " dB" : "");
        g.drawText (name, lane.getX() - 66, y - 8, 58, 16, juce::Justification::centredRight);
    }
    g.setColour (curve);
    const auto zeroY = layout.yForGainDb (0.0f);
    for (int x = 0; x < lane.getWidth(); ++x)
    {
        const auto c = (size_t) (x * columns / lane.getWidth());
        const auto lowDb = toDb (lowestGain[c]), highDb = toDb (highestGain[c]);
        // The extreme farther from 0 dB wins, so -9 dB beats +2 dB; equal distances keep the
        // boost.
        const auto db = -lowDb > highDb ? lowDb : highDb;
        const auto y = layout.yForGainDb (db);
        // Each bar spans from the 0 dB line to the gain and is at least one pixel, so unchanged
        // columns still show a line.
        const auto top = (int) std::floor (std::min (zeroY, y)), bottom = (int) std::ceil (std::max (zeroY, y));
        g.fillRect (lane.getX() + x, top, 1, std::max (1, bottom - top));
    }
    g.setColour (text);
    g.setFont (makeFont (14.0f, FontRole::bold));
    g.drawText ("Gain applied to sibilance", lane.getX(), lane.getY() - 24, lane.getWidth(), 20, juce::Justification::centredLeft);

    // The shared time axis: grid lines through every panel, labels below.
    const auto step = niceStep (layout.seconds, 12);
    g.setFont (makeFont (12.0f, FontRole::regular));
    // The tiny margin keeps the final label at exactly `seconds` despite accumulated rounding in
    // t.
    for (double t = 0.0; t <= layout.seconds + 1.0e-9; t += step)
    {
        const auto x = layout.xForSeconds (t);
        g.setColour (grid.withAlpha (0.35f));
        for (const auto& area : { layout.inputSpectrogram, layout.deltaSpectrogram, lane })
            g.drawVerticalLine (x, (float) area.getY(), (float) area.getBottom());
        g.setColour (caption);
        g.drawText (label (t, step), x - 30, lane.getBottom() + 6, 60, 16, juce::Justification::centred);
    }
    g.drawText ("time (s)", lane.getRight() - 80, lane.getBottom() + 26, 80, 16, juce::Justification::centredRight);
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // JUCE's FileOutputStream appends to an existing file, so the old one is removed first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (! stream.openedOk())
        return false;
    juce::PNGImageFormat png;
    // The encoder's result and the stream's status must both succeed.
    return png.writeImageToStream (image, stream) && stream.getStatus().wasOk();
}
} // namespace quenvale::report
