#pragma once

#include "engine/CaptureTrimmer.h"
#include "engine/PeakHistory.h"

namespace corvel
{
    /**
        Whether trimming will store the first n samples of a capture, decided on the audio thread
        the moment the capture ends, so that listening stops at the very sample that fills the
        matrix while the trimming itself happens later on the worker.

        The answer equals trimCapture's (with the onset search from sample 0). It reads the peak
        history and at most the last fade, pre-onset margin and split span of samples: bounded
        work whatever the capture's length. `history` must hold the capture's records up to n.
    */
    bool trimmingWillStore (const juce::AudioBuffer<float>& capture, int n, const PeakHistory& history, const TrimRules& rules);

    /** The peak-history window the decision needs: split span plus fade. */
    inline int storeDecisionWindow (int retriggerSearchSamples, const TrimRules& rules)
    {
        return retriggerSearchSamples + juce::jmax (1, rules.fadeSamples) + 1;
    }
}
