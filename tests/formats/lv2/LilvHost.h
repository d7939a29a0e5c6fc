#pragma once

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A small LV2 host on the LV2 reference library (lilv), for loading a built
// bundle the way most Linux hosts do: the bundle's own turtle decides the
// ports, and the host offers exactly the features a test asks for.
namespace quenvale::test::lv2
{

// How a host passes the block-length options, as hosts really do it.
enum class BlockOption
{
    none,       // no options feature at all
    int32,      // atom:Int of 4 bytes, as LV2 says
    int64AsInt, // atom:Int of 8 bytes (seen from a desktop editor)
    long64,     // atom:Long
};

struct Features
{
    bool map = true;
    bool boundedBlockLength = true;
    BlockOption blockOption = BlockOption::int32;
    int maxBlockLength = 512;
};

class World
{
public:
    explicit World (const std::string& bundlePath);
    ~World();

    const LilvPlugin* plugin (const std::string& uri) const;
    LilvWorld* get() const noexcept { return world; }

    LV2_URID_Map* map() noexcept { return &mapFeatureData; }
    LV2_URID_Unmap* unmap() noexcept { return &unmapFeatureData; }
    std::uint32_t id (const std::string& uri);

    World (const World&) = delete;
    World& operator= (const World&) = delete;

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle, const char*);
    static const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID);

    LilvWorld* world = nullptr;
    std::mutex uriMutex;
    std::vector<std::unique_ptr<std::string>> uris; // URID n is uris[n - 1]
    LV2_URID_Map mapFeatureData {};
    LV2_URID_Unmap unmapFeatureData {};
};

// One instance with every port connected to a buffer of its own: audio
// inputs and outputs of `capacity` samples, one float per control port.
class Instance
{
public:
    Instance (World&, const std::string& uri, double sampleRate, const Features&, int capacity = 1 << 17);
    ~Instance();

    bool isValid() const noexcept { return instance != nullptr; }
    void* handle() const noexcept { return lilv_instance_get_handle (instance); }
    std::uint32_t portIndex (const std::string& symbol) const { return portBySymbol.at (symbol); }

    int audioInputs() const noexcept { return static_cast<int> (audioIn.size()); }
    int audioOutputs() const noexcept { return static_cast<int> (audioOut.size()); }
    float* input (int channel) { return buffers[audioIn[static_cast<std::size_t> (channel)]].data(); }
    const float* output (int channel) { return buffers[audioOut[static_cast<std::size_t> (channel)]].data(); }

    // The control port with this symbol; throws for an unknown symbol.
    float& control (const std::string& symbol);
    bool hasPort (const std::string& symbol) const;

    // For hosts that connect ports to memory of their own between runs.
    LilvInstance* raw() const noexcept { return instance; }
    const LilvPlugin* lilvPlugin() const noexcept { return plugin; }
    std::uint32_t audioInputPort (int channel) const { return audioIn.at (static_cast<std::size_t> (channel)); }
    std::uint32_t audioOutputPort (int channel) const { return audioOut.at (static_cast<std::size_t> (channel)); }
    void connect (std::uint32_t port, void* data) noexcept { lilv_instance_connect_port (instance, port, data); }

    void activate();
    void deactivate();
    void run (std::uint32_t frames);

    // Whole signals, run in pieces of `blockSize`: the plug-in's output.
    std::vector<std::vector<float>> process (const std::vector<std::vector<float>>& input, int blockSize);

    // The state as lilv serialises it (port values and the plug-in's own
    // properties), and back.
    std::string saveState();
    bool restoreStateFromString (const std::string& turtle);
    bool restoreStateFromFile (const std::string& path);
    // Writes state.ttl (and the manifest) into dir.
    bool saveStateToDirectory (const std::string& dir);

private:
    bool restore (LilvState*);

    World& world;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;

    std::vector<std::vector<float>> buffers; // one per port
    std::map<std::string, std::uint32_t> portBySymbol;
    std::vector<std::uint32_t> audioIn, audioOut;

    // Feature data that must outlive the instance.
    std::int64_t blockLengthValue = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStorage;
    std::vector<const LV2_Feature*> featureList;
};

} // namespace quenvale::test::lv2
