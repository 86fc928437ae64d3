/*
 * Measures levels in multichannel buffers and uses them to find where a take begins and ends in a
 * recording. A noise floor measured from a stretch where nothing plays sets the thresholds.
 * findOnset finds the first sample clearly over the noise, over what still rings, and over 1 % of
 * the peak ahead. whereItLeftTheFloor walks back from that onset to where a slow attack really
 * began, and findEnd walks forward frame by frame until the level has stayed near the floor for
 * the quiet time. fadeOut then tapers the cut end, and centsFrom turns a measured frequency into
 * cents from the note.
 */
#include "TakeSlicer.h"

#include "engine/ChannelLevel.h"

#include <cmath>

namespace corvel::TakeSlicer
{
    namespace
    {
        constexpr float onsetFractionOfPeak = 0.01f;   // -40 dB
        constexpr float onsetOverNoise = 4.0f;         // +12 dB over the loudest noise sample
        constexpr float onsetOverRinging = 2.0f;       // a new attack stands out of what still rings...
        constexpr double ringingWindow = 0.02;         // ...over its last 20 ms
        constexpr double floorFrame = 0.0005;          // steps of the search for where a sound left the floor
        constexpr float overNoisePeak = 1.41f;         // +3 dB: over the loudest noise sample, it is the sound
        constexpr float digitalFloor = 1.0e-5f;        // -100 dB of its peak: where digital silence ends

        // Loudest absolute sample across all channels at one index, so a sound in any channel
        // counts.
        float absPeakAt (const juce::AudioBuffer<float>& buffer, int index)
        {
            auto most = 0.0f;

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                most = std::max (most, std::abs (buffer.getSample (ch, index)));

            return most;
        }

        int samplesFor (double seconds, double sampleRate)
        {
            // Rounded and at least one sample, so a frame never has zero length: at 48 kHz, 0.0005
            // s gives 24 samples, and even a tiny duration gives 1.
            return std::max (1, static_cast<int> (std::lround (seconds * sampleRate)));
        }
    }

    float peak (const juce::AudioBuffer<float>& buffer, int start, int length)
    {
        auto most = 0.0f;

        // A zero or negative length leaves the result at 0 instead of asking getMagnitude for an
        // empty range.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (length > 0)
                most = std::max (most, buffer.getMagnitude (ch, start, length));

        return most;
    }

    float rms (const juce::AudioBuffer<float>& buffer, int start, int length)
    {
        return static_cast<float> (std::sqrt (meanSquare (buffer, start, length)));
    }

    TakeNoiseFloor measureNoiseFloor (const juce::AudioBuffer<float>& silence, double sampleRate, const SliceRules& rules)
    {
        TakeNoiseFloor floor;
        // Starts at the rules' lowest floor, about 1.6e-5 as a gain with the default -96 dB. A
        // digitally silent stretch therefore still gives a nonzero floor for the thresholds built
        // on it.
        floor.frameRms = juce::Decibels::decibelsToGain (rules.lowestFloorDb);
        const auto frame = samplesFor (rules.frameLength, sampleRate);

        // Only whole frames are measured; a stretch shorter than one frame leaves frameRms at the
        // lowest floor.
        for (int start = 0; start + frame <= silence.getNumSamples(); start += frame)
            floor.frameRms = std::max (floor.frameRms, rms (silence, start, frame));

        floor.peak = peak (silence, 0, silence.getNumSamples());
        return floor;
    }

    std::optional<int> findOnset (const juce::AudioBuffer<float>& window, int from, double sampleRate, const TakeNoiseFloor& noise)
    {
        const auto length = window.getNumSamples();

        if (from >= length)
            return std::nullopt;

        // Ringing is measured over up to 20 ms before `from`, clipped at the window's start; at
        // `from` = 0 the stretch is empty and its peak is 0.
        const auto ringingStart = std::max (0, from - samplesFor (ringingWindow, sampleRate));
        const auto ringing = peak (window, ringingStart, from - ringingStart);
        const auto loudest = peak (window, from, length - from);
        // The strictest of the four terms wins. With 0.5 loudest ahead, a noise peak of 0.002 and
        // ringing of 0.01, the terms are 0.005, 0.008 and 0.02, so the threshold is 0.02.
        const auto threshold = std::max ({ loudest * onsetFractionOfPeak, noise.peak * onsetOverNoise,
                                           ringing * onsetOverRinging, noise.frameRms * onsetOverNoise });

        // Failing here means nothing ahead reaches the strictest term. A remainder of exact zeros
        // is refused by the <= 0 test.
        if (loudest < threshold || loudest <= 0.0f)
            return std::nullopt;

        for (int i = from; i < length; ++i)
            if (absPeakAt (window, i) >= threshold)
                return i;

        return std::nullopt;
    }

