/*
 * Reports which kernels this build and processor can run, and lowers a requested kernel to the
 * widest one that runs.
 */
#include "Simd.h"

namespace quenvale::dsp
{
bool isSupported (Kernel k) noexcept
{
#if ! QUENVALE_SIMD_KERNELS
    return k == Kernel::scalar;
#else
    __builtin_cpu_init();
    switch (k)
    {
        case Kernel::avx512: return __builtin_cpu_supports ("avx512f");
        case Kernel::avx2: return __builtin_cpu_supports ("avx2");
        case Kernel::sse2:
        case Kernel::scalar: return true;
    }
    return false;
#endif
}

Kernel widestSupportedUpTo (Kernel k) noexcept
{
    // This always ends, at scalar at the latest, which both builds report as supported.
    while (! isSupported (k))
        k = (Kernel) ((int) k - 1);
    return k;
}
} // namespace quenvale::dsp
