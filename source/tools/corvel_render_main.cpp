// corvel-render: auto-samples a recording with the same engine as the app.

#include "RenderOptions.h"
#include "RenderSession.h"

#include <iostream>
#include <unistd.h>

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    corvel::RenderOptions options;
    juce::String error;

    if (! corvel::parseRenderOptions (args, options, error))
    {
        std::cerr << "corvel-render: " << error << "\n\n" << corvel::renderUsageText();
        return 2;
    }

    if (options.help)
    {
        std::cout << corvel::renderUsageText();
        return 0;
    }

    return corvel::runRender (options, std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
}
