#include "engine/onset/BandNovelty.h"
#include "engine/AubioObjects.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace corvel
{
    namespace
    {
        constexpr double windowSeconds = 0.085;
        constexpr int bandsPerOctave = 24;
        constexpr double lowestBand = 40.0, highestBand = 5000.0; // where notes have partials of their own
        constexpr float bandFloor = 0.1f;        // a band's rise counts from +2 dB on: noise flickers in many bands a little
        constexpr float leastNovelty = 0.4f;     // over the mean of the hops around: a new note, not a flicker
        constexpr double peakSeconds = 0.05;     // a peak is the largest of this long before it
        constexpr double leastGapSeconds = 0.03; // ... and this far after the last one
        constexpr double leadFraction = 0.3;     // a new onset shows once this much of the window has passed it
        constexpr double mostFlatness = 0.01;    // a note's partials stand out of its spectrum; a cymbal's wash is flat
        constexpr double leastNoiseFlatness = 0.05; // a wash or a snare's rattle, not notes

        int nearestPowerOfTwo (double value)
        {
            return 1 << juce::jlimit (9, 15, static_cast<int> (std::lround (std::log2 (juce::jmax (1.0, value)))));
        }
    }

    struct BandNovelty::Transform : aubio::RealTransform
    {
        explicit Transform (int size)
            : aubio::RealTransform (size), magnitudes (static_cast<size_t> (size / 2 + 1), 0.0f) {}

        std::vector<float> magnitudes;
    };

    BandNovelty::BandNovelty() = default;
    BandNovelty::~BandNovelty() = default;

    void BandNovelty::prepare (double sampleRate)
    {
        const auto inputRate = sampleRate > 0.0 ? sampleRate : 44100.0;
        decimator.prepare (inputRate, Decimator::factorFor (inputRate, highestBand), highestBand);
        const auto rate = inputRate / decimator.factor();
        window = nearestPowerOfTwo (windowSeconds * rate);
        hop = window / 4;
        inputHop = hop * decimator.factor();
        lead = roundTiesToEven (leadFraction * window * decimator.factor()) + decimator.delay();
        peakSpan = juce::jlimit (1, (recentLength - 1) / 2, static_cast<int> (peakSeconds * rate / hop));
        leastGap = static_cast<int> (leastGapSeconds * rate / hop);

        gathered.assign (static_cast<size_t> (inputHop), 0.0f);
        lowered.assign (static_cast<size_t> (hop + 1), 0.0f);
        ring.assign (static_cast<size_t> (window), 0.0f);
        hann.resize (static_cast<size_t> (window));

        // Scaled by the factor: a window as many times shorter then weighs a sound as a window
        // at the stream's own rate would, and the levels keep their meaning.
        const auto scale = static_cast<double> (decimator.factor());

        for (int n = 0; n < window; ++n)
            hann[static_cast<size_t> (n)] = static_cast<float> (scale * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * n / (window - 1))));

        // Band centres on a log scale, as bins; neighbouring centres on one bin are one band.
        // Each band is a triangle from the centre below it to the one above.
        std::vector<int> centres;
        const auto steps = static_cast<int> (std::log2 (highestBand / lowestBand) * bandsPerOctave) + 2;

        for (int k = 0; k < steps; ++k)
        {
            const auto bin = static_cast<int> (std::lround (lowestBand * std::pow (2.0, static_cast<double> (k) / bandsPerOctave) / (rate / window)));

            if (bin < window / 2 && (centres.empty() || bin != centres.back()))
                centres.push_back (bin);
        }

        bandStart.clear();
        weightStart.clear();
        weights.clear();

        for (size_t b = 0; b + 2 < centres.size(); ++b)
        {
            const auto low = centres[b], centre = centres[b + 1], high = centres[b + 2];
            bandStart.push_back (low);
            weightStart.push_back (static_cast<int> (weights.size()));

            for (int bin = low; bin <= high; ++bin)
                weights.push_back (bin <= centre ? (centre == low ? 1.0f : static_cast<float> (bin - low) / static_cast<float> (centre - low))
                                                 : static_cast<float> (high - bin) / static_cast<float> (high - centre));
        }

        weightStart.push_back (static_cast<int> (weights.size()));
        flatnessFirst = juce::jmax (1, static_cast<int> (std::lround (lowestBand * window / rate)));
        flatnessLast = juce::jlimit (flatnessFirst, window / 2, static_cast<int> (std::lround (highestBand * window / rate)));
        lastBin = juce::jmax (flatnessLast, centres.empty() ? 0 : centres.back());
        bandLevels.assign (bandStart.size(), 0.0f);
        previous.assign (bandStart.size(), 0.0f);
        transform = std::make_unique<Transform> (window);
        reset();
    }

    void BandNovelty::reset() noexcept
    {
        // The ring's old samples are never read again: only `written` of it counts.
        fill = written = writeAt = 0;
        hopFlatness = -1.0;
        decimator.reset();
        std::fill (previous.begin(), previous.end(), 0.0f);
        std::fill (std::begin (recent), std::end (recent), 0.0f);
        hopsSeen = 1; // the window before the stream, all silence, with no novelty
        lastPeakHop = -leastGap - 1;
    }

    juce::int64 BandNovelty::add (const float* mono, int numSamples, juce::int64 end) noexcept
    {
        if (transform == nullptr)
            return -1;

        // The hop is gathered at the stream's rate and lowered whole: the filters run on long
        // blocks, however finely the caller cuts the stream.
        jassert (numSamples <= samplesToHopEnd());
        std::copy (mono, mono + numSamples, gathered.data() + fill);
        fill += numSamples;

        if (fill < inputHop)
            return -1;

        const auto count = decimator.process (gathered.data(), inputHop, lowered.data());

        for (int i = 0; i < count; ++i)
        {
            ring[static_cast<size_t> (writeAt)] = lowered[static_cast<size_t> (i)];
            writeAt = writeAt + 1 == window ? 0 : writeAt + 1;
        }

        written = juce::jmin (window, written + count);
        fill = 0;
        return isPeak (analyseHop()) && isTonal() ? juce::jmax (static_cast<juce::int64> (0), end - lead) : -1;
    }

    double BandNovelty::flatness() const noexcept
    {
        // Spectral flatness over the bands' range: the geometric mean of the power over its
        // arithmetic mean, near 0 for partials, far from it for noise. Worked out when first
        // asked, at most once a hop.
        if (hopFlatness >= 0.0)
            return hopFlatness;

        const auto& magnitudes = transform->magnitudes;
        double logSum = 0.0, sum = 0.0;

        for (auto k = flatnessFirst; k <= flatnessLast; ++k)
        {
            const auto power = static_cast<double> (magnitudes[static_cast<size_t> (k)]) * magnitudes[static_cast<size_t> (k)] + 1.0e-20;
            logSum += std::log (power);
            sum += power;
        }

        const auto count = static_cast<double> (flatnessLast - flatnessFirst + 1);
        hopFlatness = std::exp (logSum / count) / (sum / count);
        return hopFlatness;
    }

    bool BandNovelty::isTonal() const noexcept
    {
        return flatness() < mostFlatness;
    }

    bool BandNovelty::soundsLikeNoise() const noexcept
    {
        return transform != nullptr && written > 0 && flatness() >= leastNoiseFlatness;
    }

    float BandNovelty::analyseHop() noexcept
    {
        // The last `window` samples in order (silence before the stream), weighted.
        auto& t = *transform;
        const auto silent = window - written;

        // The oldest samples run from writeAt to the ring's end, the newest from its start.
        const auto* weighting = hann.data();
        auto* in = t.input.get();
        const auto older = window - writeAt;

        // Frame positions [from, to) from the ring's samples starting at `at`.
        const auto weigh = [&] (int from, int to, int at)
        {
            const auto* samples = ring.data() + at;

            for (int n = 0; n < to - from; ++n)
                in[from + n] = samples[n] * weighting[from + n];
        };

        std::fill (in, in + silent, 0.0f);

        if (silent < older)
            weigh (silent, older, writeAt + silent);

        const auto newer = juce::jmax (silent, older);
        weigh (newer, window, newer - older);

        t.run();
        hopFlatness = -1.0;

        // Only the bins the bands (and the flatness) read.
        for (size_t k = 0; k <= static_cast<size_t> (lastBin); ++k)
            t.magnitudes[k] = std::sqrt (t.bins[k][0] * t.bins[k][0] + t.bins[k][1] * t.bins[k][1]);

        const auto bands = bandLevels.size();

        for (size_t b = 0; b < bands; ++b)
        {
            const auto* w = weights.data() + weightStart[b];
            const auto* m = t.magnitudes.data() + bandStart[b];
            const auto length = weightStart[b + 1] - weightStart[b];
            float sum = 0.0f;

            for (int k = 0; k < length; ++k)
                sum += w[k] * m[k];

            bandLevels[b] = std::log10 (1.0f + sum);
        }

        // Each band's rise over the loudest of it and its neighbours a hop before, less a floor
        // that a noisy wash's flicker stays under while a new partial is far over it; then this
        // hop's widened levels become the reference for the next.
        float novelty = 0.0f;

        for (size_t b = 0; b < bands; ++b)
            novelty += juce::jmax (0.0f, bandLevels[b] - previous[b] - bandFloor);

        for (size_t b = 0; b < bands; ++b)
        {
            const auto below = bandLevels[b == 0 ? 0 : b - 1], above = bandLevels[b + 1 == bands ? b : b + 1];
            previous[b] = juce::jmax (below, bandLevels[b], above);
        }

        return novelty;
    }

    bool BandNovelty::isPeak (float value) noexcept
    {
        const auto t = hopsSeen++;
        recent[static_cast<size_t> (t % recentLength)] = value;

        // The largest of the last peakSpan hops, clearly over the mean of twice as many.
        const auto at = [this] (juce::int64 h) { return recent[static_cast<size_t> (h % recentLength)]; };
        float sum = 0.0f;
        int counted = 0;

        for (auto h = juce::jmax (static_cast<juce::int64> (0), t - 2 * peakSpan); h <= t; ++h, ++counted)
        {
            sum += at (h);

            if (h >= t - peakSpan && at (h) > value)
                return false;
        }

        if (value < sum / static_cast<float> (counted) + leastNovelty || t - lastPeakHop <= leastGap)
            return false;

        lastPeakHop = t;
        return true;
    }
}
