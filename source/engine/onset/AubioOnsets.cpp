// aubio's onset detector, put together from aubio's own parts as aubio_onset_do does, except
// that the spectrum's phase, which this detection function never reads, is not computed (most
// of aubio's cost), and that the transform is FFTW's plan of the same kind on aligned arrays,
// whose magnitudes, log compression and high-frequency content are one pass over the bins with
// aubio's own arithmetic in aubio's order: the same detection values, bit for bit.

#include "engine/onset/AubioOnsets.h"
#include "engine/AubioObjects.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace corvel
{
    static_assert (std::is_same_v<smpl_t, float>, "aubio built with single-precision samples");

    struct AubioOnsets::Objects
    {
        static constexpr smpl_t threshold = 0.058f;   // aubio's defaults for this method
        static constexpr smpl_t compression = 1.0f;
        static constexpr smpl_t silenceDb = -70.0f;
        static constexpr double delayInHops = 4.3;

        uint_t windowSize = 512, hop = 256;
        juce::int64 framesDone = 0, lastOnset = 0, minimumDistance = 0, delay = 0;
        aubio::Vector window, frame, description, picked, input; // frame: the last windowSize samples; input: one hop
        aubio::RealTransform transform;                          // aubio's own plan for it, on the weighted frame
        aubio::PeakPicker peakPicker;

        Objects (uint_t windowSizeToUse, uint_t hopSizeToUse, double sampleRate)
            : windowSize (windowSizeToUse), hop (hopSizeToUse), transform (static_cast<int> (windowSizeToUse))
        {
            window = aubio::make<aubio::Vector> ([this] { char type[] = "hanningz"; return new_aubio_window (type, windowSize); });
            frame = aubio::make<aubio::Vector> ([this] { return new_fvec (windowSize); });
            description = aubio::make<aubio::Vector> ([] { return new_fvec (1); });
            picked = aubio::make<aubio::Vector> ([] { return new_fvec (1); });
            input = aubio::make<aubio::Vector> ([this] { return new_fvec (hop); });

            peakPicker = aubio::make<aubio::PeakPicker> ([] { return new_aubio_peakpicker(); });

            aubio_peakpicker_set_threshold (peakPicker.get(), threshold);
            minimumDistance = roundTiesToEven (0.02 * sampleRate);
            delay = static_cast<juce::int64> (delayInHops * hop);
        }

        // The peak picker remembers the last few detection values (its window is 7 long);
        // silence flushes them without allocating, which a reset on the audio thread needs.
        static constexpr int flushesAfterReset = 16;
        int flushesPending = 0;

        void reset()
        {
            fvec_zeros (frame.get());
            framesDone = 0;
            lastOnset = 0;
            flushesPending = flushesAfterReset;
        }

        void flush (int count) noexcept
        {
            for (; count > 0 && flushesPending > 0; --count, --flushesPending)
            {
                description->data[0] = 0.0f;
                aubio_peakpicker_do (peakPicker.get(), description.get(), picked.get());
            }
        }

        void settle (int numSamples) noexcept
        {
            if (flushesPending > 0)
                flush (static_cast<int> ((static_cast<juce::int64> (flushesAfterReset) * numSamples + hop - 1) / hop));
        }

        /** The sum over the bins of (bin number + 1) * log (1 + compression * magnitude), as
            aubio's magnitude, log magnitude and "hfc" passes compute it (the first and the last
            bin are real). */
        smpl_t highFrequencyContent() const noexcept
        {
            const auto last = windowSize / 2;
            smpl_t sum = 0.0f;

            for (uint_t j = 0; j <= last; ++j)
            {
                const auto re = transform.bins[j][0], im = transform.bins[j][1];
                const auto magnitude = (j == 0 || j == last) ? std::fabs (re) : std::sqrt (re * re + im * im);
                sum += static_cast<smpl_t> (j + 1) * std::log (compression * magnitude + 1.0f);
            }

            return sum;
        }

        juce::int64 processHop() noexcept
        {
            flush (flushesPending); // what the samples before this hop have not done
            // The newest windowSize samples, weighted; the magnitude spectrum; its detection value.
            std::copy (frame->data + hop, frame->data + windowSize, frame->data);
            std::copy (input->data, input->data + hop, frame->data + (windowSize - hop));

            for (uint_t i = 0; i < windowSize; ++i)
                transform.input[i] = frame->data[i] * window->data[i];

            transform.run();
            description->data[0] = highFrequencyContent();
            aubio_peakpicker_do (peakPicker.get(), description.get(), picked.get());

            const auto position = picked->data[0];
            const auto before = framesDone;
            framesDone += hop;

            if (position <= 0.0f || aubio_silence_detection (input.get(), silenceDb) == 1)
                return -1;

            const auto onset = before + static_cast<juce::int64> (std::lround (position * static_cast<smpl_t> (hop)));

            if (lastOnset + minimumDistance >= onset)
                return -1;

            lastOnset = onset;
            return onset - delay;
        }
    };

    AubioOnsets::AubioOnsets() = default;
    AubioOnsets::~AubioOnsets() = default;

    void AubioOnsets::prepare (int hopSize, double sampleRate)
    {
        objects = std::make_unique<Objects> (static_cast<uint_t> (2 * hopSize), static_cast<uint_t> (hopSize), sampleRate);
    }

    void AubioOnsets::reset() noexcept
    {
        if (objects != nullptr)
            objects->reset();
    }

    void AubioOnsets::settle (int numSamples) noexcept
    {
        if (objects != nullptr)
            objects->settle (numSamples);
    }

    float* AubioOnsets::hopInput() noexcept
    {
        return objects->input->data;
    }

    juce::int64 AubioOnsets::processHop() noexcept
    {
        return objects->processHop();
    }
}
