#pragma once

// <windows.h> for the test hosts' Windows branches, without the min and max
// macros that would break std::min and std::max, and without the rarely used
// parts of the API.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
