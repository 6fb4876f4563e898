#include "core/mcMnemo.h"

#include "core/mcProc.h"

namespace mivo {

TMnemo::TMnemo(TProc* parent) : TMivoComponent(ctMnemo, parent) {}

TProc* TMnemo::GetProc() const { return static_cast<TProc*>(Parent); }

} // namespace mivo
