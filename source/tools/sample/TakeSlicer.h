#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace corvel
{
    /** How takes are cut from a recording of a sampling plan. */
    struct SliceRules
    {
        double preMargin = 0.005;       // seconds kept before the onset
        double quietTime = 0.3;         // the level stays near the noise floor this long: the take has ended
        float nearFloorDb = 6.0f;       // "near": within this of the noise floor
        double fadeOut = 0.010;         // at the end only; the attack is never faded
        double frameLength = 0.005;     // level measured in frames of this length
        float lowestFloorDb = -96.0f;   // a digital silence is treated as this quiet
        double levelWindow = 0.3;       // a take's level: RMS over this much after its onset
    };

    /** The quiet of a recording, from a stretch where nothing plays. */
    struct TakeNoiseFloor
    {
        float frameRms = 0.0f;   // loudest frame RMS of the stretch, at least the rules' lowest floor
        float peak = 0.0f;       // loudest sample of the stretch
    };

    namespace TakeSlicer
    {
        TakeNoiseFloor measureNoiseFloor (const juce::AudioBuffer<float>& silence, double sampleRate, const SliceRules&);

        /** The first sample of a sound in the window that starts at or after `from`: where the
            signal first reaches 1 % of the window's peak, and clearly more than the noise and
            what still rings just before `from`. Nothing when the window holds no such sound. */
        std::optional<int> findOnset (const juce::AudioBuffer<float>& window, int from, double sampleRate, const TakeNoiseFloor&);

        /** Where the sound found at `onset` left the noise floor, searching back no further than
            `earliest`: the start of the run of half-millisecond frames before the onset that
            stand over the loudest noise (or, in digital silence, over -100 dB of the sound's
            peak). A slow attack crosses findOnset's threshold well after it has begun. Without a
            quiet frame before the onset within reach (a sound before it still rings), the onset. */
        int whereItLeftTheFloor (const juce::AudioBuffer<float>& window, int onset, int earliest, double sampleRate, const TakeNoiseFloor&);

        /** Where a take that starts at sample 0 of `window` ends: at the start of the first
            stretch after its onset where the level stays near the noise floor for the quiet time
            (plus the fade), or at the window's end. */
        struct End
        {
            int length = 0;
            bool cutAtLimit = false;   // still sounding at the window's end
        };

        End findEnd (const juce::AudioBuffer<float>& window, int onset, double sampleRate, const TakeNoiseFloor&, const SliceRules&);

        /** Fades the last `fadeOut` seconds of the first `length` samples to silence. */
        void fadeOut (juce::AudioBuffer<float>& take, int length, double sampleRate, const SliceRules&);

        float peak (const juce::AudioBuffer<float>&, int start, int length);

        /** RMS over all channels of a stretch. */
        float rms (const juce::AudioBuffer<float>&, int start, int length);

        /** Cents from the note's equal-tempered pitch (A4 = 440 Hz). */
        double centsFrom (double frequency, int midiNote);
    }
}
