#pragma once
// The attribute tables a test reads from data/settings/ below its working
// folder: the build folder, where CTest runs every test program.
#include "core/mcCreate.h"

#include <gtest/gtest.h>

#include <string>

namespace mivo::test {

// Fills the five tables; a missing one fails the test, saying where it was
// looked for and what to do, instead of leaving every later check to fail
// without a word about the tables.
inline void LoadTables(const std::string& folder = "data/settings/")
{
    const std::string notice = LoadParamTables(folder);
    if (!notice.empty())
        ADD_FAILURE() << notice;
}

} // namespace mivo::test
