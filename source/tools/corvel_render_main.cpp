// corvel-render: auto-samples recordings with the same engine as the app, many files at once.

#include "RenderOptions.h"
#include "ProgressBar.h"
#include "RenderSession.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
    /** Two inputs that would write files of the same name into the same folder. */
    juce::String clashingBaseName (const corvel::RenderOptions& options)
    {
        // Listing hits writes no files, so no names can clash.
        if (options.task == corvel::RenderOptions::Task::listHits)
            return {};

        std::set<juce::String> seen;

        for (const auto& path : options.inputs)
        {
            const auto base = options.baseNameFor (juce::File::getCurrentWorkingDirectory().getChildFile (path));

            // insert returns false in .second when the name is already in the set, so the first
            // repeated name is returned.
            if (! seen.insert (base).second)
                return base;
        }

        return {};
    }

    bool isLong (const corvel::RenderOptions& options)
    {
        // The bar is shown for several files, or for one file larger than 4 MiB.
        constexpr juce::int64 longFileBytes = 4 * 1024 * 1024; // about 20 s of stereo 48 kHz audio

        return options.inputs.size() > 1
            || juce::File::getCurrentWorkingDirectory().getChildFile (options.inputs.front()).getSize() > longFileBytes;
    }
}

int main (int argc, char* argv[])
{
    corvel::RenderOptions options;

    // A non-negative status means parsing has already ended the run, and that status is the exit
    // code.
    if (const auto status = corvel::parseRenderOptions (argc, argv, options, std::cout, std::cerr); status >= 0)
        return status;

    if (const auto clash = clashingBaseName (options); clash.isNotEmpty())
    {
        std::cerr << "corvel-render: two inputs would both write files named '" << clash
                  << "'; render them into different folders" << std::endl;
        return 2;
    }

    // results and finished are indexed by input, printed counts the reports already written and
    // worst is the highest exit status so far; all of them change only under resultsMutex.
    const auto count = options.inputs.size();
    std::vector<corvel::FileResult> results (count);
    std::vector<bool> finished (count, false);
    std::mutex resultsMutex;
    size_t printed = 0;
    int worst = 0;
    corvel::ProgressBar progress ("corvel-render", isatty (STDERR_FILENO) != 0 && isLong (options), static_cast<int> (count), "files");

    // Results are printed in the order of the inputs, each as soon as those before it are done.
    const auto printReady = [&]
    {
        // Printing stops at the first unfinished input, so a slow early file holds back later
        // ones, and the worker that finishes it then prints everything that had queued up behind
        // it.
        while (printed < count && finished[printed])
        {
            const auto& result = results[printed];
            progress.finish();

            if (! result.warning.empty())
                std::cerr << "corvel-render: warning: " << result.warning << std::endl;

            if (! result.problem.empty())
                std::cerr << "corvel-render: " << result.problem << std::endl;

            // An unreadable input in JSON mode gives one line of JSON naming its full path and the
            // problem, in place of a report.
            if (result.exitStatus == 2 && options.json)
            {
                auto* error = new juce::DynamicObject();
                error->setProperty ("input", juce::File::getCurrentWorkingDirectory().getChildFile (options.inputs[printed]).getFullPathName());
                error->setProperty ("error", juce::String (result.problem));
                std::cout << juce::JSON::toString (juce::var (error), true) << std::endl;
            }
            else
            {
                // The header only appears with more than one input, in table mode.
                if (count > 1 && ! options.json)
                    std::cout << "== " << options.inputs[printed] << "\n";

                std::cout << result.report << std::flush;
            }

            // Exit statuses combine as a maximum: 2 outranks 1, which outranks 0.
            worst = juce::jmax (worst, result.exitStatus);
            ++printed;
        }
    };

    // Each worker takes its next index by atomic post-increment, so every input is rendered
    // exactly once.
    std::atomic<size_t> next { 0 };
    // hardware_concurrency may return 0, hence the floor of 1.
    const auto cores = static_cast<size_t> (juce::jmax (1u, std::thread::hardware_concurrency()));
    // A positive jobs value overrides the core count, and there are never more workers than files;
    // for example, 3 files on 8 cores give 3 workers.
    const auto workers = juce::jmin (count, options.jobs > 0 ? static_cast<size_t> (options.jobs) : cores);
    std::vector<std::thread> threads;

    for (size_t w = 0; w < workers; ++w)
    {
        threads.emplace_back ([&]
        {
            for (auto index = next++; index < count; index = next++)
            {
                auto result = corvel::renderFile (options, options.inputs[index], [&progress, index] (double fraction)
                {
                    progress.update (index, fraction);
                });

                // The lock also covers printing, so two workers' output never interleaves.
                const std::lock_guard<std::mutex> lock (resultsMutex);
                results[index] = std::move (result);
                finished[index] = true;
                printReady();
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    // The bar is finished once more after every thread has joined.
    progress.finish();
    return worst;
}
