// The one file of the fuzzer that replaces the allocator and
// pthread_mutex_lock (LockCounter.h): the binary exports them, so the loaded
// plug-in's calls land here too.

#include "Host.h"

#include "LockCounter.h"

namespace quenvale::hostfuzz
{
RealtimeScope::RealtimeScope (RealtimeTally& t) noexcept : tally (t)
{
    test::heapAllocations = 0;
    test::mutexLocks = 0;
    test::heapCounting = true;
}

RealtimeScope::~RealtimeScope()
{
    test::heapCounting = false;
    tally.allocations += test::heapAllocations;
    tally.locks += test::mutexLocks;
}
} // namespace quenvale::hostfuzz
