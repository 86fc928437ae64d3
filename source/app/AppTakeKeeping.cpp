/*
 * Keeps the processor's takes in a folder on disk. The constructor locks the folder, loads its
 * takes and matrix size into the engine, reports what came back and any problems, then hands the
 * folder to the engine and starts a timer. The timer checks the folder's problem every half second
 * and warns once for each stretch of failure. finish(), which the destructor also runs, waits for
 * pending writes, detaches the folder from the engine and releases it. While folder is null (the
 * lock failed, or after finish) the timer, allTakesKept and finish do nothing more.
 */
#include "app/AppTakeKeeping.h"
#include "plugin/PluginProcessor.h"

#include <iostream>

namespace corvel
{
    namespace
    {
        // How often timerCallback asks the folder for a write problem.
        constexpr int failureCheckMs = 500;
        const char* const inMemoryOnly = "Until then your takes are kept in memory only: save them before quitting.";
    }

    AppTakeKeeping::AppTakeKeeping (VanekoautosamplerAudioProcessor& processorToUse, const juce::File& folderToUse,
                                    juce::Component* windowForMessages)
        : processor (processorToUse), window (windowForMessages), folder (std::make_unique<TakeFolder> (folderToUse))
    {
        juce::String problem;

        // On a failed lock the constructor returns before loading anything, so the engine never
        // gets the folder, the timer never starts and allTakesKept stays false.
        if (! folder->lock (problem))
        {
            tell ("Takes kept in memory only", "Corvel cannot keep its takes in " + folderToUse.getFullPathName() + ": " + problem
                                                   + ".\n\nThe takes of this window are kept in memory only: save them before quitting.");
            folder.reset();
            return;
        }

        auto loaded = folder->load();
        auto& engine = processor.getEngine();

        // Both sizes must be positive; otherwise the processor keeps its current matrix size.
        if (loaded.columns > 0 && loaded.rows > 0)
            processor.setMatrixDimensions (loaded.columns, loaded.rows);

        const auto count = static_cast<int> (loaded.takes.size());

        if (count > 0)
        {
            // The value the engine returns from restoring is handed back to the folder through
            // adoptEpoch.
            folder->adoptEpoch (engine.restoreTakes (std::move (loaded.takes), loaded.saved));
            processor.postNotice (restoredText (count));
        }

        if (! loaded.problems.isEmpty())
        {
            auto text = "In " + folderToUse.getFullPathName() + ": " + loaded.problems.joinIntoString ("; ") + ".";

            // The set-aside list is added only when the load moved something aside.
            if (! loaded.setAside.isEmpty())
                text << "\n\nMoved into \"" << TakeFolder::setAsideFolderName << "\" there: " << loaded.setAside.joinIntoString (", ") << ".";

            tell ("Takes folder", text);
        }

        // The engine holds this raw pointer, so finish clears it before the folder is destroyed.
        engine.keepTakesWith (folder.get());
        startTimer (failureCheckMs);
    }

    AppTakeKeeping::~AppTakeKeeping()
    {
        // Teardown goes through finish so the engine never keeps a pointer to a destroyed folder.
        finish();
    }

    juce::File AppTakeKeeping::defaultFolder (const juce::File& settingsFile)
    {
        return settingsFile.getSiblingFile ("Takes");
    }

    juce::String AppTakeKeeping::restoredText (int count)
    {
        // For example 1 gives "1 TAKE CAME BACK FROM THE LAST SESSION" and 3 gives "3 TAKES CAME
        // BACK FROM THE LAST SESSION".
        return juce::String (count) + (count == 1 ? " TAKE CAME BACK" : " TAKES CAME BACK") + " FROM THE LAST SESSION";
    }

    bool AppTakeKeeping::allTakesKept (int timeoutMs)
    {
        // Memory-only keeping (null folder) reports false at once, without waiting.
        return folder != nullptr && processor.getEngine().waitUntilTakesKept (timeoutMs);
    }

    void AppTakeKeeping::finish()
    {
        // Stopped first so no check runs while the folder is being released.
        stopTimer();

        if (folder == nullptr)
            return;

        auto& engine = processor.getEngine();
        // Pending writes get up to 2000 ms; the steps below run whatever the result.
        engine.waitUntilTakesKept (2000);
        engine.keepTakesWith (nullptr);
        folder.reset();
    }

    void AppTakeKeeping::timerCallback()
    {
        if (folder == nullptr)
            return;

        const auto problem = folder->getProblem();

        // Told once for each time keeping stops working; quiet again once it works.
        if (problem.isEmpty())
        {
            // Clearing the flag means the next failure gets its own message.
            failureTold = false;
            return;
        }

        if (! failureTold)
        {
            failureTold = true;
            tell ("Takes not kept on disk", "Corvel cannot write its takes into " + folder->getFolder().getFullPathName() + ": "
                                                + problem + ".\n\nIt tries again with every new take. " + inMemoryOnly);
        }
    }

    void AppTakeKeeping::tell (const juce::String& title, const juce::String& text)
    {
        // The window pointer is null when none was given or the window has since been deleted.
        if (window == nullptr)
        {
            std::cerr << "Corvel: " << title << ": " << text << std::endl;
            return;
        }

        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text, {}, window);
    }
}
