/*
 * Renders one input recording offline. renderFile opens it, then either feeds it through a
 * CaptureEngine to fill and save the velocity and round-robin matrix, or through a HitCollector to
 * list or slice every hit. Both paths read through streamFile, which appends one second of
 * silence. Both return a FileResult holding an exit status, a problem text on failure and a
 * report: one JSON line or a text summary with a table. Slicing writes each hit as soon as it is
 * found under a three-digit number, renames the files when the count needs more digits, and after
 * a complete success deletes numbered files left by an earlier run with the same base name.
 */
#include "RenderSession.h"
#include "engine/CaptureEngine.h"
#include "engine/EngineConstants.h"
#include "engine/HitCollector.h"
#include "engine/RecordingFile.h"
#include "engine/SafeFile.h"
#include "engine/WavExporter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <utility>

namespace corvel
{
    namespace
    {
        /** The file in blocks, then exactly one second of silence, so that a hit at the very end
            can finish. */
        template <typename Consume>
        void streamFile (juce::AudioFormatReader& reader, int blockSize, const ProgressCallback& progress, Consume&& consume)
        {
            const auto channels = static_cast<int> (reader.numChannels);
            // One second is the sample rate rounded: a 100000-sample file at 44100 Hz streams
            // 144100 samples.
            const auto total = reader.lengthInSamples + static_cast<juce::int64> (std::llround (reader.sampleRate));
            juce::AudioBuffer<float> buffer (channels, blockSize);

            // All blocks are blockSize long except possibly the last: 144100 samples in 512-sample
            // blocks give 281 full blocks and a final one of 228.
            for (juce::int64 position = 0; position < total; position += blockSize)
            {
                const auto count = static_cast<int> (juce::jmin (static_cast<juce::int64> (blockSize), total - position));
                // With avoidReallocating set, the buffer keeps its storage and only its length
                // changes; clearing it makes everything past the file's end silence.
                buffer.setSize (channels, count, false, false, true);
                buffer.clear();

                if (position < reader.lengthInSamples)
                {
                    // At the boundary only the samples still in the file are read; the rest of the
                    // block stays zero.
                    const auto fromFile = static_cast<int> (juce::jmin (static_cast<juce::int64> (count), reader.lengthInSamples - position));
                    reader.read (&buffer, 0, fromFile, position, true, true);
                }

                consume (buffer);

                // The fraction is measured after the block, so the last call reports exactly 1.0.
                if (progress)
                    progress (static_cast<double> (position + count) / static_cast<double> (total));
            }
        }

        juce::String toDb (float linear)
        {
            // 0.5 gives "-6.0"; values at or below 1e-9, including zero, print "-inf" instead of
            // taking a logarithm.
            return linear > 1.0e-9f ? juce::String (20.0 * std::log10 (static_cast<double> (linear)), 1) : juce::String ("-inf");
        }

        juce::String detectorName (DetectionMode mode)
        {
            return juce::String (detection::name (mode)).toLowerCase();
        }

        juce::DynamicObject* newReport (const juce::File& input, const juce::AudioFormatReader& reader, DetectionMode mode,
                                        const juce::String& warning)
        {
            // The object is later wrapped in a var by toJsonLine, and the reference-counted var
            // takes ownership.
            auto* report = new juce::DynamicObject();
            report->setProperty ("input", input.getFullPathName());

            if (warning.isNotEmpty())
                report->setProperty ("warning", warning);

            report->setProperty ("sampleRate", reader.sampleRate);
            report->setProperty ("channels", static_cast<int> (reader.numChannels));
            report->setProperty ("detector", detectorName (mode));
            return report;
        }

        std::string toJsonLine (juce::DynamicObject* report)
        {
            // allOnOneLine is true, so each file's report is a single line, with a newline
            // appended.
            return juce::JSON::toString (juce::var (report), true).toStdString() + "\n";
        }

