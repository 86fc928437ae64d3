#pragma once

// Counts what a thread does inside a marked section: every allocation and free (the malloc family,
// which operator new and delete use too), every call that can block on a lock (mutexes, read-write
// locks, semaphore and condition waits, timed or not), every file call (open, read, write, the
// stdio streams) and every sleep or yield. This test program replaces those functions with
// counting versions that forward to the C library's own.

namespace corvel::test::realtime
{
    struct Counts
    {
        int allocations = 0;
        int frees = 0;
        int blockingCalls = 0;
        int fileCalls = 0;
        int sleeps = 0;      // sleeps and yields: a thread that gives up its time
    };

    /** Marks the calling thread as the audio thread for its lifetime. */
    struct AudioThreadSection
    {
        AudioThreadSection();
        ~AudioThreadSection();
    };

    Counts counts();
    void resetCounts();

    /** Whether the counting versions are really in use (a sanity check for the test itself). */
    bool countingIsActive();
}
