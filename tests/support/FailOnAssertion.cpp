// With JUCE's assertions on (CORVEL_ASSERTIONS), a failed jassert ends the test program at once,
// naming its place: an assertion is a fault to fix, never a line to scroll past.

#include "support/ExpectedAssertions.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <iostream>

namespace
{
    struct FailingLogger final : juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            std::cerr << message << std::endl;

            const auto* allowed = corvel::test::juceAssertionsAllowedIn.load();

            if (message.startsWith ("JUCE Assertion failure") && (allowed == nullptr || ! message.contains (allowed)))
            {
                std::cerr << "A JUCE assertion failed: the test program stops here." << std::endl;
                std::abort();
            }
        }
    };

    // Never destroyed: assertions may fire while the program ends.
    FailingLogger* const failingLogger = [] { auto* logger = new FailingLogger(); juce::Logger::setCurrentLogger (logger); return logger; }();
}
