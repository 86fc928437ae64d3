// The rate lowering under the band reporter: what passes, what must not fold back, and where.

#include "engine/onset/Decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace corvel;

namespace
{
    constexpr double passEdge = 5000.0;

    std::vector<float> sine (double frequency, double rate, int length)
    {
        std::vector<float> samples (static_cast<size_t> (length));

        for (int n = 0; n < length; ++n)
            samples[static_cast<size_t> (n)] = static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * n / rate));

        return samples;
    }

    std::vector<float> lower (Decimator& decimator, const std::vector<float>& in, int chunk)
    {
        // One slot more than in.size() / factor gives room to spare; the vector is then cut down
        // to the count that process() reported writing.
        std::vector<float> out (in.size() / static_cast<size_t> (decimator.factor()) + 1);
        int written = 0;

        // Each chunk holds at most `chunk` samples, and the last one takes the remainder: 1000
        // samples in chunks of 48 end with a chunk of 40. Each call writes just after the output
        // of earlier calls.
        for (int done = 0; done < static_cast<int> (in.size()); done += chunk)
            written += decimator.process (in.data() + done, juce::jmin (chunk, static_cast<int> (in.size()) - done), out.data() + written);

        out.resize (static_cast<size_t> (written));
        return out;
    }

    // Skips the first `settled` outputs so that the filters' start-up transient does not count
    // toward the peak.
    double peakAfter (const std::vector<float>& samples, size_t settled)
    {
        float peak = 0.0f;

        for (auto i = settled; i < samples.size(); ++i)
            peak = juce::jmax (peak, std::abs (samples[i]));

        return static_cast<double> (peak);
    }
}

TEST (Decimator, PassesTheLowBandOnTimeAndKeepsWhatWouldFoldIntoItOut)
{
    struct Case
    {
        double rate;
        int factor;
    };

    for (const auto& c : { Case { 48000.0, 4 }, Case { 44100.0, 2 }, Case { 96000.0, 8 }, Case { 22050.0, 1 } })
    {
        SCOPED_TRACE (c.rate);
        ASSERT_EQ (Decimator::factorFor (c.rate, passEdge), c.factor);

        Decimator decimator;
        decimator.prepare (c.rate, c.factor, passEdge);
        const auto length = static_cast<int> (c.rate); // a second
        // Converts twice the delay from input samples to output samples and adds 8. With factor 4
        // and a delay of 100, the check would start at output 58.
        const auto settled = static_cast<size_t> (2 * decimator.delay() / c.factor + 8); // past the filters' whole length
        const auto lowRate = c.rate / c.factor;

        // The pass band at unit gain, delayed by delay() input samples: output m stands for
        // input sample m * factor + factor - 1 less the delay.
        for (const auto frequency : { 200.0, 1000.0, passEdge - 100.0 })
        {
            // Skips tones at or above the output Nyquist. At 22050 Hz with factor 1 that limit is
            // 11025 Hz, so all three tones are kept.
            if (frequency >= lowRate / 2)
                continue;

            decimator.reset();
            const auto out = lower (decimator, sine (frequency, c.rate, length), 4096);
            ASSERT_EQ (out.size(), static_cast<size_t> (length / c.factor));
            double error = 0.0;

            for (auto m = settled; m < out.size(); ++m)
            {
                // Gives the input time that output m stands for. With factor 4, output 10 maps to
                // input sample 43 minus the delay.
                const auto at = static_cast<double> (static_cast<int> (m) * c.factor + c.factor - 1 - decimator.delay());
                error = juce::jmax (error, std::abs (out[m] - std::sin (juce::MathConstants<double>::twoPi * frequency * at / c.rate)));
            }

            EXPECT_LT (error, 2.0e-3) << frequency << " Hz";
        }

        // Frequencies that would land in the pass band after lowering stay 70 dB down.
        if (c.factor > 1)
        {
            // Lists tones that would alias into the pass band after lowering. At 48 kHz with
            // factor 4 they are 7100 Hz, 14000 Hz and 23500 Hz, and 7100 Hz would fold to 4900 Hz.
            for (const auto frequency : { lowRate - passEdge + 100.0, lowRate + 2000.0, c.rate / 2 - 500.0 })
            {
                // At 44.1 kHz the second tone is 24050 Hz, which is above the input Nyquist, so it
                // is skipped.
                if (frequency >= c.rate / 2)
                    continue;

                decimator.reset();
                const auto out = lower (decimator, sine (frequency, c.rate, length), 4096);
                // The added 1e-12 keeps log10 finite when the output is all zeros. A level of -69
                // dB means a peak below about 0.00035.
                EXPECT_LT (20.0 * std::log10 (peakAfter (out, settled) + 1.0e-12), -69.0) << frequency << " Hz";
            }
        }

        // However the stream is cut, and after a reset, the same samples come out.
        const auto noise = [&]
        {
            // A fixed seed makes the noise identical on every run, and its length is a tenth of a
            // second.
            juce::Random random (3);
            std::vector<float> samples (static_cast<size_t> (length / 10));

            for (auto& s : samples)
                s = 2.0f * random.nextFloat() - 1.0f;

            return samples;
        }();

        decimator.reset();
        const auto whole = lower (decimator, noise, static_cast<int> (noise.size()));

        // Chunks of 1 and 7 end at points that do not line up with the factor. The output can only
        // match `whole` if filter and phase state carry over between calls and reset() clears
        // them.
        for (const auto chunk : { 1, 7, 48, 1000 })
        {
            decimator.reset();
            EXPECT_EQ (lower (decimator, noise, chunk), whole) << "chunks of " << chunk;
        }
    }
}
