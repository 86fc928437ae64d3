/*
 * Records a plan's audio from the device input into a 24-bit WAV through a RecordingSpool, from
 * the same callback that clocks the MIDI output. open must succeed before the device calls back;
 * until then the callback only silences the outputs. Each callback asks midi.audioBlock where the
 * block really falls and fills any short gap with silence. It then writes the input and updates
 * the atomics that other threads read: position, peaks, stop and loss counts, and one clip flag
 * per take.
 */
#include "SamplingRecorder.h"

#include <cmath>

namespace corvel
{
    SamplingRecorder::SamplingRecorder (const PlanEvents& e, PlanMidiOutput& m) : events (e), midi (m)
    {
        takes = static_cast<int> (events.takeStarts.size());
        // At least one flag is allocated, even for a plan with no takes. clippedTakes reads only
        // the first `takes` of them.
        clipped = std::make_unique<std::atomic<bool>[]> (static_cast<size_t> (juce::jmax (1, takes)));
        // With no takes, firstTake is the plan's end, so the whole recording counts toward
        // calibrationPeak.
        firstTake = events.takeStarts.empty() ? events.length : events.takeStarts.front();
    }

    SamplingRecorder::~SamplingRecorder()
    {
        close();
    }

    juce::Result SamplingRecorder::open (const juce::File& recording, double sampleRate, int channelCount)
    {
        channels = juce::jlimit (1, 2, channelCount);
        // The recording runs extraSeconds past the plan. At 48000 Hz, a plan of 480000 samples
        // records 528000.
        total = events.length + static_cast<juce::int64> (std::llround (extraSeconds * sampleRate));

        if (! recording.getParentDirectory().createDirectory())
            return juce::Result::fail ("cannot make the folder " + recording.getParentDirectory().getFullPathName());

        // The output stream opens at the end of an existing file, so an older recording is deleted
        // first.
        recording.deleteFile();
        auto stream = recording.createOutputStream();

        if (stream == nullptr)
            return juce::Result::fail ("cannot write " + recording.getFullPathName());

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> fileWriter (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels),
                                                                                   24, {}, 0));

        if (fileWriter == nullptr)
            return juce::Result::fail ("cannot write a WAV file at " + juce::String (sampleRate) + " Hz");

        // The stream is released only after a writer was made; on the failure above, the
        // unique_ptr still deletes it.
        stream.release(); // the writer owns it now
        // Four seconds of room: the disk may stall that long before a sample is lost.
        writer = std::make_unique<RecordingSpool> (std::move (fileWriter), channels, static_cast<int> (sampleRate * 4.0),
                                                   static_cast<int> (sampleRate));
        // Rounded up to whole samples: at 44100 Hz the one-second limit is 44100 samples.
        longestGapSamples = static_cast<juce::int64> (std::ceil (longestGap * sampleRate));
        return juce::Result::ok();
    }

    void SamplingRecorder::close()
    {
        writer.reset(); // writes out what the spool holds, then the header
    }

    juce::Array<int> SamplingRecorder::clippedTakes() const
    {
        juce::Array<int> result;

        for (int i = 0; i < takes; ++i)
            if (clipped[static_cast<size_t> (i)].load())
                result.add (i);

        return result;
    }

    void SamplingRecorder::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                             int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&)
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);

        // Only this callback stores to recorded, so a relaxed read of its own last value is enough
        // here.
        auto position = recorded.load (std::memory_order_relaxed);

        if (writer == nullptr || position >= total || numSamples <= 0)
            return;

        // Blocks the device lost: silence in their place, so the notes still fall where they are.
        if (const auto at = midi.audioBlock (position, numSamples); at > position)
        {
            // A block placed later than what was recorded means the device lost the audio in
            // between.
            const auto gap = at - position;

            // A gap longer than longestGap is not filled. The block is dropped and the run reports
            // the device as stopped.
            if (gap > longestGapSamples)
            {
                stoppedUnderUs.store (true);
                return;
            }

            if (! writer->writeSilence (static_cast<int> (gap)))
                dropped.fetch_add (1);

            gaps.fetch_add (1);
            // Clamped so that a gap reaching past the end never pushes recorded beyond total.
            position = juce::jmin (total, at);
            recorded.store (position, std::memory_order_release);

            if (position >= total)
                return;
        }

        // The last block is cut at total: with 100 samples left and a 512-sample block, 100 are
        // written.
        const auto count = static_cast<int> (juce::jmin<juce::int64> (numSamples, total - position));
        const float* channelData[2] {};
        auto peak = 0.0f;

        for (int ch = 0; ch < channels; ++ch)
        {
            // A mono input feeds both channels of a stereo recording; a missing one is silence.
            const auto source = juce::jmin (ch, numInputs - 1);
            // With one input, channel 1 reads input 0. With no inputs the index is -1 and the
            // channel is null.
            channelData[ch] = source >= 0 ? inputs[source] : nullptr;

            if (channelData[ch] != nullptr)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (channelData[ch], count);
                peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
            }
        }

        // With no first channel, nothing is written and recorded does not advance.
        if (channelData[0] == nullptr)
            return;

        if (channels == 2 && channelData[1] == nullptr)
            channelData[1] = channelData[0];

        if (! writer->write (channelData, count))
            dropped.fetch_add (1);

        // Peaks: for the meter, for the silent-synth check and for the clipped takes.
        auto shown = peakSinceRead.load (std::memory_order_relaxed);
        // Only ever raises the stored peak. A failed exchange reloads `shown`, so the loop ends
        // once the stored value is at least this loud, even if takePeak has just reset it.
        while (peak > shown && ! peakSinceRead.compare_exchange_weak (shown, peak)) {}

        // A block that starts before the first take counts whole toward the calibration peak, even
        // if it runs into the take.
        if (position < firstTake && peak > beforeTakes.load (std::memory_order_relaxed))
            beforeTakes.store (peak);

        // A clip is charged to the take holding the block's last sample.
        if (peak >= clipLevel)
            if (const auto take = events.takeAt (position + count - 1); take >= 0)
                clipped[static_cast<size_t> (take)].store (true);

        // The release store publishes the new position only after this block was written.
        recorded.store (position + count, std::memory_order_release);
    }

    void SamplingRecorder::audioDeviceAboutToStart (juce::AudioIODevice*)
    {
    }

    void SamplingRecorder::audioDeviceStopped()
    {
        // A stop after the whole length was recorded is the normal end; any earlier stop is
        // reported.
        if (! isFinished())
            stoppedUnderUs.store (true);
    }

    void SamplingRecorder::audioDeviceError (const juce::String&)
    {
        stoppedUnderUs.store (true);
    }
}
