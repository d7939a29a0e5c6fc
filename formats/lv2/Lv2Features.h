#pragma once

#include <lv2/core/lv2.h>

#include <cstring>

namespace quenvale::lv2
{

// The host's feature with this URI, or null.
inline const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, uri) == 0)
                return *f;

    return nullptr;
}

} // namespace quenvale::lv2
