#pragma once

#include <functional>

namespace corvel
{
    /** Of a block's inputs: the first one captured, and how many (0: none, 1: mono, 2: stereo). */
    struct InputSelection
    {
        int first = 0;
        int count = 0;

        bool operator== (const InputSelection& other) const { return first == other.first && count == other.count; }
    };

    /** Chooses, as a device starts, which of the bus's `busInputs` inputs are captured. */
    using InputChooser = std::function<InputSelection (int busInputs)>;
}
