#pragma once

#include "cli/CommandLine.h"

#include <vector>

// Renders the command line's jobs, several at a time, and tells the user how
// it goes: one line per file in input order, and a progress bar in between
// when a person watches standard error.
namespace quenvale::cli
{
// The cores this process may run on: a batch system (or taskset) may give
// it fewer than the machine has.
int usableCores();

// Renders `jobs` with up to `jobCount` at a time; each comes out as
// from a serial run. Returns the exit status: 0 when every file rendered,
// 1 when one or more failed (each says why on standard error).
int runBatch (const std::vector<Job>& jobs, RenderSettings settings, int jobCount, bool quiet);
} // namespace quenvale::cli
