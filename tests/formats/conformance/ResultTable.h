#pragma once

#include <gtest/gtest.h>

namespace quenvale::conformance
{

// Collects each check's outcome per format (test names "<Check>/<Format>")
// and prints them as one table when the run ends.
::testing::TestEventListener* makeResultTable();

} // namespace quenvale::conformance
