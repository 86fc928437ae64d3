#pragma once

#include "engine/EngineMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvel
{
    /** What trimming keeps of a capture and which captures it keeps at all. */
    struct TrimRules
    {
        static constexpr float silentPeak = 1.0e-6f;       // at or below: the capture is silent
        static constexpr float onsetFraction = 0.018f;     // of the capture's peak: the onset
        static constexpr float onsetFloor = 0.0018f;
        static constexpr float endFraction = 0.006f;       // of the peak: the end of the sound
        static constexpr float endFloor = 0.001f;
        static constexpr float leastStoredPeak = 0.006f;   // quieter trimmed captures are dropped

        int keptBeforeOnset = 0; // 4 ms
        int keptAfterEnd = 0;    // 80 ms
        int fadeSamples = 0;     // 2 ms linear fade-out

        static TrimRules forRate (double rate)
        {
            return { roundTiesToEven (0.004 * rate), roundTiesToEven (0.08 * rate), roundTiesToEven (0.002 * rate) };
        }

        static float onsetThreshold (float peak) { return juce::jmax (onsetFraction * peak, onsetFloor); }
        static float endThreshold (float peak)   { return juce::jmax (endFraction * peak, endFloor); }

        /** Samples faded out at the end of a result of the given length. */
        int fadeLength (int resultLength) const { return fadeSamples > 0 ? juce::jmin (resultLength, fadeSamples) : 1; }

        /** Gain of result sample i (of len) under a fade of k samples: 1 where it begins, 0 at the end. */
        static float fadeGain (int i, int len, int k)
        {
            return k >= 2 ? static_cast<float> (len - 1 - i) / static_cast<float> (k - 1) : 0.0f;
        }
    };

    /** A trimmed capture with its measured levels. Empty audio: nothing worth storing. */
    struct TrimmedCapture
    {
        juce::AudioBuffer<float> audio;
        float peak = 0.0f;
        float rms = 0.0f;
        int firstSample = 0; // where the kept audio begins in the capture

        bool isWorthStoring() const { return audio.getNumSamples() > 0 && peak >= TrimRules::leastStoredPeak; }
    };

    /**
        Cuts a finished capture to the sound itself: from 4 ms before the onset to 80 ms after the
        sound has died away, with a 2 ms fade-out, and measures its peak and RMS after the fade.

        knownPeak and knownPeakIndex: the largest level over the first `length` samples and where
        it is first reached, when the recorder tracked them (saves a pass over up to 5 s); an index
        of -1 lets trimming measure them. Allocates: runs on the worker or the message thread.
    */
    TrimmedCapture trimCapture (const juce::AudioBuffer<float>& capture, int length, int onsetSearchStart,
                                double sampleRate, float knownPeak = 0.0f, int knownPeakIndex = -1);

    struct CaptureSlot;

    /** The finishing step of every capture the audio thread hands over, live or offline: the slot
        trimmed with what the recorder noted while recording it. */
    TrimmedCapture trimSlot (const CaptureSlot& slot);
}
