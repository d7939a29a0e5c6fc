/*
 * Builds one LV2 instance by reading the host's features, creating the audio processor, and fixing
 * its bus layout, parameter controls and port tables. readFeatures runs first, so the URIDs and
 * block capacity are known before the processor exists. The port vectors are then sized by the
 * variant's channel count. If the processor cannot be created or refuses the layout,
 * processorOwner is left null, which isUsable reports and the destructor checks before touching
 * anything.
 */
#include "Lv2Instance.h"

#include "Lv2Features.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cstring>

namespace quenvale::lv2
{
namespace
{
// An integer option as hosts really send it: atom:Int of 4 bytes (as the
// LV2 options specification says), an 8-byte atom:Int (seen from a desktop editor) or an
// atom:Long.
bool readIntegerOption (const LV2_Options_Option& option, LV2_URID atomInt, LV2_URID atomLong, std::int64_t& result) noexcept
{
    // A missing value counts as unread and leaves result untouched, so the caller's zero stays and
    // the default block size applies.
    if (option.value == nullptr)
        return false;

    // memcpy reads the payload without assuming its alignment; 8 bytes under either type are taken
    // as a 64-bit integer.
    if ((option.type == atomInt || option.type == atomLong) && option.size == sizeof (std::int64_t))
    {
        std::memcpy (&result, option.value, sizeof (result));
        return true;
    }

    // A 4-byte atom:Int is widened to 64 bits; any other size or type is refused.
    if (option.type == atomInt && option.size == sizeof (std::int32_t))
    {
        std::int32_t value;
        std::memcpy (&value, option.value, sizeof (value));
        result = value;
        return true;
    }

    return false;
}
} // namespace

Instance::Instance (const Variant& variantIn, double rate, const LV2_Feature* const* features)
    : variant (variantIn), sampleRate (rate)
{
    readFeatures (features);

    // The lock holds the message thread off while the processor is built.
    const juce::MessageManagerLock lock;
    processorOwner.reset (createPluginFilter());

    if (processorOwner == nullptr)
        return;

    auto& p = *processorOwner;
    p.setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    p.setNonRealtime (false);

    const auto set = variant.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout busesLayout;
    busesLayout.inputBuses.add (set);
    busesLayout.outputBuses.add (set);

    // A refused layout discards the processor, so isUsable() is false and instantiation fails.
    if (! p.setBusesLayout (busesLayout))
    {
        processorOwner.reset();
        return;
    }

    formatSupport = dynamic_cast<FormatSupport*> (processorOwner.get());

    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        // Only ranged parameters get control ports, and at most 32 of them; later ones have no
        // port.
        if (ranged == nullptr || controls.size() == 32)
            continue;

        controls.push_back ({ formats::HostParameter (*ranged, formatSupport) });
    }

    portLayout.channels = variant.channels;
    // This is set after the loop because the latency port follows the last parameter: stereo with
    // 10 parameters puts latency at 2*2+10 = 14.
    portLayout.parameterCount = static_cast<int> (controls.size());
    inputs.assign (static_cast<std::size_t> (variant.channels), nullptr);
    outputs.assign (static_cast<std::size_t> (variant.channels), nullptr);
    scratchPointers.assign (static_cast<std::size_t> (variant.channels), nullptr);
}

Instance::~Instance()
{
    if (processorOwner == nullptr)
        return;

    // Deactivating first releases the processor's resources before it is destroyed.
    if (active)
        deactivate();

    // The processor's parameter tree runs a timer on the message thread.
    const juce::MessageManagerLock lock;
    processorOwner.reset();
}

void Instance::readFeatures (const LV2_Feature* const* features)
{
    if (auto* feature = findFeature (features, LV2_URID__map); feature != nullptr && feature->data != nullptr)
    {
        map = static_cast<const LV2_URID_Map*> (feature->data);

        // A map feature without a map function is treated as absent, so every URID stays zero and
        // options and state are not used.
        if (map->map == nullptr)
            map = nullptr;
    }

    if (map != nullptr)
    {
        auto id = [this] (const char* uri) { return map->map (map->handle, uri); };
        uris.atomInt = id (LV2_ATOM__Int);
        uris.atomLong = id (LV2_ATOM__Long);
        uris.atomString = id (LV2_ATOM__String);
        uris.atomBool = id (LV2_ATOM__Bool);
        uris.maxBlockLength = id (LV2_BUF_SIZE__maxBlockLength);
        uris.nominalBlockLength = id (LV2_BUF_SIZE__nominalBlockLength);
        uris.stateKey = id (stateKey);
        uris.programKey = id (programKey);
        uris.portsKey = id (portsKey);
    }

    // Options are only a hint for the size of the pieces run() works in;
    // without them (or without a map to read them) the default serves.
    std::int64_t maxBlock = 0, nominalBlock = 0;
    auto* options = findFeature (features, LV2_OPTIONS__options);

    if (map != nullptr && options != nullptr && options->data != nullptr)
    {
        // The options array ends at an entry whose key is zero and whose value is null.
        for (auto* o = static_cast<const LV2_Options_Option*> (options->data); o->key != 0 || o->value != nullptr; ++o)
        {
            // Only options for this instance are read.
            if (o->context != LV2_OPTIONS_INSTANCE)
                continue;

            if (o->key == uris.maxBlockLength)
                readIntegerOption (*o, uris.atomInt, uris.atomLong, maxBlock);
            else if (o->key == uris.nominalBlockLength)
                readIntegerOption (*o, uris.atomInt, uris.atomLong, nominalBlock);
        }
    }

    // maxBlockLength wins over nominalBlockLength. For example, a nominal length of 100000 alone
    // is clamped to 65536, while neither option gives 4096.
    const auto wanted = maxBlock > 0 ? maxBlock : (nominalBlock > 0 ? nominalBlock : defaultBlockCapacity);
    blockCapacity = static_cast<int> (std::clamp<std::int64_t> (wanted, 1, largestBlockCapacity));
}

} // namespace quenvale::lv2
