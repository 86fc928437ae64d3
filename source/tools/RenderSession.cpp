#include "RenderSession.h"
#include "engine/CaptureEngine.h"
#include "engine/WavExporter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <ostream>

namespace corvel
{
    namespace
    {
        std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file, juce::String& error)
        {
            if (! file.exists())
            {
                error = "file not found";
                return nullptr;
            }

            if (file.isDirectory())
            {
                error = "it is a folder, not an audio file";
                return nullptr;
            }

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

            if (reader == nullptr)
            {
                error = "not a readable audio file (WAV, AIFF or FLAC expected)";
                return nullptr;
            }

            if (reader->numChannels < 1 || reader->numChannels > 2)
            {
                error = "it has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported";
                return nullptr;
            }

            if (reader->lengthInSamples <= 0)
            {
                error = "it contains no audio";
                return nullptr;
            }

            if (! (reader->sampleRate > 0.0))
            {
                error = "it has no valid sample rate";
                return nullptr;
            }

            return reader;
        }

        void applySettings (CaptureEngine& engine, const RenderOptions& options)
        {
            // Clamped exactly as a restored state is.
            EngineSettings settings;
            settings.columns = options.columns;
            settings.rows = options.rows;
            settings.retriggerMs = options.retriggerMs;
            engine.applySettings (settings);
        }

        class Progress
        {
        public:
            Progress (std::ostream& stream, bool enabled) : err (stream), active (enabled) {}

            void update (double fraction)
            {
                if (! active)
                    return;

                const auto percent = juce::jlimit (0, 100, static_cast<int> (fraction * 100.0));

                if (percent != lastPercent)
                {
                    err << "\rcorvel-render: processing " << percent << " %" << std::flush;
                    lastPercent = percent;
                }
            }

            void finish()
            {
                if (active && lastPercent >= 0)
                    err << "\r\x1b[K" << std::flush;
            }

        private:
            std::ostream& err;
            bool active;
            int lastPercent = -1;
        };

        juce::String toDb (float linear)
        {
            return linear > 1.0e-9f ? juce::String (20.0 * std::log10 (static_cast<double> (linear)), 1) : juce::String ("-inf");
        }
    }

    int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err, bool showProgress)
    {
        const auto inputFile = juce::File::getCurrentWorkingDirectory().getChildFile (options.inputPath);
        juce::String readError;
        auto reader = openInput (inputFile, readError);

        if (reader == nullptr)
        {
            err << "corvel-render: cannot use '" << options.inputPath << "': " << readError << std::endl;
            return 2;
        }

        const auto channels = static_cast<int> (reader->numChannels);
        const auto sampleRate = reader->sampleRate;
        const auto blockSize = options.blockSize;

        CaptureEngine engine;
        engine.prepare (sampleRate, channels);
        applySettings (engine, options);
        engine.setListening (true);

        juce::AudioBuffer<float> buffer (channels, blockSize);
        const auto totalSamples = reader->lengthInSamples;
        const auto silenceSamples = static_cast<juce::int64> (std::llround (sampleRate)); // exactly 1.0 s
        Progress progress (err, showProgress && totalSamples > static_cast<juce::int64> (5.0 * sampleRate));

        for (juce::int64 position = 0; position < totalSamples + silenceSamples; position += blockSize)
        {
            const auto count = static_cast<int> (juce::jmin (static_cast<juce::int64> (blockSize),
                                                             totalSamples + silenceSamples - position));
            buffer.setSize (channels, count, false, false, true);
            buffer.clear();

            if (position < totalSamples)
            {
                const auto fromFile = static_cast<int> (juce::jmin (static_cast<juce::int64> (count), totalSamples - position));
                reader->read (&buffer, 0, fromFile, position, true, true);
            }

            engine.process (buffer, channels, channels);
            engine.waitForPendingCaptures(); // offline: no capture is ever lost to a busy worker
            progress.update (static_cast<double> (position + count) / static_cast<double> (totalSamples + silenceSamples));
        }

        progress.finish();
        engine.release();

        juce::String message;
        const auto saved = engine.exportSamplesToFolder (options.outputFolder, options.baseName, message);
        const auto stats = engine.getCaptureStats();
        const auto base = WavExporter::baseName (options.baseName);

        juce::Array<juce::var> cells;
        juce::StringArray table;

        const auto snapshot = engine.getMatrixSnapshot();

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

                table.add (juce::String (column + 1).paddedLeft (' ', 6) + juce::String (row + 1).paddedLeft (' ', 5) + "  "
                           + fileName.paddedRight (' ', 30) + toDb (info.peak).paddedLeft (' ', 9)
                           + juce::String (info.durationSeconds * 1000.0, 1).paddedLeft (' ', 11));
            }
        }

        if (options.json)
        {
            auto* result = new juce::DynamicObject();
            result->setProperty ("input", inputFile.getFullPathName());
            result->setProperty ("outputFolder", options.outputFolder.getFullPathName());
            result->setProperty ("sampleRate", sampleRate);
            result->setProperty ("channels", channels);
            result->setProperty ("velocityColumns", stats.velocityColumns);
            result->setProperty ("roundRobinRows", stats.roundRobinRows);
            result->setProperty ("retriggerMs", engine.getRetriggerCooldownMs());
            result->setProperty ("storedSamples", stats.storedSamples);
            result->setProperty ("filledCells", stats.filledCells);
            result->setProperty ("rejectedCaptures", stats.rejectedCaptures);
            result->setProperty ("matrixFull", stats.matrixFull);
            result->setProperty ("saved", saved);
            result->setProperty ("message", message);
            result->setProperty ("cells", cells);
            out << juce::JSON::toString (juce::var (result)) << std::endl;
        }
        else
        {
            out << message << std::endl;

            if (! table.isEmpty())
            {
                out << "column  row  file                            peak dBFS  length ms" << std::endl;

                for (const auto& line : table)
                    out << line << std::endl;
            }
        }

        if (! saved)
            err << "corvel-render: " << message << " (" << options.outputFolder.getFullPathName() << ")" << std::endl;

        return saved ? 0 : 1;
    }
}
