#pragma once
// Scenario table: up to 100 entries under a two-line header, kept as a text
// file of one value per line. The meaning of the entry fields belongs to
// whoever fills them; only the file layout is fixed here.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace mivo {

struct TAction {
    std::int32_t Int1 = 0;
    std::string Text2;
    std::string Text3;
    std::string Text4;
    std::int32_t Int5 = 0;
    std::string Text6;
    bool Flag7 = true;
    double Real8 = 0.0;
    std::int32_t Int9 = 0;
    std::int32_t Int10 = 0;
    std::int32_t Int11 = 0;
};

struct TScenario {
    static constexpr std::int32_t MaxActions = 100;
    // Indexed from 1; element 0 is unused.
    std::array<TAction, MaxActions + 1> Actions;
    std::array<TAction, MaxActions + 1> Actions2;
    std::string Header1;
    std::string Header2;
    std::int32_t Count = 0;
};

// The process-wide scenario and its text file, opened by the caller.
TScenario& GlobalScenario();
std::FILE*& ScenarioFile();

// Writes the headers, the count and entries 1..Count of the first array,
// each followed by a line of seven minus signs. Raises EMivoError on a
// failed write or a count outside 0..100.
void SaveScenario(std::FILE* file, const TScenario& scenario);
// Reads the same lines back. A line that is no integer, a count outside
// 0..100 or a file that ends early raises EMivoError; the entries read up to
// that point stay.
void LoadScenario(std::FILE* file, TScenario& scenario);
// The same on the global scenario and file.
void SaveScenario();
void LoadScenario();

} // namespace mivo
