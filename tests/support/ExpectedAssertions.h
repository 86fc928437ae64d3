#pragma once

// In the build with JUCE's assertions on, a failed assertion ends the test program
// (FailOnAssertion.cpp). A test that hands JUCE something hostile on purpose (a device that
// reports a rate of 0 Hz) allows JUCE's own assertions in the one file that complains of it.

#include <atomic>

namespace corvel::test
{
    inline std::atomic<const char*> juceAssertionsAllowedIn { nullptr };

    struct AllowJuceAssertionsIn
    {
        explicit AllowJuceAssertionsIn (const char* fileName) : previous (juceAssertionsAllowedIn.exchange (fileName)) {}
        ~AllowJuceAssertionsIn() { juceAssertionsAllowedIn.store (previous); }

        AllowJuceAssertionsIn (const AllowJuceAssertionsIn&) = delete;
        AllowJuceAssertionsIn& operator= (const AllowJuceAssertionsIn&) = delete;

    private:
        const char* previous;
    };
}
