// A VST3 bundle whose library aborts as soon as a host initialises it: what corvel-sample must
// report as a crash while loading, not as an empty instrument.

#include <cstdlib>

extern "C" __attribute__ ((visibility ("default"))) bool ModuleEntry (void*);
extern "C" __attribute__ ((visibility ("default"))) void* GetPluginFactory();

extern "C" bool ModuleEntry (void*)
{
    std::abort();
}

extern "C" void* GetPluginFactory()
{
    std::abort();
}
