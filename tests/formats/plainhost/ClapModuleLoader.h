#pragma once

// A built CLAP file opened as hosts open it: the library, its exported entry
// (initialised with the file's path) and the plug-in factory. Plain C++, for
// hosts with no framework of their own.

#include "ClapAbi.h"

#include <string>

#ifdef _WIN32
#include "WindowsHeaders.h"
#else
#include <dlfcn.h>
#endif

namespace quenvale::test::clap
{
struct LoadedClap
{
    void* library = nullptr;
    const qclap::PluginEntry* entry = nullptr;
    const qclap::PluginFactory* factory = nullptr;
    std::string error; // why `factory` is null

    // deinit, then the library is closed.
    void unload()
    {
        if (entry != nullptr)
            entry->deinit();

#ifdef _WIN32
        if (library != nullptr)
            ::FreeLibrary (static_cast<HMODULE> (library));
#else
        if (library != nullptr)
            ::dlclose (library);
#endif
        library = nullptr;
        entry = nullptr;
        factory = nullptr;
    }
};

inline LoadedClap loadClap (const std::string& path)
{
    LoadedClap loaded;

#ifdef _WIN32
    auto* handle = ::LoadLibraryA (path.c_str());

    if (handle == nullptr)
    {
        loaded.error = "LoadLibrary failed with error " + std::to_string (::GetLastError());
        return loaded;
    }

    loaded.library = handle;
    loaded.entry = reinterpret_cast<const qclap::PluginEntry*> (::GetProcAddress (handle, "clap_entry"));
#else
    // RTLD_LOCAL: the plug-in keeps its own copy of the framework apart from
    // any the host links.
    loaded.library = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (loaded.library == nullptr)
    {
        loaded.error = std::string ("dlopen failed: ") + ::dlerror();
        return loaded;
    }

    loaded.entry = static_cast<const qclap::PluginEntry*> (::dlsym (loaded.library, "clap_entry"));
#endif

    if (loaded.entry == nullptr || ! loaded.entry->init (path.c_str()))
    {
        loaded.error = "clap_entry missing or its init failed";
        loaded.entry = nullptr;
        return loaded;
    }

    loaded.factory = static_cast<const qclap::PluginFactory*> (loaded.entry->getFactory (qclap::ids::pluginFactory));

    if (loaded.factory == nullptr || loaded.factory->getPluginCount (loaded.factory) < 1)
    {
        loaded.error = "no plug-in factory";
        loaded.factory = nullptr;
    }

    return loaded;
}
} // namespace quenvale::test::clap
