#pragma once
// Verification stage of the processor cycle: from the values just read and
// the model's structure it decides which variable sets, variables and
// formulas take part in this cycle, brings them to their requested mode or
// switches them off, and sets the statuses the operator sees. Errors pass to
// the cycle's guard.
#include <cstdint>

namespace mivo {

class TProc;
class TVarSet;
class TTune;

void VerifyProcessor(TProc& proc);

// The steps, in the order VerifyProcessor runs them.
void CheckVarSetModes(TProc& proc);
void CheckActiveVarSets(TProc& proc);
void CheckProcWatchdog(TProc& proc);
void RefreshStates(TProc& proc);
void CheckMVOutputs(TProc& proc);
void CheckVarWatchdogs(TProc& proc);
void CheckCVInputs(TProc& proc);
void CheckCVs(TVarSet& set);
void CheckMVs(TProc& proc, TVarSet& set);
void CheckDVs(TVarSet& set);
void CheckFormulas(TProc& proc);

// What the coupling checks read of the cell of input i and output j.
struct TTuneCell {
    std::uint8_t Ctrl = 0;      // 0 no cell, 1 used in control, 2 present
    std::uint8_t Kind = 0;      // the cell's transfer-function kind, 0 none
    std::int32_t OutputID = -1; // variable index of the cell's output
};
TTuneCell TuneCell(const TTune& tune, std::int32_t input, std::int32_t output);

} // namespace mivo
