/*
 * Embeds an LV2 plug-in's own UI. The constructor takes the first UI that lilv lists and dlopens
 * its binary. It then asks lv2ui_descriptor for the descriptor whose URI matches and instantiates
 * it with the host's features, instance-access and the parent window. Any failure sets `failure`
 * and leaves `handle` null, so valid() is false and idle() and portEvent() do nothing. Values the
 * UI moves come back through the static writeFunction, which gets the object back from the
 * controller pointer.
 */
#include "Lv2UiHost.h"

#include <lv2/instance-access/instance-access.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>

namespace quenvale::test::lv2
{
EmbeddedUi::EmbeddedUi (const LilvPlugin* plugin, LilvInstance* instance, unsigned long parentWindow,
                        const LV2_Feature* const* hostFeatures, Write writeIn)
    : write (std::move (writeIn))
{
    auto* uis = lilv_plugin_get_uis (plugin);

    if (uis == nullptr || lilv_uis_size (uis) == 0)
    {
        failure = "the plug-in lists no UI";
        lilv_uis_free (uis);
        return;
    }

    // Only the first UI is tried. Its paths and URI are copied into owned strings before
    // lilv_uis_free releases the collection.
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    std::unique_ptr<char, decltype (&lilv_free)> path (lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr), &lilv_free);
    std::unique_ptr<char, decltype (&lilv_free)> bundle (lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr), &lilv_free);
    const std::string uiUri = lilv_node_as_uri (lilv_ui_get_uri (ui));
    lilv_uis_free (uis);

    library = dlopen (path.get(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        failure = std::string ("dlopen of the UI failed: ") + dlerror();
        return;
    }

    const auto getDescriptor = reinterpret_cast<const LV2UI_Descriptor* (*) (std::uint32_t)> (dlsym (library, "lv2ui_descriptor"));

    // Indices are asked from 0 until the binary returns null. The loop leaves `descriptor` on the
    // match, or null when nothing matched or the symbol is missing.
    for (std::uint32_t i = 0; getDescriptor != nullptr && (descriptor = getDescriptor (i)) != nullptr; ++i)
        if (std::strcmp (descriptor->URI, uiUri.c_str()) == 0)
            break;

    if (descriptor == nullptr)
    {
        failure = "the UI binary does not list its UI";
        return;
    }

    // instance-access gives the UI the plug-in's own handle. parent carries the X11 window id as a
    // pointer value.
    const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance) };
    const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (parentWindow) };
    std::vector<const LV2_Feature*> features;

    // The host's features come first, then the two added here, then the null terminator the array
    // needs.
    for (auto* const* f = hostFeatures; f != nullptr && *f != nullptr; ++f)
        features.push_back (*f);

    features.push_back (&access);
    features.push_back (&parent);
    features.push_back (nullptr);

    LV2UI_Widget widget = nullptr;
    // `this` is passed as the controller so that writeFunction can find this object.
    handle = descriptor->instantiate (descriptor, lilv_node_as_uri (lilv_plugin_get_uri (plugin)), bundle.get(), &writeFunction,
                                      this, &widget, features.data());

    if (handle == nullptr)
    {
        failure = "the UI did not instantiate";
        return;
    }

    if (descriptor->extension_data != nullptr)
        idleInterface = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
}

EmbeddedUi::~EmbeddedUi()
{
    // cleanup runs before dlclose because the descriptor's functions live in the closed binary.
    if (handle != nullptr)
        descriptor->cleanup (handle);

    if (library != nullptr)
        dlclose (library);
}

void EmbeddedUi::idle()
{
    if (handle != nullptr && idleInterface != nullptr)
        idleInterface->idle (handle);
}

void EmbeddedUi::portEvent (std::uint32_t port, float value)
{
    if (handle != nullptr && descriptor->port_event != nullptr)
        descriptor->port_event (handle, port, sizeof (float), 0, &value);
}

void EmbeddedUi::writeFunction (LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                                const void* buffer)
{
    auto& self = *static_cast<EmbeddedUi*> (controller);

    // Only protocol 0 writes of one float are forwarded; other protocols are dropped. memcpy reads
    // the value without assuming the buffer's alignment.
    if (self.write && protocol == 0 && size == sizeof (float) && buffer != nullptr)
    {
        float value;
        std::memcpy (&value, buffer, sizeof (value));
        self.write (port, value);
    }
}
} // namespace quenvale::test::lv2
