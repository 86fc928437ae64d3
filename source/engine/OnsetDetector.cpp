// The Onset mode's hit finder: aubio's onset detector, placed at sample level and gated.

#include "engine/OnsetDetector.h"
#include "engine/AubioLock.h"
#include "engine/EngineMath.h"

#define AUBIO_UNSTABLE 1 // the peak picker, one of the onset detector's parts
#include <aubio/aubio.h>

#include <mutex>

namespace corvel
{
    namespace
    {
        constexpr float startLevel = levels::start;      // the Level mode's threshold: softer hits are ignored
        constexpr float diedAwayLevel = levels::silence; // the Level mode's silence level
        constexpr float silenceOverNoise = 2.0f;   // +6 dB over the noise floor's peaks
        constexpr float hitOverNoise = 2.5f;       // +8 dB over them
        constexpr double noiseFrameSeconds = 0.01;
        constexpr double noiseMemorySeconds = 3.0;
        constexpr float levelJump = 1.6f;          // +4 dB over the loudest of the last 30 ms
        constexpr float departure = 1.5f;          // a level this far over the 10 ms before departs from it
        constexpr float clearLevelRise = 3.0f;     // ... and this far within 10 ms is a clear rise
        constexpr float leastRise = 1.06f;         // +0.5 dB: a new note adds to what still sounds
        constexpr float exactRise = 8.0f;          // ... and this far is one out of silence or noise

        int nextPowerOfTwo (int value)
        {
            int p = 1;

            while (p < value)
                p <<= 1;

            return p;
        }
    }

    /**
        aubio's onset detector ("default": high-frequency content, log-compressed magnitudes,
        its adaptive peak picker, silence gate and minimum distance), put together from aubio's
        own parts as aubio_onset_do does, except that the spectrum's phase, which this detection
        function never reads, is not computed: that is most of aubio's cost.
    */
    struct OnsetDetector::Aubio
    {
        static constexpr smpl_t threshold = 0.058f;   // aubio's defaults for this method
        static constexpr smpl_t compression = 1.0f;
        static constexpr smpl_t silenceDb = -70.0f;
        static constexpr double delayInHops = 4.3;

        uint_t windowSize = 512, hop = 256;
        juce::int64 framesDone = 0, lastOnset = 0, minimumDistance = 0, delay = 0;
        fvec_t* window = nullptr;
        fvec_t* frame = nullptr;        // the last windowSize input samples
        fvec_t* weighted = nullptr;
        fvec_t* complexSpectrum = nullptr;
        cvec_t* spectrum = nullptr;
        fvec_t* description = nullptr;
        fvec_t* picked = nullptr;
        fvec_t* input = nullptr;        // one hop, filled by the caller
        aubio_fft_t* fft = nullptr;
        aubio_specdesc_t* highFrequencyContent = nullptr;
        aubio_peakpicker_t* peakPicker = nullptr;

        Aubio (uint_t windowSizeToUse, uint_t hopSizeToUse, double sampleRate)
            : windowSize (windowSizeToUse), hop (hopSizeToUse)
        {
            const std::lock_guard<std::mutex> lock (aubioCreation());
            char windowType[] = "hanningz";
            window = new_aubio_window (windowType, windowSize);
            frame = new_fvec (windowSize);
            weighted = new_fvec (windowSize);
            complexSpectrum = new_fvec (windowSize);
            spectrum = new_cvec (windowSize);
            description = new_fvec (1);
            picked = new_fvec (1);
            input = new_fvec (hop);
            fft = new_aubio_fft (windowSize);
            highFrequencyContent = new_aubio_specdesc ("hfc", windowSize);
            peakPicker = new_aubio_peakpicker();

            if (window == nullptr || frame == nullptr || weighted == nullptr || complexSpectrum == nullptr || spectrum == nullptr
                || description == nullptr || picked == nullptr || input == nullptr || fft == nullptr
                || highFrequencyContent == nullptr || peakPicker == nullptr)
            {
                release();
                throw std::bad_alloc();
            }

            aubio_peakpicker_set_threshold (peakPicker, threshold);
            minimumDistance = roundTiesToEven (0.02 * sampleRate);
            delay = static_cast<juce::int64> (delayInHops * hop);
        }

