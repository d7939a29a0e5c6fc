/*
 * Gives tests direct access to the scope store's ring. The getters load each atomic member once,
 * and the setters store values straight into the per-bucket arrays and counters without going
 * through the store's writing rule. A bucket read gathers five separate loads, so it is consistent
 * only while nothing writes the store.
 */
#pragma once

#include "engine/ScopeStore.h"

// The scope store's internals for the tests (a friend of the store): what
// the writing rule leaves in the ring, and, for the window's tests, buckets
// and counters put in as the audio thread could leave them.
struct ScopeStoreProbe
{
    using Store = quenvale::engine::ScopeStore;

    // A plain copy of one ring slot: the delta and output extremes, and the valid flag as the
    // store holds it (1 or 0).
    struct Bucket
    {
        float dMin, dMax, oMin, oMax;
        int valid;
    };

    static bool arraysExist (const Store& s) { return s.scopeArraysExist(); }
    // Returns only the address, so a test can compare it across calls to see whether the
    // output-max array was replaced.
    static const void* outputMaxArray (const Store& s) { return s.scopeOutputMax.get(); }

    static Bucket bucket (const Store& s, int i)
    {
        // There is no bounds check here: i must lie within the arrays the store has allocated.
        const auto k = (size_t) i;
        return { s.scopeDeltaMin[k].load(), s.scopeDeltaMax[k].load(), s.scopeOutputMin[k].load(),
                 s.scopeOutputMax[k].load(), s.scopeValid[k].load() };
    }

    static int bucketCount (const Store& s) { return s.scopeBucketCount.load(); }
    static int writeIndex (const Store& s) { return s.scopeWriteIndex.load(); }
    static int validCount (const Store& s) { return s.scopeValidCount.load(); }
    static int pendingBucket (const Store& s) { return s.scopePendingBucket.load(); }
    static double samplesPerBucket (const Store& s) { return s.scopeSamplesPerBucket.load(); }
    static double sampleCounter (const Store& s) { return s.scopeSampleCounter.load(); }
    static bool hasData (const Store& s) { return s.scopeHasData.load(); }

    // Writes the five fields one store at a time, so it should not run while the audio thread
    // writes the same store; valid is kept as 1 or 0.
    static void putBucket (Store& s, int i, float dLo, float dHi, float oLo, float oHi, bool valid = true)
    {
        const auto k = (size_t) i;
        s.scopeDeltaMin[k].store (dLo);
        s.scopeDeltaMax[k].store (dHi);
        s.scopeOutputMin[k].store (oLo);
        s.scopeOutputMax[k].store (oHi);
        s.scopeValid[k].store (valid ? 1 : 0);
    }

    // These set the counters independently of the bucket contents, so a test must keep them
    // consistent with the buckets it has put in.
    static void setBucketCount (Store& s, int n) { s.scopeBucketCount.store (n); }
    static void setWriteIndex (Store& s, int i) { s.scopeWriteIndex.store (i); }
    static void setValidCount (Store& s, int n) { s.scopeValidCount.store (n); }
    static void setHasData (Store& s, bool b) { s.scopeHasData.store (b); }
};
