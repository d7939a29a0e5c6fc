/*
 * Hosts one LV2 plug-in through lilv for the tests. World loads the LV2 specifications and a
 * single bundle, and keeps a URID map whose ids are positions in a list. Instance instantiates one
 * plug-in from that bundle, gives every audio and control port a buffer, and passes the features a
 * test asks for, plus an options array carrying the block length. process pushes input through
 * those port buffers block by block. State goes to and from Turtle text or files, and control
 * values travel through callbacks that read and write the same port buffers, so a World must
 * outlive every Instance built on it.
 */
#include "LilvHost.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quenvale::test::lv2
{

World::World (const std::string& bundlePath) : world (lilv_world_new())
{
    // The feature handle is this, so the static mapUri and unmapUri can reach the World back.
    mapFeatureData = { this, &World::mapUri };
    unmapFeatureData = { this, &World::unmapUri };

    // Only this bundle (plus the LV2 specification's own, which lilv needs
    // to read the descriptions): a copy in ~/.lv2 must not stand in for it.
    auto path = std::filesystem::absolute (bundlePath).string();
    // lilv expects a bundle's file URI to end in a slash, since it names a directory.
    if (path.empty() || path.back() != '/')
        path += '/';

    auto* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
    // Specifications and classes are loaded first, then this one bundle, so no other installed
    // copy is found.
    lilv_world_load_specifications (world);
    lilv_world_load_plugin_classes (world);
    lilv_world_load_bundle (world, bundle);
    lilv_node_free (bundle);
}

World::~World() { lilv_world_free (world); }

const LilvPlugin* World::plugin (const std::string& uri) const
{
    auto* node = lilv_new_uri (world, uri.c_str());
    const auto* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    lilv_node_free (node);
    return found;
}

// Goes through the same map the plug-in uses, so ids agree on both sides.
std::uint32_t World::id (const std::string& uri) { return mapUri (this, uri.c_str()); }

// Ids start at 1, since 0 is no valid URID: the first new URI gets 1, the next 2. Strings are held
// by unique_ptr so the pointers unmap returns stay valid when the vector grows. The mutex lets the
// plug-in map from any thread.
LV2_URID World::mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    auto& self = *static_cast<World*> (handle);
    const std::lock_guard<std::mutex> lock (self.uriMutex);

    for (std::size_t i = 0; i < self.uris.size(); ++i)
        if (*self.uris[i] == uri)
            return static_cast<LV2_URID> (i + 1);

    self.uris.push_back (std::make_unique<std::string> (uri));
    return static_cast<LV2_URID> (self.uris.size());
}

const char* World::unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID id)
{
    auto& self = *static_cast<World*> (handle);
    const std::lock_guard<std::mutex> lock (self.uriMutex);
    // Ids 0 and unknown ones give null.
    return id >= 1 && id <= self.uris.size() ? self.uris[id - 1]->c_str() : nullptr;
}

//==============================================================================
Instance::Instance (World& worldIn, const std::string& uri, double sampleRate, const Features& features, int capacity)
    : world (worldIn), plugin (world.plugin (uri))
{
    if (plugin == nullptr)
        return;

    auto* w = world.get();
    auto* audioClass = lilv_new_uri (w, LV2_CORE__AudioPort);
    auto* inputClass = lilv_new_uri (w, LV2_CORE__InputPort);
    auto* controlClass = lilv_new_uri (w, LV2_CORE__ControlPort);

    const auto portCount = lilv_plugin_get_num_ports (plugin);
    buffers.resize (portCount);
    std::vector<float> defaults (portCount, 0.0f);
    // A port without a default yields NaN here, and control ports then start at 0.
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

    for (std::uint32_t i = 0; i < portCount; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        portBySymbol[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = i;

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            // Audio ports hold capacity samples. Ports of any other class keep an empty buffer and
            // are connected to null.
            buffers[i].assign (static_cast<std::size_t> (capacity), 0.0f);
            (lilv_port_is_a (plugin, port, inputClass) ? audioIn : audioOut).push_back (i);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            buffers[i].assign (1, std::isnan (defaults[i]) ? 0.0f : defaults[i]);
        }
    }

    lilv_node_free (audioClass);
    lilv_node_free (inputClass);
    lilv_node_free (controlClass);

    // At most four features are pushed, so this reserve means no reallocation moves the entries
    // featureList points to.
    featureStorage.reserve (4);

    if (features.map)
        featureStorage.push_back ({ LV2_URID__map, world.map() });

    if (features.map)
        featureStorage.push_back ({ LV2_URID__unmap, world.unmap() });

    if (features.boundedBlockLength)
        featureStorage.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });

    // int32 announces 4 bytes of type Int, long64 8 bytes of type Long; blockLengthValue, a
    // member, lives as long as the instance.
    if (features.blockOption != BlockOption::none)
    {
        blockLengthValue = features.maxBlockLength;
        const auto narrow = features.blockOption == BlockOption::int32;
        const auto type = world.id (features.blockOption == BlockOption::long64 ? LV2_ATOM__Long : LV2_ATOM__Int);

        // Little-endian: the first four bytes of the 64-bit value are the 32-bit one.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, world.id (LV2_BUF_SIZE__maxBlockLength),
                             narrow ? 4u : 8u, type, &blockLengthValue });
        // An all-zero entry ends the options array. options.data() is taken only after both
        // pushes, so it stays valid.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        featureStorage.push_back ({ LV2_OPTIONS__options, options.data() });
    }

    for (auto& f : featureStorage)
        featureList.push_back (&f);

    // LV2 feature lists end with a null pointer.
    featureList.push_back (nullptr);

    instance = lilv_plugin_instantiate (plugin, sampleRate, featureList.data());

    if (instance == nullptr)
        return;

    // Ports are connected only after instantiation, and empty buffers go in as null.
    for (std::uint32_t i = 0; i < portCount; ++i)
        lilv_instance_connect_port (instance, i, buffers[i].empty() ? nullptr : buffers[i].data());
}

