#pragma once
// Mnemonic diagram of a processor.
#include "core/mcComponent.h"

namespace mivo {

class TProc;

class TMnemo : public TMivoComponent {
public:
    explicit TMnemo(TProc* parent);

    TProc* GetProc() const;
};

} // namespace mivo