        ~Aubio()
        {
            const std::lock_guard<std::mutex> lock (aubioCreation());
            release();
        }

        void release()
        {
            if (peakPicker != nullptr) del_aubio_peakpicker (peakPicker);
            if (highFrequencyContent != nullptr) del_aubio_specdesc (highFrequencyContent);
            if (fft != nullptr) del_aubio_fft (fft);

            for (auto* vector : { window, frame, weighted, complexSpectrum, description, picked, input })
                if (vector != nullptr)
                    del_fvec (vector);

            if (spectrum != nullptr) del_cvec (spectrum);
        }

        void reset()
        {
            fvec_zeros (frame);
            framesDone = 0;
            lastOnset = 0;

            // The peak picker remembers the last few detection values (its window is 7 long);
            // silence flushes them without allocating, which a reset on the audio thread needs.
            description->data[0] = 0.0f;

            for (int i = 0; i < 16; ++i)
                aubio_peakpicker_do (peakPicker, description, picked);
        }

        /** One hop of input: the stream position of an onset found, or -1. */
        juce::int64 processHop() noexcept
        {
            // The newest windowSize samples, weighted; the magnitude spectrum; its detection value.
            std::copy (frame->data + hop, frame->data + windowSize, frame->data);
            std::copy (input->data, input->data + hop, frame->data + (windowSize - hop));
            std::copy (frame->data, frame->data + windowSize, weighted->data);
            fvec_weight (weighted, window);
            aubio_fft_do_complex (fft, weighted, complexSpectrum);
            aubio_fft_get_norm (complexSpectrum, spectrum);
            cvec_logmag (spectrum, compression);
            aubio_specdesc_do (highFrequencyContent, spectrum, description);
            aubio_peakpicker_do (peakPicker, description, picked);

            const auto position = picked->data[0];
            const auto before = framesDone;
            framesDone += hop;

            if (position <= 0.0f || aubio_silence_detection (input, silenceDb) == 1)
                return -1;

            const auto onset = before + static_cast<juce::int64> (std::lround (position * static_cast<smpl_t> (hop)));

            if (lastOnset + minimumDistance >= onset)
                return -1;

            lastOnset = onset;
            return onset - delay;
        }
    };

    OnsetDetector::OnsetDetector() = default;
    OnsetDetector::~OnsetDetector() = default;

    void OnsetDetector::prepare (double sampleRate, int numChannels)
    {
        rate = sampleRate > 0.0 ? sampleRate : 44100.0;

        // aubio's usual 512 / 256 at 44.1 and 48 kHz, scaled so the hop stays about 5 ms long.
        hopSize = nextPowerOfTwo (juce::jmax (64, roundTiesToEven (rate / 187.5)));

        aubio = std::make_unique<Aubio> (static_cast<uint_t> (2 * hopSize), static_cast<uint_t> (hopSize), rate);

        dcCoefficient = static_cast<float> (1.0 - juce::MathConstants<double>::twoPi * 10.0 / rate);
        dcLastInput.assign (static_cast<size_t> (juce::jmax (1, numChannels)), 0.0f);
        dcLastOutput.assign (dcLastInput.size(), 0.0f);
        previousInput.assign (2 * dcLastInput.size(), 0.0f);

        searchBefore = atLeastOneSample (0.025, rate);
        searchAfter = atLeastOneSample (0.015, rate);
        gateLength = atLeastOneSample (0.03, rate);
        backgroundLength = atLeastOneSample (0.01, rate);
        riseGuard = atLeastOneSample (0.002, rate);
        intervalTolerance = atLeastOneSample (0.005, rate);

        // Enough history to look back from the latest decision over the whole search window.
        const auto ringLength = static_cast<size_t> (nextPowerOfTwo (maxDecisionDelay() + searchBefore + backgroundLength + 2 * hopSize + 8192));
        levelRing.assign (ringLength, 0.0f);
        attackRing.assign (ringLength, 0.0f);

        monoScratch.assign (static_cast<size_t> (scratchLength), 0.0f);
        attackScratch.assign (static_cast<size_t> (scratchLength), 0.0f);
        dcScratch.assign (static_cast<size_t> (scratchLength), 0.0f);

        const auto window = static_cast<size_t> (backgroundLength + searchBefore + searchAfter + 1);
        attackWindow.assign (window, 0.0f);
        attackBackground.assign (window, 0.0f);
        attackAhead.assign (window, 0.0f);
        prefixMaximum.assign (window, 0.0f);
        suffixMaximum.assign (window, 0.0f);

        jumpFrameLength = atLeastOneSample (0.001, rate);
        jumpPeaks.assign (30, 0.0f);

        frameLength = atLeastOneSample (noiseFrameSeconds, rate);
        framePeaks.assign (static_cast<size_t> (roundTiesToEven (noiseMemorySeconds / noiseFrameSeconds)), 0.0f);
        reset();
    }

