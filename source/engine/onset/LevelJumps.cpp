/*
 * Finds level jumps frame by frame. add() collects the peak of the levels until a frame is full.
 * endFrame() then compares that peak with the loudest of the previous framesRemembered frame peaks
 * and pushes it into the ring.
 */
#include "engine/onset/LevelJumps.h"
#include "engine/EngineMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace corvel
{
    namespace
    {
        constexpr float levelJump = 1.6f; // +4 dB over the loudest of the last 20 ms
        constexpr int framesRemembered = 20;
    }

    void LevelJumps::prepare (double sampleRate)
    {
        frameLength = atLeastOneSample (0.001, sampleRate);
        framePeaks.assign (framesRemembered, 0.0f);
        reset();
    }

    void LevelJumps::reset() noexcept
    {
        std::fill (framePeaks.begin(), framePeaks.end(), 0.0f);
        fill = position = 0;
        peak = 0.0f;
        lastJump = -1;
    }

    juce::int64 LevelJumps::add (const float* levels, int numSamples, juce::int64 end) noexcept
    {
        peak = juce::jmax (peak, juce::FloatVectorOperations::findMaximum (levels, numSamples));
        fill += numSamples;
        // Callers must stay within samplesToFrameEnd(): fill has to land exactly on frameLength
        // for the frame to end.
        return fill == frameLength ? endFrame (end) : -1;
    }

    juce::int64 LevelJumps::endFrame (juce::int64 end) noexcept
    {
        const auto background = *std::max_element (framePeaks.begin(), framePeaks.end());
        juce::int64 jump = -1;

        // A jump needs the start level, 1.6 times the background (a background of 0.1 needs a peak
        // of at least 0.16), and more than framesRemembered frames since the end of the last
        // jump's frame.
        if (peak >= levels::start && peak >= levelJump * background
            && (lastJump < 0 || end - lastJump > static_cast<juce::int64> (framePeaks.size()) * frameLength))
        {
            lastJump = end;
            // Reported at the frame's start, one frame before its end.
            jump = end - frameLength;
        }

        // The peak is stored even after a jump, so a rise over several frames raises the
        // background it is compared with.
        framePeaks[static_cast<size_t> (position)] = peak;
        position = (position + 1) % static_cast<int> (framePeaks.size());
        fill = 0;
        peak = 0.0f;
        return jump;
    }
}
