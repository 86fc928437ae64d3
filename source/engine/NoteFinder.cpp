// Finding the played note with aubio's pitch detection.

#include "engine/NoteFinder.h"
#include "engine/AubioObjects.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <map>

namespace corvel
{
    namespace NoteFinder
    {
        namespace
        {
            constexpr smpl_t leastConfidence = 0.85f;
            constexpr smpl_t silenceDb = -50.0f;
            constexpr double skippedAttack = 0.04;   // the attack's noise says nothing of the pitch
            constexpr double analysedLength = 1.5;
            constexpr float agreementCents = 50.0f;
            constexpr float mostGlideCents = 50.0f;  // between the first and the last quarter of the confident estimates
            constexpr double leastPeriods = 16.0;    // of the pitch, over what sounds
        }

        int nearestNote (float frequency)
        {
            return roundTiesToEven (69.0 + 12.0 * std::log2 (static_cast<double> (frequency) / 440.0));
        }

        float findPitch (const juce::AudioBuffer<float>& take, double sampleRate)
        {
            const auto channels = take.getNumChannels();

            if (channels == 0 || sampleRate <= 0.0)
                return 0.0f;

            // About 43 ms windows (2048 samples at 48 kHz), four hops per window.
            uint_t window = 256;

            while (static_cast<double> (window) < 0.043 * sampleRate)
                window <<= 1;

            const auto hop = window / 4;
            const auto from = static_cast<int> (skippedAttack * sampleRate);
            const auto to = juce::jmin (take.getNumSamples(), from + static_cast<int> (analysedLength * sampleRate));

            if (to - from < static_cast<int> (window))
                return 0.0f;

            aubio::Pitch pitch;
            aubio::Vector input, output;

            try
            {
                pitch = aubio::make<aubio::Pitch> ([&] { return new_aubio_pitch ("yinfast", window, hop, static_cast<uint_t> (roundTiesToEven (sampleRate))); });
                input = aubio::make<aubio::Vector> ([hop] { return new_fvec (hop); });
                output = aubio::make<aubio::Vector> ([] { return new_fvec (1); });
            }
            catch (const std::bad_alloc&)
            {
                return 0.0f; // no pitch rather than no take
            }

            aubio_pitch_set_unit (pitch.get(), "Hz");
            aubio_pitch_set_silence (pitch.get(), silenceDb);

            std::vector<float> confident;
            int sounding = 0; // hops over aubio's silence level

            for (int start = from; start + static_cast<int> (hop) <= to; start += static_cast<int> (hop))
            {
                for (uint_t i = 0; i < hop; ++i)
                {
                    float sum = 0.0f;

                    for (int c = 0; c < channels; ++c)
                        sum += take.getSample (c, start + static_cast<int> (i));

                    input->data[i] = sum / static_cast<float> (channels);
                }

                aubio_pitch_do (pitch.get(), input.get(), output.get());

                // The first hops only fill aubio's window.
                if (start - from < static_cast<int> (window))
                    continue;

                if (aubio_silence_detection (input.get(), silenceDb) == 0)
                    ++sounding;

                if (output->data[0] > 0.0f && aubio_pitch_get_confidence (pitch.get()) >= leastConfidence)
                    confident.push_back (output->data[0]);
            }

            // Confident over much of what sounds (a marimba's note is short, but pitched all along).
            if (confident.size() < 5 || static_cast<int> (confident.size()) * 5 < sounding * 2)
                return 0.0f;

            // A drum's pitch falls as it decays; a note's holds.
            const auto quarter = confident.size() / 4;
            const auto medianOf = [] (std::vector<float> values)
            {
                std::nth_element (values.begin(), values.begin() + static_cast<long> (values.size() / 2), values.end());
                return values[values.size() / 2];
            };
            const auto early = medianOf ({ confident.begin(), confident.begin() + static_cast<long> (quarter) });
            const auto late = medianOf ({ confident.end() - static_cast<long> (quarter), confident.end() });

            // (A whole octave between them is the estimate jumping between partials, not a glide.)
            const auto glide = 1200.0f * std::log2 (late / early);

            if (std::abs (glide - 1200.0f * std::round (glide / 1200.0f)) > mostGlideCents)
                return 0.0f;

            std::nth_element (confident.begin(), confident.begin() + static_cast<long> (confident.size() / 2), confident.end());
            const auto median = confident[confident.size() / 2];
            const auto agreeing = std::count_if (confident.begin(), confident.end(), [median] (float f)
            {
                return std::abs (1200.0f * std::log2 (f / median)) <= agreementCents;
            });

            // A kick's thump is a few periods of a low tone: too few to be a note.
            const auto periods = static_cast<double> (median) * sounding * hop / sampleRate;

            return agreeing * 10 >= static_cast<long> (confident.size()) * 7 && periods >= leastPeriods ? median : 0.0f;
        }

        int playedNote (const std::vector<float>& takePitches)
        {
            std::map<int, int> votes;
            int pitched = 0;

            for (auto frequency : takePitches)
            {
                if (frequency > 0.0f)
                {
                    ++votes[nearestNote (frequency)];
                    ++pitched;
                }
            }

            if (pitched * 2 < static_cast<int> (takePitches.size()) || votes.empty())
                return -1;

            const auto best = std::max_element (votes.begin(), votes.end(), [] (const auto& a, const auto& b) { return a.second < b.second; });
            return best->second * 2 > pitched ? best->first : -1;
        }
    }
}