    int OnsetDetector::maxDecisionDelay() const noexcept
    {
        // aubio's own delay and hop, then the window after the onset that decides it
        return 8 * hopSize + searchAfter + gateLength;
    }

    void OnsetDetector::reset() noexcept
    {
        if (aubio != nullptr)
            aubio->reset();

        hopFill = 0;
        analysed = 0;
        std::fill (dcLastInput.begin(), dcLastInput.end(), 0.0f);
        std::fill (dcLastOutput.begin(), dcLastOutput.end(), 0.0f);
        std::fill (previousInput.begin(), previousInput.end(), 0.0f);
        // The rings are not cleared: only samples analysed since the reset are ever read from them
        // (levelAt and attackAt), so a reset stays small on the audio thread at any rate.
        pendingHead = pendingCount = 0;
        lastAccepted = -1;
        std::fill (jumpPeaks.begin(), jumpPeaks.end(), 0.0f);
        jumpFill = jumpPosition = 0;
        jumpPeak = 0.0f;
        lastJump = -1;
        frameFill = framePosition = framesSeen = 0;
        framePeak = 0.0f;
        frameIdle = true;
        noiseFloor = 0.0f;
        currentSilenceLevel = diedAwayLevel;
    }

    void OnsetDetector::setMinimumInterval (int samples) noexcept
    {
        minimumInterval = juce::jmax (1, samples);
    }

    float OnsetDetector::hitLevel() const noexcept
    {
        return juce::jmax (startLevel, hitOverNoise * noiseFloor);
    }

    float OnsetDetector::levelAt (juce::int64 index) const noexcept
    {
        const auto mask = static_cast<juce::int64> (levelRing.size() - 1);
        return index >= 0 && index < analysed ? levelRing[static_cast<size_t> (index & mask)] : 0.0f;
    }

    float OnsetDetector::attackAt (juce::int64 index) const noexcept
    {
        const auto mask = static_cast<juce::int64> (attackRing.size() - 1);
        return index >= 0 && index < analysed ? attackRing[static_cast<size_t> (index & mask)] : 0.0f;
    }

