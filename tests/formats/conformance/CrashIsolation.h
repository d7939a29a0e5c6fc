#pragma once

// The checks that feed a plug-in hostile input try each input in a process of
// its own, so that a crash fails one check instead of ending the whole run.
// POSIX forks the live instance for every attempt. Windows has no fork: the
// test binary starts itself again in a child mode that makes an instance of
// the same format and replays the attempts, one child for all of them, and a
// new one after each crash, from the attempt after it.

#include "HostedPlugin.h"

#include <optional>
#include <string>
#include <vector>

namespace quenvale::conformance
{

// For each of `states`: how loading it into an instance that holds
// `original` ended the process that did it ("signal 11", "exception
// 0xc0000005"), or an empty text where the load returned. `live` holds
// `original` and is left untouched; `format` names its entry in
// formatsUnderTest().
std::vector<std::string> crashesLoadingStates (HostedPlugin& live, const std::string& format, const Bytes& original,
                                               const std::vector<Bytes>& states);

// The child's side, called first thing in main: when the command line asks
// for a probe, runs it and gives the process's exit status.
std::optional<int> runCrashProbeChild (int argc, char** argv);

} // namespace quenvale::conformance
