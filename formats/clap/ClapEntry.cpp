// The exported CLAP entry point and the plug-in factory of Quenvale.clap.
// Everything the host sees here comes from the identity record (compile
// definitions of the shared code, set once in the top-level build).

#include "ClapAbi.h"
#include "ClapPlugin.h"

#include <cstring>

#ifdef _WIN32
#include <juce_core/juce_core.h>
#include <windows.h>

// JUCE finds its own module (resources, window classes) through this handle;
// its own plug-in clients set it the same way, before anything else runs.
extern "C" BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        juce::Process::setCurrentModuleInstanceHandle (instance);

    return TRUE;
}
#endif

namespace quenvale::clap
{
namespace
{

// In this order, null-terminated.
const char* const descriptorFeatures[] = { "audio-effect", "de-esser", "dynamics", "stereo", nullptr };

const qclap::PluginDescriptor descriptor {
    qclap::implementedVersion,
    QUENVALE_CLAP_ID,
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    QUENVALE_VENDOR_URL,
    "", // manual URL
    "", // support URL
    JucePlugin_VersionString,
    QUENVALE_DESCRIPTION,
    descriptorFeatures
};

std::uint32_t QCLAP_CALL factoryCount (const qclap::PluginFactory*)
{
    return 1;
}

const qclap::PluginDescriptor* QCLAP_CALL factoryDescriptor (const qclap::PluginFactory*, std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

const qclap::Plugin* QCLAP_CALL factoryCreate (const qclap::PluginFactory*, const qclap::Host* host, const char* pluginId)
{
    // Only our own id creates anything. Nothing is logged: scanners read the
    // plug-in's standard output as their own channel.
    if (pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0)
        return nullptr;

    return createPluginInstance (host);
}

const qclap::PluginFactory factory { &factoryCount, &factoryDescriptor, &factoryCreate };

bool QCLAP_CALL entryInit (const char*)
{
    return true;
}

void QCLAP_CALL entryDeinit()
{
}

const void* QCLAP_CALL entryGetFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, qclap::ids::pluginFactory) == 0)
        return &factory;

    return nullptr;
}

} // namespace

const qclap::PluginDescriptor& pluginDescriptor() noexcept
{
    return descriptor;
}

} // namespace quenvale::clap

// The one symbol the file exports.
extern "C" QCLAP_EXPORT const qclap::PluginEntry clap_entry {
    qclap::implementedVersion,
    &quenvale::clap::entryInit,
    &quenvale::clap::entryDeinit,
    &quenvale::clap::entryGetFactory
};
