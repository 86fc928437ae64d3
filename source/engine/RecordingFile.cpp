// The one check of a recording the tools read.

#include "engine/RecordingFile.h"
#include "engine/AudioFileLength.h"
#include "engine/EngineConstants.h"

namespace corvel
{
    // Checks run from cheapest to costliest, and the first failure returns at once, so `error`
    // holds one reason and `reader` is null exactly when a check failed.
    RecordingFile RecordingFile::open (const juce::File& file)
    {
        RecordingFile opened;
        // Each failure resets the reader so that a rejected file never leaves an open reader in
        // the result, then moves the partly filled result out.
        const auto fail = [&opened] (const juce::String& why) { opened.reader.reset(); opened.error = why; return std::move (opened); };

        if (! file.exists())
            return fail ("file not found");

        if (file.isDirectory())
            return fail ("it is a folder, not an audio file");

        if (! file.hasReadAccess())
            return fail ("permission denied: the file cannot be read");

        // A fresh manager with JUCE's basic formats is made on each call; the reader it creates is
        // owned by the result.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        opened.reader.reset (formats.createReaderFor (file));

        if (opened.reader == nullptr)
            return fail ("not a readable audio file (WAV, AIFF or FLAC expected)");

        auto& reader = *opened.reader;

        if (reader.numChannels < 1 || reader.numChannels > 2)
            return fail ("it has " + juce::String (reader.numChannels) + " channels; only mono and stereo are supported");

        // Written as a negated range so that a NaN rate, which compares false both ways, is
        // rejected too.
        if (! (reader.sampleRate >= fileRates::lowest && reader.sampleRate <= fileRates::highest))
            return fail ("its sample rate (" + juce::String (reader.sampleRate) + " Hz) is not one of a recording: 8 to 768 kHz expected");

        // A recording cut short (a crash while recording, a copy that stopped) claims more audio in
        // its header than it holds: it is read as far as it goes, and that is said.
        const auto claimed = reader.lengthInSamples;
        // The header's length is replaced by what readableLength gives for the file's byte size,
        // so later reads of this reader stop where the data ends.
        reader.lengthInSamples = readableLength (reader, file.getSize());

        // A positive claimed length with nothing readable means the audio was cut off entirely; a
        // claimed length of zero means the file never held any.
        if (reader.lengthInSamples <= 0)
            return fail (claimed > 0 ? juce::String ("it holds none of the audio its header claims") : juce::String ("it contains no audio"));

        // A trimmed length is still a success: the reader is returned, and only the warning tells
        // the caller.
        if (reader.lengthInSamples < claimed)
        {
            // Example: 66150 samples at 44100 Hz give "1.50 s".
            const auto seconds = [&reader] (juce::int64 samples) { return juce::String (static_cast<double> (samples) / reader.sampleRate, 2) + " s"; };
            opened.warning = "the file is shorter than its header claims: " + seconds (reader.lengthInSamples) + " of "
                           + seconds (claimed) + " read (" + juce::String (reader.lengthInSamples) + " of " + juce::String (claimed) + " samples)";
        }

        return opened;
    }
}
