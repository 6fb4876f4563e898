#include "calc/mcTune.h"

#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"

namespace mivo {

TTune::TTune(TProc* parent) : TMivoComponent(ctTune, parent)
{
    for (IntVector* v : {&HVID, &VVID, &HVOrder, &VVOrder, &MVI, &CVI, &DVI})
        v->fill(-1);
}

TProc* TTune::GetProc() const { return static_cast<TProc*>(Parent); }

void TTune::BindToVarSet(std::int32_t vs)
{
    TProc* proc = GetProc();
    if (!proc || vs < 0 || vs > proc->GetVarSetCount() - 1)
        return;
    TVarSet& set = proc->VarSetAt(vs);
    set.Prepare();
    AssociatedVSID = vs;
    AssociatedVSOrder = set.Order;
    VarSet = &set;
    MVN = set.mvn;
    DVN = set.dvn;
    HVN = MVN + DVN;
    for (std::int32_t i = 1; i <= MVN; ++i) {
        HVID[i] = set.MVList[i];
        HVOrder[i] = proc->VarAt(HVID[i]).Order;
    }
    for (std::int32_t i = 1; i <= DVN; ++i) {
        HVID[MVN + i] = set.DVList[i];
        HVOrder[MVN + i] = proc->VarAt(set.DVList[i]).Order;
    }
    std::int32_t kept = 0;
    for (std::int32_t j = 1; j <= set.cvn; ++j) {
        const TVar& v = proc->VarAt(set.CVList[j]);
        if (v.io != 0)
            continue;
        ++kept;
        VVID[kept] = set.CVList[j];
        VVOrder[kept] = v.Order;
    }
    CVN = VVN = kept;
}

void TTune::ResolveIndices()
{
    const TProc* proc = GetProc();
    if (!proc)
        return;
    for (std::int32_t i = 1; i <= HVN; ++i)
        HVID[i] = proc->IndexOfOrder(HVOrder[i]);
    for (std::int32_t j = 1; j <= VVN; ++j)
        VVID[j] = proc->IndexOfOrder(VVOrder[j]);
}

void TTune::removeEntry(IntVector& list, std::int32_t& count, std::int32_t value)
{
    for (std::int32_t k = 1; k <= count; ++k)
        if (list[k] == value) {
            for (std::int32_t m = k; m < count; ++m)
                list[m] = list[m + 1];
            list[count] = -1;
            --count;
            return;
        }
}

void TTune::DeleteInput(std::int32_t i)
{
    if (i < 1 || i > HVN)
        return;
    for (std::int32_t r = i + 1; r <= HVN; ++r) {
        HVID[r - 1] = HVID[r];
        HVOrder[r - 1] = HVOrder[r];
    }
    HVID[HVN] = -1;
    HVOrder[HVN] = -1;
    --HVN;
    removeEntry(MVI, MVN, i);
    removeEntry(DVI, DVN, i);
}

void TTune::DeleteOutput(std::int32_t j)
{
    if (j < 1 || j > VVN)
        return;
    for (std::int32_t c = j + 1; c <= VVN; ++c) {
        VVID[c - 1] = VVID[c];
        VVOrder[c - 1] = VVOrder[c];
    }
    VVID[VVN] = -1;
    VVOrder[VVN] = -1;
    --VVN;
    removeEntry(CVI, CVN, j);
}

void TTune::DeleteVariable(std::int32_t order)
{
    for (std::int32_t i = HVN; i >= 1; --i)
        if (HVOrder[i] == order)
            DeleteInput(i);
    for (std::int32_t j = VVN; j >= 1; --j)
        if (VVOrder[j] == order)
            DeleteOutput(j);
}

void TTune::Prepare() {}

void TTune::ResetOutputs() {}

void TTune::Calculate() {}

void TTune::CalcSteadyState() {}

} // namespace mivo
