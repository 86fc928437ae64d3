// Trimming a finished capture to the sound itself and measuring it.

#include "engine/CaptureTrimmer.h"
#include "engine/CaptureSlotPool.h"

namespace corvel
{
    namespace
    {
        float largestMagnitude (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
        {
            float peak = 0.0f;

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (c, start), numSamples);
                peak = juce::jmax (peak, -range.getStart(), range.getEnd());
            }

            return peak;
        }

        // The largest level over the first n samples and where it is first reached. One plain
        // pass, so that any input, even one holding NaN, gives an index with that level.
        int measurePeak (const juce::AudioBuffer<float>& buffer, int n, float& largest)
        {
            largest = 0.0f;
            auto index = 0;
            const auto* const* data = buffer.getArrayOfReadPointers();

            for (int j = 0; j < n; ++j)
            {
                const auto level = frameLevel (data, buffer.getNumChannels(), j);

                if (level > largest)
                {
                    largest = level;
                    index = j;
                }
            }

            return index;
        }

        // Sum of squares in double precision. Each square of a float is exact in a double; four
        // partial sums per channel keep the adds independent.
        double sumOfSquares (const juce::AudioBuffer<float>& buffer)
        {
            double sum = 0.0;

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const auto* data = buffer.getReadPointer (c);
                const auto n = buffer.getNumSamples();
                double partial[4] = { 0.0, 0.0, 0.0, 0.0 };
                int i = 0;

                for (; i + 4 <= n; i += 4)
                    for (int lane = 0; lane < 4; ++lane)
                    {
                        const auto v = static_cast<double> (data[i + lane]);
                        partial[lane] += v * v;
                    }

                for (; i < n; ++i)
                {
                    const auto v = static_cast<double> (data[i]);
                    partial[0] += v * v;
                }

                sum += (partial[0] + partial[1]) + (partial[2] + partial[3]);
            }

            return sum;
        }
    }

    TrimmedCapture trimCapture (const juce::AudioBuffer<float>& capture, int length, int searchStart,
                                double sampleRate, float captured, int firstAtPeak)
    {
        TrimmedCapture result;
        const auto channels = capture.getNumChannels();
        const auto n = juce::jlimit (0, capture.getNumSamples(), length);

        if (channels == 0 || n == 0)
            return result;

        const auto* const* data = capture.getArrayOfReadPointers();

        if (firstAtPeak < 0 || firstAtPeak >= n || frameLevel (data, channels, firstAtPeak) != captured)
        {
            jassert (firstAtPeak < 0); // a tracked peak that does not describe the capture
            firstAtPeak = measurePeak (capture, n, captured);
        }

        if (captured <= TrimRules::silentPeak)
            return result;

        // Onset: the first sample that reaches 1.8 % of the capture's own peak.
        const auto onsetThreshold = TrimRules::onsetThreshold (captured);
        auto onset = -1;

        for (int j = juce::jlimit (0, n - 1, searchStart); j < n; ++j)
        {
            if (frameLevel (data, channels, j) >= onsetThreshold)
            {
                onset = j;
                break;
            }
        }

        if (onset < 0)
            return result;

        // End of the sound: the last sample that still reaches 0.6 % of the peak.
        const auto endThreshold = TrimRules::endThreshold (captured);
        auto end = onset;

        for (int j = n - 1; j > onset; --j)
        {
            if (frameLevel (data, channels, j) >= endThreshold)
            {
                end = j;
                break;
            }
        }

        const auto rules = TrimRules::forRate (sampleRate);
        const auto first = juce::jmax (0, onset - rules.keptBeforeOnset);
        const auto last = juce::jmin (end + rules.keptAfterEnd, n - 1);
        const auto len = last - first + 1;

        auto& audio = result.audio;
        audio.setSize (channels, len);
        result.firstSample = first;

        for (int c = 0; c < channels; ++c)
            audio.copyFrom (c, 0, capture, c, first, len);

        const auto k = rules.fadeLength (len);

        for (int c = 0; c < channels; ++c)
        {
            auto* out = audio.getWritePointer (c);

            for (int i = len - k; i < len; ++i)
                out[i] *= TrimRules::fadeGain (i, len, k);
        }

        // The loudest sample lies between onset and end, so it was kept; when the fade left it
        // alone it is still the peak, otherwise the result is measured again.
        const auto peakUnfaded = firstAtPeak >= first && firstAtPeak - first < len - k;
        result.peak = peakUnfaded ? captured : largestMagnitude (audio, 0, len);
        result.rms = static_cast<float> (std::sqrt (sumOfSquares (audio) / static_cast<double> (channels * len)));
        return result;
    }

    TrimmedCapture trimSlot (const CaptureSlot& slot)
    {
        return trimCapture (slot.audio, slot.length, slot.onsetSearchStart, slot.sampleRate, slot.peak, slot.peakIndex);
    }
}
