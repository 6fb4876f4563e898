#pragma once
// Steady-state optimiser of a processor.

namespace mivo {

class TProc;

// New steady values of the processor's variables (AUT only).
void SolveSteadyState(TProc& proc);

} // namespace mivo
