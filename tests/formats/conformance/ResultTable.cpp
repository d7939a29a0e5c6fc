/*
 * Collects each test's outcome from names of the form "Check/Format" and, when the program ends,
 * prints a grid with one row per format and one column per check. The grid goes to stdout and to
 * the file named by QUENVALE_TABLE_FILE. Rows and columns keep the order in which they were first
 * seen.
 */
#include "ResultTable.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quenvale::conformance
{
namespace
{
class ResultTable final : public ::testing::EmptyTestEventListener
{
    void OnTestEnd (const ::testing::TestInfo& info) override
    {
        const std::string name = info.name();
        const auto slash = name.find ('/');

        // Tests without a slash in their name have no cell in the grid.
        if (slash == std::string::npos)
            return;

        const auto check = name.substr (0, slash), format = name.substr (slash + 1);
        const auto* result = info.result();
        // Skipped is tested before Failed, so a skipped test shows as "skip".
        const char* outcome = result->Skipped() ? "skip" : result->Failed() ? "FAIL"
                                                                            : "pass";

        remember (checks, check);
        remember (formats, format);
        // A repeated name overwrites the earlier outcome.
        outcomes[{ format, check }] = outcome;
    }

    void OnTestProgramEnd (const ::testing::UnitTest&) override
    {
        if (formats.empty())
            return;

        std::size_t firstWidth = 6;

        for (const auto& f : formats)
            firstWidth = std::max (firstWidth, f.size());

        std::ostringstream table;
        table << "\nHost conformance (format x check)\n"
              << std::string (firstWidth, ' ');

        for (const auto& c : checks)
            table << "  " << c;

        table << '\n';

        for (const auto& f : formats)
        {
            table << f << std::string (firstWidth - f.size(), ' ');

            for (const auto& c : checks)
            {
                const auto it = outcomes.find ({ f, c });
                // A "-" marks a pair that never ran.
                const std::string cell = it == outcomes.end() ? "-" : it->second;
                // Each cell is padded to its check's header width. For example, the header
                // "reload" (6 wide) above "pass" (4 wide) gets 2 spaces.
                table << "  " << cell << std::string (c.size() > cell.size() ? c.size() - cell.size() : 0, ' ');
            }

            table << '\n';
        }

        std::cout << table.str() << std::flush;
        std::ofstream (QUENVALE_TABLE_FILE) << table.str();
    }

    static void remember (std::vector<std::string>& list, const std::string& item)
    {
        // The linear search keeps first-seen order and drops duplicates.
        if (std::find (list.begin(), list.end(), item) == list.end())
            list.push_back (item);
    }

    std::vector<std::string> checks, formats;
    std::map<std::pair<std::string, std::string>, std::string> outcomes;
};
} // namespace

::testing::TestEventListener* makeResultTable() { return new ResultTable(); }

} // namespace quenvale::conformance
