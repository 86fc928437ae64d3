#pragma once

#include "engine/SampleStore.h"

namespace corvel
{
    /**
        Somewhere the takes outlive the process (the app's takes folder). The capture worker hands
        it the store's contents after every change, on its own thread, never the audio thread's.
    */
    class TakeKeeper
    {
    public:
        virtual ~TakeKeeper() = default;

        /** Makes what is kept equal to the contents; false when that failed (the keeper says why
            in its own way). Called again with the next change, or a little later after a failure. */
        virtual bool keep (const SampleStore::Contents& contents) = 0;
    };
}
