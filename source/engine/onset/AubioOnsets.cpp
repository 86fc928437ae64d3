// aubio's onset detector, put together from aubio's own parts as aubio_onset_do does, except
// that the spectrum's phase, which this detection function never reads, is not computed: that
// is most of aubio's cost.

#include "engine/onset/AubioOnsets.h"
#include "engine/AubioObjects.h"
#include "engine/EngineMath.h"

#include <algorithm>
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
        aubio::Vector window, frame, weighted, complexSpectrum, description, picked, input; // frame: the last windowSize samples; input: one hop
        aubio::ComplexVector spectrum;
        aubio::Fft fft;
        aubio::SpectralDescription highFrequencyContent;
        aubio::PeakPicker peakPicker;

        Objects (uint_t windowSizeToUse, uint_t hopSizeToUse, double sampleRate)
            : windowSize (windowSizeToUse), hop (hopSizeToUse)
        {
            window = aubio::make<aubio::Vector> ([this] { char type[] = "hanningz"; return new_aubio_window (type, windowSize); });

            for (auto* vector : { &frame, &weighted, &complexSpectrum })
                *vector = aubio::make<aubio::Vector> ([this] { return new_fvec (windowSize); });

            description = aubio::make<aubio::Vector> ([] { return new_fvec (1); });
            picked = aubio::make<aubio::Vector> ([] { return new_fvec (1); });
            input = aubio::make<aubio::Vector> ([this] { return new_fvec (hop); });
            spectrum = aubio::make<aubio::ComplexVector> ([this] { return new_cvec (windowSize); });
            fft = aubio::make<aubio::Fft> ([this] { return new_aubio_fft (windowSize); });
            highFrequencyContent = aubio::make<aubio::SpectralDescription> ([this] { return new_aubio_specdesc ("hfc", windowSize); });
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

        juce::int64 processHop() noexcept
        {
            flush (flushesPending); // what the samples before this hop have not done
            // The newest windowSize samples, weighted; the magnitude spectrum; its detection value.
            std::copy (frame->data + hop, frame->data + windowSize, frame->data);
            std::copy (input->data, input->data + hop, frame->data + (windowSize - hop));
            std::copy (frame->data, frame->data + windowSize, weighted->data);
            fvec_weight (weighted.get(), window.get());
            aubio_fft_do_complex (fft.get(), weighted.get(), complexSpectrum.get());
            aubio_fft_get_norm (complexSpectrum.get(), spectrum.get());
            cvec_logmag (spectrum.get(), compression);
            aubio_specdesc_do (highFrequencyContent.get(), spectrum.get(), description.get());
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
