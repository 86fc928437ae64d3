/*
 * Turns a slice report or a plan into the short lines the run's page shows: one line for each kind
 * of flagged take, the take a run is on, and a rounded-up duration. Notes are named by key and
 * velocity only, so the round robins of one note share one entry.
 */
#include "RunSummary.h"

#include "engine/instruments/Instrument.h"

#include <cmath>
#include <functional>

namespace corvel::RunSummary
{
    namespace
    {
        juce::String noteOf (const TakeResult& take)
        {
            return noteName (take.key) + " v" + juce::String (take.velocity);
        }
    }

    // Every kind is checked against every take, in report order. A take can appear under several
    // kinds, and a kind that no take matches gives no line.
    juce::StringArray flagLines (const SliceReport& report)
    {
        struct Kind
        {
            const char* words;
            std::function<bool (const TakeResult&)> applies;
        };

        const Kind kinds[] {
            { "SILENT", [] (const TakeResult& t) { return t.silent; } },
            { "CLIPPED", [] (const TakeResult& t) { return t.clipped; } },
            { "OFF PITCH", [] (const TakeResult& t) { return t.offPitch; } },
            { "CUT AT THE MAXIMUM TAIL", [] (const TakeResult& t) { return t.cutAtLimit; } },
            { "NO LOOP FOUND", [] (const TakeResult& t) { return t.flags().contains ("no-loop"); } },
        };

        juce::StringArray lines;

        for (const auto& kind : kinds)
        {
            juce::StringArray notes;

            for (const auto& take : report.takes)
                if (kind.applies (take))
                    notes.addIfNotAlreadyThere (noteOf (take));

            if (notes.isEmpty())
                continue;

            // At most six notes are listed. With nine matching notes the line lists the first six,
            // then " and 3 more".
            constexpr int shown = 6;
            auto line = juce::String (kind.words) + ": " + notes.joinIntoString (", ", 0, shown);

            if (notes.size() > shown)
                line << " and " << (notes.size() - shown) << " more";

            lines.add (line);
        }

        return lines;
    }

    juce::String takeLine (const SamplingPlan& plan, int takeIndex)
    {
        // Any index outside the plan reads as calibration, including the -1 given while no take is
        // playing.
        if (takeIndex < 0 || takeIndex >= static_cast<int> (plan.takes.size()))
            return "CALIBRATING";

        const auto& take = plan.takes[static_cast<size_t> (takeIndex)];
        // Round robins and positions are counted from one here. Index 22 of a 96-take plan ends in
        // "23 of 96".
        return noteName (take.note.key) + " v" + juce::String (take.note.velocity) + " rr" + juce::String (take.roundRobin + 1) + ", "
             + juce::String (takeIndex + 1) + " of " + juce::String (static_cast<int> (plan.takes.size()));
    }

    juce::String duration (double seconds)
    {
        // Negative times count as zero, and fractions round up. 59.2 s becomes 60 and reads "1 min
        // 0 s". 3725 s reads "1 h 2 min", because seconds are dropped past the hour.
        const auto whole = static_cast<int> (std::ceil (juce::jmax (0.0, seconds)));

        if (whole < 60)
            return juce::String (whole) + " s";

        if (whole < 3600)
            return juce::String (whole / 60) + " min " + juce::String (whole % 60) + " s";

        return juce::String (whole / 3600) + " h " + juce::String ((whole / 60) % 60) + " min";
    }
}
