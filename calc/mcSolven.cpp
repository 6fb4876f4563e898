#include "calc/mcSolven.h"

#include "core/mcProc.h"

namespace mivo {

void SolveSteadyState(TProc&) {}

} // namespace mivo