    int whereItLeftTheFloor (const juce::AudioBuffer<float>& window, int onset, int earliest, double sampleRate, const TakeNoiseFloor& noise)
    {
        const auto frame = samplesFor (floorFrame, sampleRate);
        // The floor is the noise peak plus 3 dB. Where the recording is digitally silent, it is
        // -100 dB of the loudest sample from the onset on, so a fade-in from exact zeros still has
        // a level to cross.
        const auto floor = std::max (noise.peak * overNoisePeak, peak (window, onset, window.getNumSamples() - onset) * digitalFloor);
        earliest = std::max (0, earliest);
        auto start = onset;

        // Steps back whole frames while each frame still stands over the floor, stopping before it
        // would pass `earliest`.
        while (start - frame >= earliest && peak (window, start - frame, frame) > floor)
            start -= frame;

        // No quiet frame before it within reach (what came before still rings): the onset stands.
        if (start - frame < earliest)
            return onset;

        // The frame before `start` is at the floor: the sound begins at the first sample over it.
        for (auto i = start; i < onset; ++i)
            if (absPeakAt (window, i) > floor)
                return i;

        return onset;
    }

    End findEnd (const juce::AudioBuffer<float>& window, int onset, double sampleRate, const TakeNoiseFloor& noise, const SliceRules& rules)
    {
        const auto frame = samplesFor (rules.frameLength, sampleRate);
        // Number of frames needed, rounded up. The tiny subtraction keeps an exact ratio such as
        // 0.3 / 0.005 = 60 from becoming 61 through floating-point error.
        const auto quietFrames = static_cast<int> (std::ceil (rules.quietTime / rules.frameLength - 1.0e-9));
        const auto fade = samplesFor (rules.fadeOut, sampleRate);
        // nearFloorDb is a gain over the measured floor: with the default 6 dB, a frame RMS up to
        // about twice the floor's counts as quiet.
        const auto nearFloor = noise.frameRms * juce::Decibels::decibelsToGain (rules.nearFloorDb);
        const auto length = window.getNumSamples();

        auto quietSince = -1;
        auto quietCount = 0;

        for (int start = std::max (0, onset); start + frame <= length; start += frame)
        {
            if (rms (window, start, frame) <= nearFloor)
            {
                // quietSince marks the first frame of the current quiet run. A loud frame resets
                // the count, so the run must be unbroken.
                if (quietCount++ == 0)
                    quietSince = start;

                if (quietCount >= quietFrames)
                    return { std::min (length, quietSince + fade), false };
            }
            else
            {
                quietCount = 0;
            }
        }

        // No quiet run was long enough, so the take keeps the whole window and is marked as cut at
        // the limit.
        return { length, true };
    }

    void fadeOut (juce::AudioBuffer<float>& take, int length, double sampleRate, const SliceRules& rules)
    {
        // A take shorter than the fade is faded over its whole length.
        const auto fade = std::min (length, samplesFor (rules.fadeOut, sampleRate));

        // Raised cosine from 1 down to the last sample's 0.
        for (int ch = 0; ch < take.getNumChannels(); ++ch)
        {
            auto* data = take.getWritePointer (ch, length - fade);

            for (int i = 0; i < fade; ++i)
            {
                // x runs from 1/fade up to 1, so the gain falls from just under 1 to exactly 0 at
                // the take's last sample; with fade = 480, the first factor is about 0.99999.
                const auto x = static_cast<double> (i + 1) / fade;
                data[i] *= static_cast<float> (0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * x)));
            }
        }
    }

    double centsFrom (double frequency, int midiNote)
    {
        // Equal-tempered pitch of the MIDI note: note 60 gives about 261.63 Hz.
        const auto notePitch = 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
        // Positive means sharp: 445 Hz against note 69 (440 Hz) gives about +19.56 cents.
        return 1200.0 * std::log2 (frequency / notePitch);
    }
}
