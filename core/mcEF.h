#pragma once
// Formula (estimator): computes one variable of its processor from others.
// Inputs are kept per slot 1..pvnum by variable index and Order.
#include "core/mcComponent.h"
#include "core/mcVar.h"
#include "core/uUtils.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

class TProc;
class TExpression;

class TEF : public TMivoComponent {
public:
    explicit TEF(TProc* parent);
    ~TEF() override;

    TProc* GetProc() const;

    IntVector pvid;
    IntVector pvorder;
    StrVector attr;
    NumVector k{};
    NumVector tau{};
    IntVector ctrl{};
    std::uint8_t optimizationdirect = 0;
    bool optimizationactive = false;
    std::int32_t pvnum = 0;
    double c = 0.0;
    std::int32_t outputid = -1;
    std::int32_t outputorder = -1;
    double output = 0.0;
    std::uint8_t EFtyp = 1; // 1 linear, 2 expression
    // The expression of a kind-2 formula; owned.
    std::unique_ptr<TExpression> expression;
    // Set when a laboratory calibration moved the bias in this cycle.
    bool LabBiasDone = false;
    // Set once a calculation has written the output variable in this run of
    // the program; never stored. A coefficient edit keeps that output.
    bool OutputComputed = false;

    // Slots in use: "pvnum" bounded to the slots that exist.
    std::int32_t SlotCount() const;
    // Binds the inputs and output to the processor's variables and looks
    // the inputs' attribute names up once.
    void Prepare();
    // The number a linear formula takes from its input in slot 1..100:
    // the attribute "attr" names, of the variable "pvid" points to.
    double InputValue(std::int32_t slot);
    // One formula step (cycle stage 13 and the model pass).
    void Calculate();
    void ClearOptimization() { optimizationactive = false; }
    // Input list edits after a variable of the processor is deleted.
    void DeletePV(std::int32_t slot);
    void DeletePVByOrder(std::int32_t order);
    void Reindex();

    void CanSetActMode(TComponentMode mode, bool& allowed) override;
    void OnReqModeChanged(TComponentMode mode) override;
    void FillAttrTable();
    void ApplyAttrTable();

protected:
    const TAttrKeysBase* AttrKeys() const override;

private:
    // The attribute names as last looked up, and what they resolved to; a
    // name changed since (a load, a slot removed) is looked up again.
    void resolveAttrs();
    StrVector attrResolved_;
    std::array<TVarFloatAttr, VectorSize> attrRef_{};
};

} // namespace mivo
