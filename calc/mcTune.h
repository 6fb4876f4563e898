#pragma once
// Configuration: the model from the MVs and DVs of a bound variable set
// (inputs 1..HVN) to its CVs (outputs 1..VVN). Variables are kept by index
// and Order; indices are derived again from Orders.
#include "core/mcComponent.h"
#include "core/uUtils.h"

#include <cstdint>

namespace mivo {

class TProc;
class TVarSet;

class TTune : public TMivoComponent {
public:
    explicit TTune(TProc* parent);

    TProc* GetProc() const;

    IntVector HVID;
    IntVector VVID;
    IntVector HVOrder;
    IntVector VVOrder;
    IntVector MVI;
    IntVector CVI;
    IntVector DVI;
    std::int32_t HVN = 0;
    std::int32_t VVN = 0;
    std::int32_t MVN = 0;
    std::int32_t CVN = 0;
    std::int32_t DVN = 0;
    TVarSet* VarSet = nullptr;
    std::int32_t AssociatedVSID = -1;
    std::int32_t AssociatedVSOrder = -1;
    bool RecalcRequested = false;

    void BindToVarSet(std::int32_t vs);
    void ResolveIndices();
    void DeleteVariable(std::int32_t order);
    void DeleteInput(std::int32_t i);
    void DeleteOutput(std::int32_t j);
    virtual void Prepare();
    virtual void ResetOutputs();
    // One model step of the outputs from the inputs (cycle stage 9).
    void Calculate();
    // Steady-state outputs from the inputs' steady values (model pass).
    void CalcSteadyState();

private:
    static void removeEntry(IntVector& list, std::int32_t& count, std::int32_t value);
};

} // namespace mivo
