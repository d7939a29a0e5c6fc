#pragma once

// Counts the heap allocations (see HeapCounter.h) and the mutex locks taken
// on the calling thread while a RealtimeCounter lives. Include this in
// exactly one source file of a test binary that exports its symbols: it
// replaces pthread_mutex_lock for that binary and for plug-ins it loads.

#include "HeapCounter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace quenvale::test
{
inline thread_local long mutexLocks = 0;

struct RealtimeCounter : HeapCounter
{
    RealtimeCounter() { mutexLocks = 0; }
};
} // namespace quenvale::test

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFn = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<LockFn> (::dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    if (quenvale::test::heapCounting)
        ++quenvale::test::mutexLocks;

    return real (mutex);
}