        //==============================================================================
        FileResult fillMatrix (const RenderOptions& options, const juce::File& input, juce::AudioFormatReader& reader,
                               const juce::String& warning, const ProgressCallback& progress)
        {
            const auto channels = static_cast<int> (reader.numChannels);
            CaptureEngine engine;
            // The engine takes the file's own rate and channel count, then the command-line
            // settings, and listens as if played live.
            engine.prepare (reader.sampleRate, channels);
            engine.applySettings (options.settings);
            engine.setListening (true);

            streamFile (reader, options.blockSize, progress, [&engine, channels] (juce::AudioBuffer<float>& block)
            {
                engine.process (block, channels, channels);
                engine.waitForPendingCaptures(); // offline: no capture is ever lost to a busy worker
            });

            // Released after the whole stream, including the silent tail, and before the set is
            // saved.
            engine.release();

            // File names below come from the base name that saveSet reports, which can differ from
            // the one asked for, so the table names what was actually written.
            const auto save = engine.saveSet (options.outputFolder, options.baseNameFor (input));
            const auto base = save.baseName;
            const auto& message = save.message;
            const auto saved = save.success;
            const auto stats = engine.getCaptureStats();
            const auto snapshot = engine.getMatrixSnapshot();
            const auto note = snapshot.playedNote;

            juce::Array<juce::var> cells;
            juce::String table;

            // Column-major: every row of column 0 comes first, and empty cells are left out of
            // both the table and the JSON.
            for (int column = 0; column < snapshot.columns; ++column)
            {
                for (int row = 0; row < snapshot.rows; ++row)
                {
                    const auto info = snapshot.cell (column, row);

                    if (! info.hasSample)
                        continue;

                    const auto fileName = WavExporter::fileName (base, column, row);
                    auto* cell = new juce::DynamicObject();
                    cell->setProperty ("column", column);
                    cell->setProperty ("row", row);
                    cell->setProperty ("file", fileName);
                    cell->setProperty ("peak", static_cast<double> (info.peak));
                    cell->setProperty ("rms", static_cast<double> (info.rms));
                    cell->setProperty ("numSamples", info.numSamples);
                    cells.add (juce::var (cell));

                    // Column and row are printed 1-based, while the JSON keeps them 0-based.
                    table << juce::String (column + 1).paddedLeft (' ', 6) << juce::String (row + 1).paddedLeft (' ', 5) << "  "
                          << fileName.paddedRight (' ', 30) << toDb (info.peak).paddedLeft (' ', 9)
                          << juce::String (info.durationSeconds * 1000.0, 1).paddedLeft (' ', 11) << "\n";
                }
            }

            FileResult result;
            // A failed save, including an empty matrix, gives status 1 and a problem naming the
            // output folder.
            result.exitStatus = saved ? 0 : 1;

            if (! saved)
                result.problem = (message + " (" + options.outputFolder.getFullPathName() + ")").toStdString();

            if (options.json)
            {
                auto* report = newReport (input, reader, options.settings.detection, warning);
                report->setProperty ("outputFolder", options.outputFolder.getFullPathName());
                report->setProperty ("velocityColumns", stats.velocityColumns);
                report->setProperty ("roundRobinRows", stats.roundRobinRows);
                report->setProperty ("retriggerMs", engine.getRetriggerCooldownMs());
                report->setProperty ("storedSamples", stats.storedSamples);
                report->setProperty ("filledCells", stats.filledCells);
                report->setProperty ("rejectedCaptures", stats.rejectedCaptures);
                report->setProperty ("matrixFull", stats.matrixFull);
                report->setProperty ("saved", saved);
                report->setProperty ("message", message);
                // The note is null in JSON when no cell is filled or the note is negative, which
                // the text report calls unpitched.
                report->setProperty ("note", snapshot.filledCells > 0 && note >= 0 ? juce::var (note) : juce::var());
                report->setProperty ("instrumentFiles", juce::var (save.instrumentFiles));
                report->setProperty ("cells", cells);
                result.report = toJsonLine (report);
            }
            else
            {
                juce::String text = message + "\n";

                if (snapshot.filledCells > 0)
                    text << "Note: " << (note >= 0 ? noteName (note) + " (" + juce::String (note) + ")" : juce::String ("unpitched")) << "\n";

                if (! save.instrumentFiles.isEmpty())
                    text << "Instrument files: " << save.instrumentFiles.joinIntoString (", ") << "\n";

                if (table.isNotEmpty())
                    text << "column  row  file                            peak dBFS  length ms\n" << table;

                result.report = text.toStdString();
            }

            return result;
        }

        juce::String sliceFileName (const juce::String& base, int number, int digits)
        {
            // ("kick", 7, 3) gives "kick_007.wav"; padding never truncates, so 1234 with 3 digits
            // gives "kick_1234.wav".
            return base + "_" + juce::String (number).paddedLeft ('0', digits) + ".wav";
        }

