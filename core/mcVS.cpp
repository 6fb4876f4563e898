/*
 * Groups up to MaxSetMembers variables of the parent processor into one set and keeps each member
 * in slots 1..varn by variable index, by Order and with an essential flag. The index is always
 * re-derived from the Order through OwnVarIndex. Prepare, ResolveMembers and Compact rebuild the
 * indices, and Prepare and Compact also rebuild the CV, MV, DV, POV and UV lists from each
 * member's current role. Mode changes cascade. A set going Inactive switches its members off and,
 * when the set is essential, switches the processor off too. A requested Inactive passes down to
 * the MV and CV members. Attribute keys serve the set's attribute table.
 */
#include "core/mcVS.h"

#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uAttrTable.h"
#include "core/sortgrid.h"

namespace mivo {

namespace {

// An Order of zero or below names nothing. The component found must have the given type and this
// processor as its direct parent, so a same-Order component of another processor or of another
// kind gives -1.
std::int32_t ownChildIndex(const TProc& proc, std::int32_t order, TComponentType type)
{
    if (order <= 0)
        return -1;
    const TMivoComponent* c = proc.ComponentByOrder(order);
    if (!c || c->ComponentType != type || c->Parent != &proc)
        return -1;
    return proc.ChildIndex(*c);
}

} // namespace

std::int32_t OwnVarIndex(const TProc& proc, std::int32_t order) { return ownChildIndex(proc, order, ctVar); }

std::int32_t OwnVarSetIndex(const TProc& proc, std::int32_t order) { return ownChildIndex(proc, order, ctVarSet); }

TVarSet::TVarSet(TProc* parent) : TMivoComponent(ctVarSet, parent)
{
    // Slot 0 is never used. The -1 fill makes unused slots read as "no member".
    MemberIndex.fill(-1);
    MemberOrder.fill(-1);
}

TProc* TVarSet::GetProc() const { return static_cast<TProc*>(Parent); }

void TVarSet::AddMember(std::int32_t varIndex)
{
    const TProc* proc = GetProc();
    // The count is raised before the write, so the first member lands in slot 1. Duplicates are
    // not checked here; Compact removes them later.
    if (varn >= MaxSetMembers || varIndex < 0 || !proc || varIndex >= proc->GetVarCount())
        return;
    ++varn;
    MemberIndex[varn] = varIndex;
    // The Order lets Prepare and Compact find the variable again through OwnVarIndex.
    MemberOrder[varn] = proc->VarAt(varIndex).Order;
}

bool TVarSet::IsEssential(std::int32_t varIndex) const
{
    // Only the first slot holding the index counts. An index that is not a member gives false.
    for (std::int32_t m = 1; m <= varn; ++m)
        if (MemberIndex[m] == varIndex)
            return MemberEssential[m] != 0;
    return false;
}

void TVarSet::SetEssential(std::int32_t varIndex, bool flag)
{
    for (std::int32_t m = 1; m <= varn; ++m)
        if (MemberIndex[m] == varIndex) {
            MemberEssential[m] = flag ? 1 : 0;
            return;
        }
}

// Only the counts are reset. Old list entries stay, but past the counts.
void TVarSet::clearRoles() { cvn = mvn = dvn = povn = uvn = 0; }

void TVarSet::addToRole(std::int32_t varIndex)
{
    const TProc* proc = GetProc();
    // A member whose variable is gone has no role to join.
    if (!proc || varIndex < 0 || varIndex >= proc->GetVarCount())
        return;
    // A role outside these five joins no list.
    switch (proc->VarAt(varIndex).role) {
    case vrPOV:
        POVList[++povn] = varIndex;
        break;
    case vrCV:
        CVList[++cvn] = varIndex;
        break;
    case vrMV:
        MVList[++mvn] = varIndex;
        break;
    case vrDV:
        DVList[++dvn] = varIndex;
        break;
    case vrUV:
        UVList[++uvn] = varIndex;
        break;
    default:
        break;
    }
}

void TVarSet::Prepare()
{
    clearRoles();
    const TProc* proc = GetProc();
    for (std::int32_t m = 1; m <= varn; ++m) {
        // A member whose Order no longer resolves keeps its slot with index -1, and addToRole
        // skips it. Compact drops such a member instead.
        MemberIndex[m] = proc ? OwnVarIndex(*proc, MemberOrder[m]) : -1;
        addToRole(MemberIndex[m]);
    }
}

void TVarSet::PrepareSelected() {}

void TVarSet::ResolveMembers()
{
    const TProc* proc = GetProc();
    for (std::int32_t m = 1; m <= varn; ++m)
        MemberIndex[m] = proc ? OwnVarIndex(*proc, MemberOrder[m]) : -1;
}

void TVarSet::RemoveVariable(std::int32_t order)
{
    if (varn == 0)
        return;
    // Every slot with this Order is marked, duplicates included, and Compact then removes the
    // marks.
    for (std::int32_t m = 1; m <= varn; ++m)
        if (MemberOrder[m] == order) {
            MemberIndex[m] = -1;
            MemberOrder[m] = -1;
        }
    Compact();
}

void TVarSet::Compact()
{
    std::int32_t n = varn;
    if (n == 0)
        return;
    // First pass: later repeats of an Order are marked -1, so only the first occurrence is kept.
    for (std::int32_t m = 1; m < n; ++m) {
        if (MemberOrder[m] < 0)
            continue;
        for (std::int32_t k = m + 1; k <= n; ++k)
            if (MemberOrder[k] == MemberOrder[m])
                MemberOrder[k] = -1;
    }
    std::int32_t m = 1;
    // Second pass: each -1 slot is closed by shifting the rest down. The position m is not
    // advanced, so the slot shifted in is checked too. Example: Orders [7,-1,-1,9] with n=4 become
    // [7,-1,9] with n=3, then [7,9] with n=2.
    while (m <= n) {
        if (MemberOrder[m] != -1) {
            ++m;
            continue;
        }
        for (std::int32_t k = m; k < n; ++k) {
            MemberIndex[k] = MemberIndex[k + 1];
            MemberOrder[k] = MemberOrder[k + 1];
            MemberEssential[k] = MemberEssential[k + 1];
        }
        --n;
    }
    // Third pass: members are rewritten in place at varn ≤ k, so no entry is overwritten before it
    // has been read.
    varn = 0;
    clearRoles();
    const TProc* proc = GetProc();
    for (std::int32_t k = 1; k <= n; ++k) {
        // A member whose Order names no variable any more is dropped.
        const std::int32_t index = proc ? OwnVarIndex(*proc, MemberOrder[k]) : -1;
        if (index < 0)
            continue;
        ++varn;
        MemberOrder[varn] = MemberOrder[k];
        MemberIndex[varn] = index;
        MemberEssential[varn] = MemberEssential[k];
        addToRole(index);
    }
    // Clears the slots left behind the shrunken count.
    for (std::int32_t k = varn + 1; k <= n; ++k) {
        MemberIndex[k] = -1;
        MemberOrder[k] = -1;
        MemberEssential[k] = 0;
    }
}

void TVarSet::CalcKPI()
{
    const TProc* proc = GetProc();
    std::int32_t active = 0;
    for (std::int32_t m = 1; m <= varn; ++m) {
        const std::int32_t i = MemberIndex[m];
        if (proc && i >= 0 && i < proc->GetVarCount() && proc->VarAt(i).ActMode == cmActive)
            ++active;
    }
    // Gives the percent of members that are Active, divided by all varn members, unresolved ones
    // included. Example: 3 active of 4 gives 75. With no members, active stays 0 and no division
    // happens.
    kpivs = active > 0 ? static_cast<double>(active) / varn * 100.0 : 0.0;
}

void TVarSet::Assign(const TVarSet& other)
{
    const TProc* proc = GetProc();
    const TProc* otherProc = other.GetProc();
    // Assignment is only between sets whose processors have the same Order; anything else throws.
    if (!proc || !otherProc || proc->Order != otherProc->Order)
        throw EMivoError("Ошибка при операции присвоения набора переменных");
    SetName(other.Name);
    SetComment(other.Comment);
    SetActMode(other.ActMode);
    SetReqMode(other.ReqMode);
    SetStatus(other.Status);
    SetOrder(other.Order);
    SetDBOrder(other.DBOrder);
    // Only slots 1..other.varn are copied. Slots above that keep their old contents.
    for (std::int32_t m = 1; m <= other.varn; ++m) {
        MemberIndex[m] = other.MemberIndex[m];
        MemberOrder[m] = other.MemberOrder[m];
        MemberEssential[m] = other.MemberEssential[m];
    }
    auto copyList = [](const IntVector& src, IntVector& dst, std::int32_t n) {
        for (std::int32_t k = 1; k <= n; ++k)
            dst[k] = src[k];
    };
    copyList(other.CVList, CVList, other.cvn);
    copyList(other.MVList, MVList, other.mvn);
    copyList(other.DVList, DVList, other.dvn);
    copyList(other.POVList, POVList, other.povn);
    copyList(other.UVList, UVList, other.uvn);
    varn = other.varn;
    cvn = other.cvn;
    mvn = other.mvn;
    dvn = other.dvn;
    povn = other.povn;
    uvn = other.uvn;
    kpivs = other.kpivs;
    vsessential = other.vsessential;
    TimerWaitingVS = other.TimerWaitingVS;
}

void TVarSet::CanSetActMode(TComponentMode mode, bool& allowed)
{
    const TProc* proc = GetProc();
    // While the processor is Inactive, the set may only be made Inactive.
    allowed = !(proc && proc->ActMode == cmInactive && mode != cmInactive);
}

void TVarSet::OnActModeChanged(TComponentMode mode)
{
    if (mode != cmInactive)
        return;
    TProc* proc = GetProc();
    if (proc)
        for (std::int32_t m = 1; m <= varn; ++m) {
            const std::int32_t i = MemberIndex[m];
            if (i < 0 || i >= proc->GetVarCount())
                continue;
            TVar& v = proc->VarAt(i);
            v.SetActMode(cmInactive);
            // A status that IsVarStatusKept accepts stays; any other status is cleared to 0.
            if (!IsVarStatusKept(v.Status))
                v.SetStatus(0);
        }
    kpivs = 0.0;
    // The check on the processor's status and mode stops an essential set from switching off an
    // already-off processor again.
    if (proc && vsessential == 1 && proc->Status != 5 && proc->ActMode != cmInactive) {
        // Status first: it is one the processor keeps when it goes Inactive.
        proc->SetStatus(5);
        proc->SetReqMode(cmInactive);
        proc->SetActMode(cmInactive);
    }
}

void TVarSet::OnReqModeChanged(TComponentMode mode)
{
    if (mode != cmInactive)
        return;
    SetActMode(cmInactive);
    TProc* proc = GetProc();
    if (!proc)
        return;
    // Uses the role lists from the last Prepare or Compact, so only MV and CV members get their
    // requested mode cleared.
    for (std::int32_t k = 1; k <= mvn; ++k)
        if (MVList[k] >= 0 && MVList[k] < proc->GetVarCount())
            proc->VarAt(MVList[k]).SetReqMode(cmInactive);
    for (std::int32_t k = 1; k <= cvn; ++k)
        if (CVList[k] >= 0 && CVList[k] < proc->GetVarCount())
            proc->VarAt(CVList[k]).SetReqMode(cmInactive);
}

namespace {

const TAttrKeys<TVarSet>& setKeys()
{
    using namespace attrkeys;
    // Built once on first use. Each count key reads as a whole number from 0 to MaxSetMembers.
    static const TAttrKeys<TVarSet> keys{
        {
            Name<TVarSet>(),
            Comment<TVarSet>(),
            Order<TVarSet>(),
            Status<TVarSet>(false, VarSetStatusText),
            Int<TVarSet>("varn", &TVarSet::varn, 0, MaxSetMembers),
            Int<TVarSet>("cvn", &TVarSet::cvn, 0, MaxSetMembers),
            Int<TVarSet>("mvn", &TVarSet::mvn, 0, MaxSetMembers),
            Int<TVarSet>("dvn", &TVarSet::dvn, 0, MaxSetMembers),
            Int<TVarSet>("povn", &TVarSet::povn, 0, MaxSetMembers),
            Int<TVarSet>("uvn", &TVarSet::uvn, 0, MaxSetMembers),
            Float<TVarSet>("kpivs", &TVarSet::kpivs),
            Byte<TVarSet>("vsessential", &TVarSet::vsessential, YesNoText, ParseYesNo),
        },
        ModeWords<TVarSet>(ParseMode),
    };
    return keys;
}

} // namespace

const TAttrKeysBase* TVarSet::AttrKeys() const { return &setKeys(); }

} // namespace mivo

namespace mivo {

void TVarSet::FillAttrTable()
{
    TAttrEditor& table = *runtime().VSAttrTable;
    // A table with fewer than two rows is left alone.
    if (table.Count() < 2)
        return;
    FillAttrRows(table);
}

void TVarSet::ApplyAttrTable()
{
    const TAttrEditor& table = *runtime().VSAttrTable;
    if (table.Count() < 2)
        return;
    ApplyAttrRows(table);
}

} // namespace mivo