    //==============================================================================
    void OnsetDetector::analyse (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept
    {
        if (aubio == nullptr)
            return;

        for (int done = 0; done < numSamples;)
        {
            const auto count = juce::jmin (numSamples - done, scratchLength);
            const float* parts[8] {};

            for (int c = 0; c < juce::jmin (numChannels, 8); ++c)
                parts[c] = channels[c] + done;

            analysePart (parts, juce::jmin (numChannels, 8), count, levels + done);
            done += count;
        }
    }

    void OnsetDetector::analysePart (const float* const* channels, int numChannels, int numSamples, float* levels) noexcept
    {
        // In passes that vectorise: per channel the DC-free signal and the second difference,
        // then levels, the mono mix for aubio and the rings. The events (a hop for aubio, a jump
        // frame) then happen at their own samples, in the order a sample-by-sample loop has them.
        const auto count = juce::jmin (numChannels, static_cast<int> (dcLastInput.size()));
        auto* mono = monoScratch.data();
        auto* attack = attackScratch.data();
        auto* dcFree = dcScratch.data();
        std::fill (levels, levels + numSamples, 0.0f);
        std::fill (mono, mono + numSamples, 0.0f);
        std::fill (attack, attack + numSamples, 0.0f);

        for (int c = 0; c < count; ++c)
        {
            const auto ch = static_cast<size_t> (c);
            const auto* in = channels[c];
            auto lastInput = dcLastInput[ch], lastOutput = dcLastOutput[ch];
            auto previous = previousInput[2 * ch], beforePrevious = previousInput[2 * ch + 1];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = std::abs (in[i]) <= std::numeric_limits<float>::max() ? in[i] : 0.0f;
                const auto y = x - lastInput + dcCoefficient * lastOutput;
                lastInput = x;
                lastOutput = y;
                dcFree[i] = y;
                attack[i] = juce::jmax (attack[i], std::abs (x - 2.0f * previous + beforePrevious));
                beforePrevious = previous;
                previous = x;
            }

            dcLastInput[ch] = lastInput;
            dcLastOutput[ch] = lastOutput;
            previousInput[2 * ch] = previous;
            previousInput[2 * ch + 1] = beforePrevious;

            for (int i = 0; i < numSamples; ++i)
            {
                levels[i] = juce::jmax (levels[i], std::abs (dcFree[i]));
                mono[i] += dcFree[i];
            }
        }

        juce::FloatVectorOperations::multiply (mono, 1.0f / static_cast<float> (juce::jmax (1, count)), numSamples);

        const auto ringLength = static_cast<int> (levelRing.size());
        const auto start = analysed;

        for (int written = 0; written < numSamples;)
        {
            const auto position = static_cast<int> ((start + written) & (ringLength - 1));
            const auto run = juce::jmin (numSamples - written, ringLength - position);
            std::copy (levels + written, levels + written + run, levelRing.data() + position);
            std::copy (attack + written, attack + written + run, attackRing.data() + position);
            written += run;
        }

        auto* hop = aubio->input->data;

        for (int i = 0; i < numSamples;)
        {
            const auto step = juce::jmin (numSamples - i, hopSize - hopFill, jumpFrameLength - jumpFill);
            std::copy (mono + i, mono + i + step, hop + hopFill);
            jumpPeak = juce::jmax (jumpPeak, juce::FloatVectorOperations::findMaximum (levels + i, step));
            hopFill += step;
            jumpFill += step;
            i += step;
            analysed = start + i;

            if (hopFill == hopSize)
                runAubioHop();

            if (jumpFill == jumpFrameLength)
                endJumpFrame();
        }
    }

    void OnsetDetector::runAubioHop() noexcept
    {
        hopFill = 0;

        if (const auto onset = aubio->processHop(); onset >= 0)
            addCandidate (onset, analysed - 1);
    }

    void OnsetDetector::endJumpFrame() noexcept
    {
        const auto background = *std::max_element (jumpPeaks.begin(), jumpPeaks.end());

        // One candidate per jump: a rise over several frames is one attack.
        if (jumpPeak >= startLevel && jumpPeak >= levelJump * background
            && (lastJump < 0 || analysed - lastJump > static_cast<juce::int64> (jumpPeaks.size()) * jumpFrameLength))
        {
            lastJump = analysed;
            addCandidate (analysed - jumpFrameLength, analysed - 1);
        }

        jumpPeaks[static_cast<size_t> (jumpPosition)] = jumpPeak;
        jumpPosition = (jumpPosition + 1) % static_cast<int> (jumpPeaks.size());
        jumpFill = 0;
        jumpPeak = 0.0f;
    }