        /** Removes the files of an earlier slice of this base name that this one did not write:
            exactly base_NNN.wav (three or more digits). Returns how many went. */
        int removeOldSlices (const juce::File& folder, const juce::String& base, const juce::StringArray& written)
        {
            auto removed = 0;

            // Only *.wav files directly in the folder are considered, without recursion.
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.wav"))
            {
                const auto name = file.getFileName();
                // The number is the text between "base_" and the last ".wav": for base "kick",
                // "kick_012.wav" gives "012".
                const auto number = name.substring (base.length() + 1).upToLastOccurrenceOf (".wav", false, false);
                // Requiring three or more digits keeps matrix files such as kick_v01_rr01.wav and
                // names like kick_12.wav.
                const auto isSlice = name.startsWith (base + "_") && name.endsWith (".wav") && number.length() >= 3
                                  && number.containsOnly ("0123456789");

                // Files written by this run are kept, and a file that cannot be deleted is not
                // counted.
                if (isSlice && ! written.contains (name) && file.deleteFile())
                    ++removed;
            }

            return removed;
        }

        //==============================================================================
        FileResult collectHits (const RenderOptions& options, const juce::File& input, juce::AudioFormatReader& reader,
                                const juce::String& warning, const ProgressCallback& progress)
        {
            // Streamed: each hit is written (when slicing) as soon as it is found and only a few
            // numbers of it are kept, so memory does not grow with the recording's length.
            struct Listed
            {
                juce::int64 startSample = 0;
                int numSamples = 0;
                float peak = 0.0f, rms = 0.0f;
                bool saved = false;
            };

            // The collector takes the file's own rate and channel count, like the engine in
            // fillMatrix.
            HitCollector collector (options.settings, reader.sampleRate, static_cast<int> (reader.numChannels));
            std::vector<Listed> hits;
            const auto slicing = options.task == RenderOptions::Task::slice;
            const auto requestedBase = options.baseNameFor (input);
            // The requested name is kept so a note can say how WavExporter::baseName changed it.
            const auto base = WavExporter::baseName (requestedBase);
            // The folder is created only when the first hit arrives, so a run with no hits creates
            // nothing.
            auto made = juce::Result::ok();
            auto folderTried = false;
            int written = 0;
            juce::String failure;        // why the first file that failed was not written

            streamFile (reader, options.blockSize, progress, [&] (juce::AudioBuffer<float>& block)
            {
                collector.process (block);

                for (auto& hit : collector.takeHits())
                {
                    Listed listed { hit.startSample, hit.capture.audio.getNumSamples(), hit.capture.peak, hit.capture.rms, false };

                    if (slicing)
                    {
                        if (! std::exchange (folderTried, true))
                            made = options.outputFolder.createDirectory();

                        // Named with three digits while the count is not known; a longer count
                        // renames them at the end.
                        const auto file = options.outputFolder.getChildFile (sliceFileName (base, static_cast<int> (hits.size()) + 1, 3));
                        juce::MemoryBlock wav;
                        juce::String systemError;
                        // The chain stops early: nothing is encoded or written once the folder
                        // could not be made.
                        listed.saved = made.wasOk() && WavExporter::encodeWav (hit.capture.audio, reader.sampleRate, wav)
                                    && writeFileReplacing (file, wav, &systemError);

                        // Only the first failed file is described, and only when the folder
                        // exists; a folder failure gets its own message later.
                        if (! listed.saved && failure.isEmpty() && made.wasOk())
                            failure = WavExporter::describeWriteFailure (file, static_cast<juce::int64> (wav.getSize()), systemError)
                                    + " (first: " + file.getFileName() + ")";

                        written += listed.saved ? 1 : 0;
                    }

                    hits.push_back (listed);
                }
            });

            // The width is three digits or the count's own width: 1500 hits give 4.
            const auto digits = juce::jmax (3, static_cast<int> (juce::String (static_cast<int> (hits.size())).length()));
            const auto folderMade = made.wasOk();
            juce::StringArray writtenFiles;
            juce::Array<juce::var> list;
            juce::String table;

            for (size_t n = 0; n < hits.size(); ++n)
            {
                const auto& hit = hits[n];
                auto* entry = new juce::DynamicObject();
                entry->setProperty ("startSample", hit.startSample);
                entry->setProperty ("numSamples", hit.numSamples);
                entry->setProperty ("peak", static_cast<double> (hit.peak));
                entry->setProperty ("rms", static_cast<double> (hit.rms));

                const auto fileName = sliceFileName (base, static_cast<int> (n) + 1, digits);
                auto saved = hit.saved;

                if (slicing)
                {
                    // More hits than three digits count: every name gets the same number of digits.
                    const auto writtenAs = sliceFileName (base, static_cast<int> (n) + 1, 3);

                    // With 1500 hits, kick_007.wav is renamed to kick_0007.wav; from hit 1000 on,
                    // the written name already matches. A failed rename marks the hit unsaved.
                    if (saved && writtenAs != fileName)
                        saved = options.outputFolder.getChildFile (writtenAs).moveFileTo (options.outputFolder.getChildFile (fileName));

                    if (saved)
                        writtenFiles.add (fileName);

                    // This takes back the count of a hit that was written but could not be
                    // renamed.
                    written -= hit.saved && ! saved ? 1 : 0;
                    entry->setProperty ("saved", saved);

                    if (saved)
                        entry->setProperty ("file", fileName);
                }

                list.add (juce::var (entry));

                // Only files that were written are named.
                table << juce::String (static_cast<double> (hit.startSample) / reader.sampleRate, 3).paddedLeft (' ', 10)
                      << juce::String (1000.0 * hit.numSamples / reader.sampleRate, 1).paddedLeft (' ', 11)
                      << toDb (hit.peak).paddedLeft (' ', 11)
                      << (slicing ? "  " + (saved ? fileName : juce::String ("(not written)")) : juce::String()) << "\n";
            }

            FileResult result;
            const auto total = static_cast<int> (hits.size());
            // Listing keeps this count as its message; slicing replaces it below.
            juce::String message = juce::String (total) + (total == 1 ? " hit" : " hits");

            if (slicing)
            {
                juce::StringArray notes;
                auto removed = 0;

                // A complete slice replaces an earlier one of this name whole: its other numbered
                // files go, so the folder never holds two runs mixed.
                if (total > 0 && written == total)
                    removed = removeOldSlices (options.outputFolder, base, writtenFiles);

                if (removed > 0)
                    notes.add ("replaced an earlier slice: " + juce::String (removed) + " of its files removed");

                if (const auto change = WavExporter::describeNameChange (requestedBase, base); change.isNotEmpty())
                    notes.add (change);

                // Checked in order: no hits, then a folder that could not be made, then the saved
                // count with the first failure.
                message = total == 0 ? juce::String ("No hits to save")
                        : ! folderMade ? "Cannot create the output folder " + options.outputFolder.getFullPathName() + ": "
                                             + WavExporter::describeWriteFailure (options.outputFolder, 0, made.getErrorMessage())
                                       : "Saved " + juce::String (written) + " / " + juce::String (total) + " WAV files"
                                             + (failure.isNotEmpty() ? ": " + failure : juce::String());

                if (! notes.isEmpty())
                    message << " (" << notes.joinIntoString ("; ") << ")";

                // Zero hits or any unwritten file gives 1; listing leaves exitStatus as FileResult
                // sets it.
                result.exitStatus = total > 0 && written == total ? 0 : 1;

                if (result.exitStatus != 0)
                    result.problem = (message + " (" + options.outputFolder.getFullPathName() + ")").toStdString();
            }

            if (options.json)
            {
                auto* report = newReport (input, reader, options.settings.detection, warning);

                // Folder, message and written count are slicing-only fields; a hit listing reports
                // just the hits.
                if (slicing)
                {
                    report->setProperty ("outputFolder", options.outputFolder.getFullPathName());
                    report->setProperty ("message", message);
                    report->setProperty ("written", written);
                }

                report->setProperty ("hits", list);
                result.report = toJsonLine (report);
            }
            else
            {
                juce::String text = message + "\n";

                if (table.isNotEmpty())
                    text << "   start s  length ms  peak dBFS" << (slicing ? "  file" : "") << "\n" << table;

                result.report = text.toStdString();
            }

            return result;
        }
    }

    FileResult renderFile (const RenderOptions& options, const juce::String& inputPath, const ProgressCallback& progress)
    {
        // A relative path is resolved against the current folder.
        const auto input = juce::File::getCurrentWorkingDirectory().getChildFile (inputPath);
        const auto recording = RecordingFile::open (input);

        // An input that cannot be opened gives status 2 with the reason, and nothing is rendered.
        if (recording.reader == nullptr)
        {
            FileResult result;
            result.exitStatus = 2;
            result.problem = ("cannot use '" + inputPath + "': " + recording.error).toStdString();
            return result;
        }

        // Both listHits and slice go to collectHits, which tells them apart by options.task.
        auto result = options.task == RenderOptions::Task::matrix ? fillMatrix (options, input, *recording.reader, recording.warning, progress)
                                                                   : collectHits (options, input, *recording.reader, recording.warning, progress);

        // The warning is also repeated here, prefixed with the path as typed, for the caller to
        // show.
        if (recording.warning.isNotEmpty())
            result.warning = ("'" + inputPath + "': " + recording.warning).toStdString();

        return result;
    }
}
