// Deciding at the end of a capture, with bounded work, what trimming will decide about it.
//
// Trimming stores a capture when its peak after the fade-out is at least 0.006. Its loudest
// sample always lies at or before the end of the sound, and 80 ms are kept after that end, so
// the fade can only reach the loudest sample when that sample is among the capture's last fade
// length of samples. Only then is anything measured here, and only near the capture's end.

#include "engine/StoreDecision.h"

namespace corvel
{
    bool trimmingWillStore (const juce::AudioBuffer<float>& capture, int n, const PeakHistory& history, const TrimRules& rules)
    {
        const auto channels = capture.getNumChannels();
        n = juce::jlimit (0, capture.getNumSamples(), n);

        if (channels == 0 || n == 0)
            return false;

        const auto top = history.recordBefore (n);
        const auto d = top.level;

        // The trimmed peak never exceeds the capture's; below the least stored peak (which also
        // covers silence and a capture with no onset) nothing is stored.
        if (d <= TrimRules::silentPeak || d < TrimRules::leastStoredPeak)
            return false;

        const auto fullFade = rules.fadeSamples > 0 ? rules.fadeSamples : 1;

        // The loudest sample is not in the fade: the trimmed peak is d.
        if (top.index < n - fullFade)
            return true;

        // The capture ends within one fade length of its loudest sample, so the result runs to
        // the capture's last sample and the fade may lower the peak.
        const auto* const* data = capture.getArrayOfReadPointers();
        const auto onsetThreshold = TrimRules::onsetThreshold (d);
        const auto beforeFade = n > fullFade ? history.recordBefore (n - fullFade) : PeakHistory::Record {};
        int first = 0, k = 0;
        float unfaded = 0.0f;

        if (beforeFade.index >= 0 && beforeFade.level >= onsetThreshold)
        {
            // The onset lies before the faded part, so the largest level there is the largest
            // level of the kept, unfaded part.
            k = fullFade;
            first = n - k; // only the faded part is measured below
            unfaded = beforeFade.level;
        }
        else
        {
            // The onset itself lies within the last fade length.
            auto onset = juce::jmax (0, n - fullFade);

            while (onset < n && frameLevel (data, channels, onset) < onsetThreshold)
                ++onset;

            jassert (onset < n); // the loudest sample reaches the threshold
            first = juce::jmax (0, onset - rules.keptBeforeOnset);
            k = rules.fadeLength (n - first);

            for (int j = first; j < n - k; ++j)
                unfaded = juce::jmax (unfaded, frameLevel (data, channels, j));

            first = n - k;
        }

        // The faded part, with exactly the gains trimming applies.
        float faded = 0.0f;

        for (int i = 0; i < k; ++i)
            faded = juce::jmax (faded, frameLevel (data, channels, first + i) * TrimRules::fadeGain (i, k, k));

        return juce::jmax (unfaded, faded) >= TrimRules::leastStoredPeak;
    }
}