    void OnsetDetector::addCandidate (juce::int64 reported, juce::int64 knownAt) noexcept
    {
        const auto capacity = static_cast<int> (pending.size());

        if (pendingCount >= capacity)
            return;

        Pending entry;
        entry.reported = reported;
        entry.decideAt = juce::jmax (reported + searchAfter + gateLength, knownAt);

        // Kept in the order of their decisions (the two sources report with different delays).
        auto slot = pendingCount;

        while (slot > 0 && pending[static_cast<size_t> ((pendingHead + slot - 1) % capacity)].decideAt > entry.decideAt)
        {
            pending[static_cast<size_t> ((pendingHead + slot) % capacity)] = pending[static_cast<size_t> ((pendingHead + slot - 1) % capacity)];
            --slot;
        }

        pending[static_cast<size_t> ((pendingHead + slot) % capacity)] = entry;
        ++pendingCount;
    }

    juce::int64 OnsetDetector::nextDecision() const noexcept
    {
        return pendingCount > 0 ? pending[static_cast<size_t> (pendingHead)].decideAt : std::numeric_limits<juce::int64>::max();
    }

    juce::int64 OnsetDetector::decide() noexcept
    {
        if (pendingCount == 0)
            return -1;

        const auto entry = pending[static_cast<size_t> (pendingHead)];
        pendingHead = (pendingHead + 1) % static_cast<int> (pending.size());
        --pendingCount;

        // A candidate whose whole search window lies too close after the last hit is a second
        // report of that hit: no need to place it.
        if (lastAccepted >= 0 && entry.reported + searchAfter < lastAccepted + minimumInterval - intervalTolerance)
            return -1;

        const auto onset = refine (entry.reported, entry.decideAt);

        // Hits closer than the cool-down are one hit (the two sources, or a double report); the
        // placement's own jitter does not count against a roll played exactly at the cool-down.
        if (onset < 0 || (lastAccepted >= 0 && onset - lastAccepted < minimumInterval - intervalTolerance))
            return -1;

        // Softer than a hit (or than the noise allows), or no louder than what came before (a
        // spectral flicker in a decaying sound): ignored.
        float peak = 0.0f, before = 0.0f;

        for (auto j = onset; j <= juce::jmin (onset + gateLength, entry.decideAt); ++j)
            peak = juce::jmax (peak, levelAt (j));

        for (auto j = onset - backgroundLength; j < onset; ++j)
            before = juce::jmax (before, levelAt (j));

        if (peak < hitLevel() || peak < leastRise * before)
            return -1;

        lastAccepted = onset;
        return onset;
    }

    void OnsetDetector::slidingMaximum (const float* values, int count, float* result, bool ahead) noexcept
    {
        // The largest of the `backgroundLength` values before each one (or from it on, ahead; 0
        // where there are none), by van Herk and Gil-Werman: the maxima from the start and from
        // the end of each stretch of that length give any window's maximum in one comparison.
        // The work is a few passes that vectorise, whatever the window.
        const auto length = juce::jmax (1, backgroundLength);
        auto* fromStart = prefixMaximum.data();
        auto* toEnd = suffixMaximum.data();

        for (int blockStart = 0; blockStart < count; blockStart += length)
        {
            const auto blockEnd = juce::jmin (count, blockStart + length) - 1;
            fromStart[blockStart] = values[blockStart];

            for (int n = blockStart + 1; n <= blockEnd; ++n)
                fromStart[n] = juce::jmax (fromStart[n - 1], values[n]);

            toEnd[blockEnd] = values[blockEnd];

            for (int n = blockEnd - 1; n >= blockStart; --n)
                toEnd[n] = juce::jmax (toEnd[n + 1], values[n]);
        }

        const auto sameStretch = [length] (int a, int b) { return a / length == b / length; };

        for (int j = 0; j < count; ++j)
        {
            const auto first = ahead ? j : juce::jmax (0, j - length);
            const auto last = ahead ? juce::jmin (count - 1, j + length - 1) : j - 1;

            if (last < first)
                result[j] = 0.0f;
            else if (! sameStretch (first, last))
                result[j] = juce::jmax (toEnd[first], fromStart[last]);
            else
                result[j] = first % length == 0 ? fromStart[last] : toEnd[first]; // a window that starts a stretch, or ends the last
        }
    }