Instance::~Instance()
{
    if (instance == nullptr)
        return;

    // An active instance is deactivated before it is freed.
    if (active)
        lilv_instance_deactivate (instance);

    lilv_instance_free (instance);
}

float& Instance::control (const std::string& symbol)
{
    const auto found = portBySymbol.find (symbol);

    // A control port is told apart by its one-element buffer; unknown symbols throw.
    if (found == portBySymbol.end() || buffers[found->second].size() != 1)
        throw std::runtime_error ("no control port " + symbol);

    return buffers[found->second][0];
}

bool Instance::hasPort (const std::string& symbol) const { return portBySymbol.count (symbol) > 0; }

void Instance::activate()
{
    lilv_instance_activate (instance);
    active = true;
}

void Instance::deactivate()
{
    lilv_instance_deactivate (instance);
    active = false;
}

void Instance::run (std::uint32_t frames) { lilv_instance_run (instance, frames); }

std::vector<std::vector<float>> Instance::process (const std::vector<std::vector<float>>& input, int blockSize)
{
    // Length comes from the first input channel. Blocks run at blockSize and the last one is
    // shorter: 1000 samples at 256 run as 256, 256, 256, 232. blockSize must not exceed the
    // buffers' capacity.
    const auto length = input.empty() ? 0 : static_cast<int> (input[0].size());
    std::vector<std::vector<float>> output (audioOut.size(), std::vector<float> (static_cast<std::size_t> (length)));

    for (int offset = 0; offset < length; offset += blockSize)
    {
        const auto n = std::min (blockSize, length - offset);

        for (std::size_t ch = 0; ch < audioIn.size(); ++ch)
            std::copy_n (input[std::min (ch, input.size() - 1)].begin() + offset, n, buffers[audioIn[ch]].begin());

        run (static_cast<std::uint32_t> (n));

        for (std::size_t ch = 0; ch < audioOut.size(); ++ch)
            std::copy_n (buffers[audioOut[ch]].begin(), n, output[ch].begin() + offset);
    }

    return output;
}

//==============================================================================
namespace
{
// The value is read straight from the port buffer as one float of type atom Float; unknown symbols
// give null and are left out of the state.
const void* portValue (const char* symbol, void* userData, std::uint32_t* size, std::uint32_t* type)
{
    auto& self = *static_cast<std::pair<Instance*, World*>*> (userData);

    if (! self.first->hasPort (symbol))
        return nullptr;

    *size = sizeof (float);
    *type = self.second->id (LV2_ATOM__Float);
    return &self.first->control (symbol);
}

void setPortValue (const char* symbol, void* userData, const void* value, std::uint32_t size, std::uint32_t type)
{
    auto& self = *static_cast<std::pair<Instance*, World*>*> (userData);

    // Values of any other size or type are ignored, leaving the port as it was.
    if (self.first->hasPort (symbol) && size == sizeof (float) && type == self.second->id (LV2_ATOM__Float))
        std::memcpy (&self.first->control (symbol), value, sizeof (float));
}
} // namespace

std::string Instance::saveState()
{
    std::pair<Instance*, World*> context { this, &world };
    // No directories are given, so the state must be plain data that fits in a string; on failure
    // the result is empty.
    auto* state = lilv_state_new_from_instance (plugin, instance, world.map(), nullptr, nullptr, nullptr, nullptr,
                                                &portValue, &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    if (state == nullptr)
        return {};

    char* text = lilv_state_to_string (world.get(), world.map(), world.unmap(), state, "urn:quenvale:test-state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

bool Instance::saveStateToDirectory (const std::string& dir)
{
    std::pair<Instance*, World*> context { this, &world };
    // dir serves as the scratch, copy, link and save directory, and state.ttl is written in it.
    auto* state = lilv_state_new_from_instance (plugin, instance, world.map(), nullptr, dir.c_str(), dir.c_str(), dir.c_str(),
                                                &portValue, &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    if (state == nullptr)
        return false;

    const auto status = lilv_state_save (world.get(), world.map(), world.unmap(), state, nullptr, dir.c_str(), "state.ttl");
    lilv_state_free (state);
    return status == 0;
}

// Takes ownership of state and frees it. It answers true whenever the state parsed, because
// lilv_state_restore returns nothing to check.
bool Instance::restore (LilvState* state)
{
    if (state == nullptr)
        return false;

    std::pair<Instance*, World*> context { this, &world };
    lilv_state_restore (state, instance, &setPortValue, &context, 0, nullptr);
    lilv_state_free (state);
    return true;
}

bool Instance::restoreStateFromString (const std::string& turtle)
{
    return restore (lilv_state_new_from_string (world.get(), world.map(), turtle.c_str()));
}

bool Instance::restoreStateFromFile (const std::string& path)
{
    return restore (lilv_state_new_from_file (world.get(), world.map(), nullptr, path.c_str()));
}

} // namespace quenvale::test::lv2
