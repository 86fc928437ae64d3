#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** How alike a sound is to itself some time later: what a loop's length is chosen by. */
namespace corvel::SelfSimilarity
{
    /** For every lag up to `longest`, how alike the stretch [from, to) of all channels is to
        itself that much later: 1 the same, 0 unrelated (normalised by the energy of the
        overlap). One transform: a few milliseconds for seconds of audio. Allocates. */
    std::vector<double> overLags (const juce::AudioBuffer<float>&, int from, int to, int longest);

    /** The highest peak of `similarity` within `reach` of `lag`, between samples (a parabola). */
    double peakNear (const std::vector<double>& similarity, double lag, int reach);
}
