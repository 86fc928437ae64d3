#pragma once

#include "engine/onset/Decimator.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace corvel
{
    /**
        A third source of onsets, for a soft note that starts while a louder one rings: its
        energy is new in bands where the ringing note is quiet, though the level does not rise
        and aubio's broadband view hears nothing. Long windows (about 85 ms, for the frequency
        resolution that tells the two notes' partials apart) are summed into log-spaced bands
        (24 to the octave) and log-compressed; each band's rise over the loudest of its
        neighbours a hop before, beyond a small floor, summed over the bands, is the novelty. A
        ringing note's decay, a slight drift of its partials and the flicker of a noisy wash
        add nothing to it; a new note's partials do. The bands end at 5 kHz, so the analysis runs
        on the mono input lowered to about 12 kHz (Decimator): the same resolution from a
        transform a quarter as long at 48 kHz.

        A hop's novelty that is the largest of the last 50 ms and stands clearly over their
        mean is reported when the spectrum is that of notes, far from flat (a cymbal's wash
        blooms in new bands too), placed where the window has heard enough of it (the
        placement then finds the sample).

        Real-time safe after prepare; reset does no work proportional to the window.
    */
    class BandNovelty
    {
    public:
        BandNovelty();
        ~BandNovelty();

        /** Makes the transform and the bands for the rate. Not real-time. */
        void prepare (double sampleRate);

        bool isPrepared() const noexcept { return transform != nullptr; }

        /** Starts a new stream: silence before it. */
        void reset() noexcept;

        /** Samples still to add before the current hop ends. */
        int samplesToHopEnd() const noexcept { return inputHop - fill; }

        /** Adds mono samples, no more than samplesToHopEnd(); `end` is the stream position just
            after them. When they end a hop whose novelty is a peak: where the onset is reported
            (at 0 at the earliest); otherwise -1. */
        juce::int64 add (const float* mono, int numSamples, juce::int64 end) noexcept;

        /** Whether the last window analysed was noise rather than notes (a wash, a rattle): a
            flat spectrum. */
        bool soundsLikeNoise() const noexcept;

        /** How long after a reported position it is reported, at most. */
        int reportDelay() const noexcept { return lead; }

    private:
        float analyseHop() noexcept;
        bool isPeak (float value) noexcept;
        bool isTonal() const noexcept;
        double flatness() const noexcept;
        mutable double hopFlatness = -1.0;                  // the last hop's, once worked out

        struct Transform;
        std::unique_ptr<Transform> transform;

        Decimator decimator;
        int window = 1024, hop = 256, inputHop = 1024;      // window and hop at the lowered rate; the hop at the stream's
        int fill = 0, lead = 0;                             // fill: the stream's samples in this hop so far
        int written = 0, writeAt = 0;                       // how much of the ring holds the stream, and where it goes next
        std::vector<float> ring, hann, gathered, lowered;   // one hop at the stream's rate, then at the lowered one
        std::vector<int> bandStart, weightStart;            // per band: its first bin, its first weight in `weights`
        std::vector<float> weights, bandLevels, previous;   // previous: each band's widened level a hop before

        static constexpr int recentLength = 8;              // room for the hops a peak is set against (100 ms and this one)
        float recent[recentLength] {};
        juce::int64 hopsSeen = 1, lastPeakHop = -1;
        int peakSpan = 2, leastGap = 1;
        int flatnessFirst = 1, flatnessLast = 1;            // the bins whose flatness tells a note from a wash
        int lastBin = 1;                                    // the highest bin anything reads

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandNovelty)
    };
}