    int OnsetDetector::placeByLevel (const float* level, int count) noexcept
    {
        // The first sample that departs from the level of the 10 ms before it and is followed,
        // within 10 ms, by a clear rise over that background: -1 when there is none.
        auto* before = attackBackground.data();
        auto* after = attackAhead.data();
        slidingMaximum (level, count, before, false);
        slidingMaximum (level, count, after, true);
        const auto floorLevel = juce::jmax (1.0e-5f, noiseFloor);

        // The background is taken a little before each sample, so that the first samples of a rise
        // are measured against what came before the rise, not against the rise itself.
        for (int j = backgroundLength + riseGuard; j < count; ++j)
        {
            const auto background = before[j - riseGuard];

            if (level[j] > departure * background + floorLevel && after[j] >= clearLevelRise * background + floorLevel)
            {
                // Out of silence (or noise) the departure is the onset itself; over a louder
                // sound it comes a few milliseconds late.
                lastPlacementWasClear = after[j] >= exactRise * (background + floorLevel);
                return j;
            }
        }

        return -1;
    }

    int OnsetDetector::placeByAttack (const float* attack, int count) noexcept
    {
        // The sample where the second difference rises most over its loudest value of the 10 ms
        // before it: the click of an attack.
        auto* before = attackBackground.data();
        slidingMaximum (attack, count, before, false);
        auto best = backgroundLength;
        auto bestRatio = 0.0f;

        for (int j = backgroundLength; j < count; ++j)
        {
            const auto ratio = attack[j] / (before[j] + 1.0e-5f);

            if (ratio > bestRatio)
            {
                bestRatio = ratio;
                best = j;
            }
        }

        return best;
    }

    juce::int64 OnsetDetector::refine (juce::int64 reported, juce::int64 limit) noexcept
    {
        // Near the reported time: where the level departs from what came before and then rises
        // clearly; when it does not (a note starting under a louder ringing one), where the second
        // difference does, the click of an attack, which stands out even there.
        const auto from = juce::jmax (static_cast<juce::int64> (0), reported - searchBefore);
        const auto to = juce::jmin (reported + searchAfter, limit);

        if (to <= from)
            return -1;

        const auto first = from - backgroundLength;
        const auto count = static_cast<int> (to - first + 1);

        if (count > static_cast<int> (attackWindow.size()))
            return juce::jlimit (from, to, reported);

        auto* values = attackWindow.data();

        for (int j = 0; j < count; ++j)
            values[j] = levelAt (first + j);

        lastPlacementWasClear = false;

        if (const auto byLevel = placeByLevel (values, count); byLevel >= 0)
            return first + byLevel;

        for (int j = 0; j < count; ++j)
            values[j] = attackAt (first + j);

        return first + placeByAttack (values, count);
    }

    //==============================================================================
    void OnsetDetector::noteLevels (const float* levels, int numSamples, bool idle) noexcept
    {
        for (int i = 0; i < numSamples;)
        {
            const auto run = juce::jmin (numSamples - i, frameLength - frameFill);

            if (run > 0)
                framePeak = juce::jmax (framePeak, juce::FloatVectorOperations::findMaximum (levels + i, run));

            frameIdle = frameIdle && idle;
            frameFill += run;
            i += run;

            if (frameFill >= frameLength)
                endNoiseFrame();
        }
    }

    void OnsetDetector::endNoiseFrame() noexcept
    {
        // Only frames without a capture say what the input sounds like when nothing is played.
        if (frameIdle && ! framePeaks.empty())
        {
            framePeaks[static_cast<size_t> (framePosition)] = framePeak;
            framePosition = (framePosition + 1) % static_cast<int> (framePeaks.size());
            framesSeen = juce::jmin (framesSeen + 1, static_cast<int> (framePeaks.size()));

            auto quietest = framePeaks[0];

            for (int f = 1; f < framesSeen; ++f)
                quietest = juce::jmin (quietest, framePeaks[static_cast<size_t> (f)]);

            noiseFloor = quietest;
            currentSilenceLevel = juce::jmax (diedAwayLevel, silenceOverNoise * noiseFloor);
        }

        frameFill = 0;
        framePeak = 0.0f;
        frameIdle = true;
    }
}
