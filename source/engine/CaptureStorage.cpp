// Trimming a finished capture to the sound itself, measuring it and adding it to the store.

#include "engine/PluginProcessor.h"

#include <cmath>

namespace
{
    constexpr float silentCapturePeak = 1.0e-6f;
    constexpr float leastStoredPeak = 0.006f;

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

    float sampleLevel (const float* const* channels, int numChannels, int index)
    {
        float level = 0.0f;

        for (int c = 0; c < numChannels; ++c)
            level = juce::jmax (level, std::abs (channels[c][index]));

        return level;
    }

    // The largest level over the first n samples and where it is first reached. Written as one
    // plain pass so that any input, even one holding NaN, gives an index with that level.
    int measurePeak (const juce::AudioBuffer<float>& buffer, int n, float& largest)
    {
        largest = 0.0f;
        auto index = 0;
        const auto* const* data = buffer.getArrayOfReadPointers();

        for (int j = 0; j < n; ++j)
        {
            const auto level = sampleLevel (data, buffer.getNumChannels(), j);

            if (level > largest)
            {
                largest = level;
                index = j;
            }
        }

        return index;
    }

    // Sum of squares in double precision. Each square of a float is exact in a double; four
    // partial sums per channel keep the adds independent, which matters for 5 s captures that are
    // measured on the audio thread.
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

juce::AudioBuffer<float> VanekoautosamplerAudioProcessor::trimCapture (const juce::AudioBuffer<float>& capture, int length,
                                                                       int searchStart, float& peak, float& rms) const
{
    return trimCapture (capture, length, searchStart, 0.0f, -1, peak, rms);
}

juce::AudioBuffer<float> VanekoautosamplerAudioProcessor::trimCapture (const juce::AudioBuffer<float>& capture, int length,
                                                                       int searchStart, float captured, int firstAtPeak,
                                                                       float& peak, float& rms) const
{
    // `captured` is the largest level over the first `length` samples, first reached at
    // `firstAtPeak`; the detector tracks both while it records, which saves a pass over 5 s.
    // An index of -1 means unknown: they are measured here.
    peak = 0.0f;
    rms = 0.0f;

    const auto channels = capture.getNumChannels();
    const auto n = juce::jlimit (0, capture.getNumSamples(), length);

    if (channels == 0 || n == 0)
        return {};

    const auto* const* data = capture.getArrayOfReadPointers();

    if (firstAtPeak < 0 || firstAtPeak >= n || sampleLevel (data, channels, firstAtPeak) != captured)
    {
        jassert (firstAtPeak < 0); // a tracked peak that does not describe the capture
        firstAtPeak = measurePeak (capture, n, captured);
    }

    if (captured <= silentCapturePeak)
        return {};

    // Onset: the first sample that reaches 1.8 % of the capture's own peak.
    const auto onsetThreshold = juce::jmax (0.018f * captured, 0.0018f);
    auto onset = -1;

    for (int j = juce::jlimit (0, n - 1, searchStart); j < n; ++j)
    {
        if (sampleLevel (data, channels, j) >= onsetThreshold)
        {
            onset = j;
            break;
        }
    }

    if (onset < 0)
        return {};

    // End of the sound: the last sample that still reaches 0.6 % of the peak.
    const auto endThreshold = juce::jmax (0.006f * captured, 0.001f);
    auto end = onset;

    for (int j = n - 1; j > onset; --j)
    {
        if (sampleLevel (data, channels, j) >= endThreshold)
        {
            end = j;
            break;
        }
    }

    const auto rate = currentSampleRate;
    const auto first = juce::jmax (0, onset - roundToSampleCount (0.004 * rate));
    const auto last = juce::jmin (end + roundToSampleCount (0.08 * rate), n - 1);
    const auto len = last - first + 1;

    juce::AudioBuffer<float> result (channels, len);

    for (int c = 0; c < channels; ++c)
        result.copyFrom (c, 0, capture, c, first, len);

    // Linear fade-out: gain 1 at the first faded sample, exactly 0 at the last one.
    const auto fadeSamples = roundToSampleCount (0.002 * rate);
    const auto k = fadeSamples > 0 ? juce::jmin (len, fadeSamples) : 1;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = result.getWritePointer (c);

        for (int i = len - k; i < len; ++i)
            out[i] *= k >= 2 ? static_cast<float> (len - 1 - i) / static_cast<float> (k - 1) : 0.0f;
    }

    // The loudest sample lies between onset and end, so it was kept; when the fade left it alone
    // it is still the peak, otherwise the result is measured again.
    const auto peakUnfaded = firstAtPeak >= first && firstAtPeak - first < len - k;
    peak = peakUnfaded ? captured : largestMagnitude (result, 0, len);
    rms = static_cast<float> (std::sqrt (sumOfSquares (result) / static_cast<double> (channels * len)));
    return result;
}

void VanekoautosamplerAudioProcessor::storeFinishedCapture (const juce::AudioBuffer<float>& capture, int length,
                                                            int searchStart, float knownPeak, int knownPeakIndex)
{
    float peak = 0.0f, rms = 0.0f;
    auto trimmed = trimCapture (capture, length, searchStart, knownPeak, knownPeakIndex, peak, rms);

    if (trimmed.getNumSamples() == 0 || peak < leastStoredPeak)
        return;

    const std::lock_guard<std::mutex> lock (samplesMutex);

    // A reset asked for while this capture was open (stop, clear) means the capture belongs to
    // what the user just discarded.
    if (detectorResetRequested.load())
        return;

    if (capturedSamples.size() >= static_cast<size_t> (maxStoredSamples))
    {
        ++rejectedCaptureCount;
        matrixFull.store (true);
        listening.store (false);
        return;
    }

    CapturedSample sample;
    sample.audio = std::move (trimmed);
    sample.peak = peak;
    sample.rms = rms;
    sample.sampleRate = currentSampleRate;
    sample.captureIndex = captureCounter;
    capturedSamples.push_back (std::move (sample));
    ++captureCounter;

    rebuildMatrixLocked();

    const auto full = countFilledCellsLocked() >= activeVelocityColumns.load() * activeRoundRobinRows.load();
    matrixFull.store (full);

    if (full)
        listening.store (false);
}
