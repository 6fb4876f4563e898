/*
 * Holds a process model as a matrix of cells that link inputs (rows 1..HVN; binding puts the MVs
 * first, then the DVs) to outputs (columns 1..VVN), plus a filter and a corrector record for each
 * input, and runs that model each cycle for the owning processor. BindToVarSet, ResolveIndices and
 * Prepare turn stored Orders into variable indices, build the cells and correctors, create the
 * control loops and plan the steady-state sums. Calculate then steps the inputs, then the outputs'
 * dynamics, then the steady state, in that order. Deletion, Assign and TakeEdit shift rows,
 * columns and the per-index arrays together. Structural changes clear steadyPlanned_, and only
 * planSteadyState, run from Prepare, sets it again.
 */
#include "calc/mcTune.h"

#include "calc/uExpr.h"
#include "calc/uTuneEdit.h"
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace mivo {

namespace {

// Rows and columns are counted from 1 throughout, so 0 and anything above VectorHigh are rejected.
bool validPos(std::int32_t p) { return p >= 1 && p <= VectorHigh; }

// Sets a record to gain 1 with numerator and denominator both "1", a response with no dynamics,
// until the record is edited.
void makeUnit(TETF& r, TProc* proc)
{
    r.Init(proc);
    r.k = 1.0;
    r.num = "1";
    r.denum = "1";
    r.ETFtyp = etfTF;
}

} // namespace

// Index vectors start at -1, meaning no variable, so code that tests for a negative index skips
// positions not yet bound. Every control loop slot is initialised against the parent processor.
TTune::TTune(TProc* parent) : TMivoComponent(ctTune, parent)
{
    for (IntVector* v : {&HVID, &VVID, &HVOrder, &VVOrder, &MVI, &CVI, &DVI})
        v->fill(-1);
    for (TControlLoop& l : ControlLoops)
        l.Init(parent);
}

TTune::~TTune() = default;

TProc* TTune::GetProc() const { return static_cast<TProc*>(Parent); }

// True only for an index inside the processor's variable list whose variable is not inactive. The
// negative indices that mark unbound positions give false.
bool TTune::liveVar(std::int32_t index) const
{
    const TProc* proc = GetProc();
    return index >= 0 && index < proc->GetVarCount() && proc->VarAt(index).ActMode != cmInactive;
}

// Widens liveVar to variables that wait for an active processor. CalcSteadyState uses this to
// count such inputs as live (3) in the steady sums.
bool TTune::steadyVar(std::int32_t index) const
{
    return liveVar(index) || (index >= 0 && index < GetProc()->GetVarCount() &&
                              GetProc()->VarAt(index).WaitsForActiveProc());
}

// Widens further to any in-range variable whose role is not MV. Disturbance and other non-MV
// inputs therefore keep their gains in Kmodel while inactive, and an inactive MV still gets a zero
// gain.
bool TTune::gainVar(std::int32_t index) const
{
    return steadyVar(index) || (index >= 0 && index < GetProc()->GetVarCount() &&
                                GetProc()->VarAt(index).role != vrMV);
}

// ---- Cells and per-input records ----

void TTune::CreateCell(std::int32_t i, std::int32_t j)
{
    // Any cell already at this position is replaced without being cleared, and Ctrl[i][j] is left
    // as it is. Elsewhere a cell whose Ctrl is 0 is ignored. An out-of-matrix position throws
    // instead of returning.
    steadyPlanned_ = false;
    if (!validPos(i) || !validPos(j))
        throw EListIndexError("Ячейка конфигурации (" + std::to_string(i) + ", " + std::to_string(j) +
                              ") вне матрицы");
    Cells[i][j] = std::make_unique<TETF>();
    Cells[i][j]->Init(GetProc());
}

void TTune::InitCell(std::int32_t i, std::int32_t j)
{
    // Only a cell that is in use (Ctrl nonzero) and exists is reinitialised. Any other position is
    // skipped without notice.
    steadyPlanned_ = false;
    if (validPos(i) && validPos(j) && Ctrl[i][j] != 0 && Cells[i][j])
        Cells[i][j]->Init(GetProc());
}

// A position whose Ctrl is already 0 returns at once, even if a cell object is still allocated
// there. Otherwise the cell is cleared, destroyed and its Ctrl set to 0.
void TTune::FreeCell(std::int32_t i, std::int32_t j)
{
    steadyPlanned_ = false;
    if (!validPos(i) || !validPos(j) || Ctrl[i][j] == 0)
        return;
    if (Cells[i][j])
        Cells[i][j]->Clear();
    Cells[i][j].reset();
    Ctrl[i][j] = 0;
}

// Each input owns two records, its filter (MVTF) and its corrector, created together as unit
// responses. An out-of-range input throws.
void TTune::CreateInputRecords(std::int32_t i)
{
    if (!validPos(i))
        throw EListIndexError("Вход конфигурации " + std::to_string(i) + " вне списка");
    for (CellRef* r : {&MVTF[i], &Correctors[i]}) {
        *r = std::make_unique<TETF>();
        makeUnit(**r, GetProc());
    }
}

void TTune::ResetInputRecords(std::int32_t i)
{
    // Resets only when both records exist, so an input that has just one of them is left as it is.
    if (!validPos(i) || !MVTF[i] || !Correctors[i])
        return;
    makeUnit(*MVTF[i], GetProc());
    makeUnit(*Correctors[i], GetProc());
}

// Each record is cleared and released on its own, so an input holding only one of them still loses
// it.
void TTune::FreeInputRecords(std::int32_t i)
{
    if (!validPos(i))
        return;
    for (CellRef* r : {&MVTF[i], &Correctors[i]})
        if (*r) {
            (*r)->Clear();
            r->reset();
        }
}

// Frees only rows 1..HVN and columns 1..VVN. HVN, VVN and the index vectors keep their values.
void TTune::FreeModel()
{
    for (std::int32_t i = 1; i <= HVN; ++i) {
        FreeInputRecords(i);
        for (std::int32_t j = 1; j <= VVN; ++j)
            FreeCell(i, j);
    }
}

// ---- Binding and maintenance ----

void TTune::BindToVarSet(std::int32_t vs)
{
    TProc* proc = GetProc();
    // A null processor or an out-of-range set index leaves the configuration untouched.
    if (!proc || vs < 0 || vs > proc->GetVarSetCount() - 1)
        return;
    TVarSet& set = proc->VarSetAt(vs);
    // The set is prepared before its counts and lists are read.
    set.Prepare();
    steadyPlanned_ = false;
    AssociatedVSID = vs;
    AssociatedVSOrder = set.Order;
    VarSet = &set;
    // oldHVN lets the input records follow the new width: rows that fall away lose their records,
    // new rows get unit ones, and kept rows keep theirs. For example, going from 5 inputs to 3
    // frees rows 4 and 5, and going from 3 to 5 creates records for rows 4 and 5.
    const std::int32_t oldHVN = HVN;
    MVN = set.mvn;
    DVN = set.dvn;
    HVN = MVN + DVN;
    for (std::int32_t i = HVN + 1; i <= oldHVN; ++i)
        FreeInputRecords(i);
    for (std::int32_t i = oldHVN + 1; i <= HVN; ++i)
        CreateInputRecords(i);
    // MVs come first, then DVs. With 2 MVs and 3 DVs, row 3 holds the first DV.
    for (std::int32_t i = 1; i <= MVN; ++i) {
        HVID[i] = set.MVList[i];
        HVOrder[i] = proc->VarAt(HVID[i]).Order;
    }
    for (std::int32_t i = 1; i <= DVN; ++i) {
        HVID[MVN + i] = set.DVList[i];
        HVOrder[MVN + i] = proc->VarAt(set.DVList[i]).Order;
    }
    // Only CVs with basic io become outputs, packed densely, so VVN can end up smaller than
    // set.cvn.
    std::int32_t kept = 0;
    for (std::int32_t j = 1; j <= set.cvn; ++j) {
        const TVar& v = proc->VarAt(set.CVList[j]);
        if (v.io != vioBasic)
            continue;
        ++kept;
        VVID[kept] = set.CVList[j];
        VVOrder[kept] = v.Order;
    }
    // CVN equals VVN here. Prepare later recounts CVN by the CV role.
    CVN = VVN = kept;
}

void TTune::ResolveIndices()
{
    const TProc* proc = GetProc();
    if (!proc)
        return;
    steadyPlanned_ = false;
    // The pending edit copy is resolved against the same variable list as this configuration.
    if (TTune* copy = pendingCopy())
        copy->ResolveIndices();
    // Only variables of this processor: any other Order binds nothing.
    for (std::int32_t i = 1; i <= HVN; ++i)
        HVID[i] = OwnVarIndex(*proc, HVOrder[i]);
    for (std::int32_t j = 1; j <= VVN; ++j)
        VVID[j] = OwnVarIndex(*proc, VVOrder[j]);
    for (std::int32_t n = 1; n <= LoopCount; ++n) {
        TControlLoop& l = ControlLoops[n];
        l.CVIndex = OwnVarIndex(*proc, l.CVOrder);
        l.MVIndex = OwnVarIndex(*proc, l.MVOrder);
    }
    // With no inputs or outputs there are no cells to rebind. The index vectors and loops above
    // have already been rebound.
    if (HVN <= 0 || VVN <= 0)
        return;
    for (std::int32_t i = 1; i <= HVN; ++i) {
        for (std::int32_t j = 1; j <= VVN; ++j) {
            TETF* cell = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
            if (!cell)
                continue;
            cell->inputID = OwnVarIndex(*proc, cell->inputOrder);
            cell->outputID = OwnVarIndex(*proc, cell->OutputOrder);
            // A function cell's expression is recompiled once the cell's input and output indices
            // are rebound.
            if (cell->ETFtyp == etfFunction && cell->Expr)
                cell->Expr->Recompile();
        }
        for (CellRef* r : {&MVTF[i], &Correctors[i]})
            if (*r) {
                (*r)->inputID = OwnVarIndex(*proc, (*r)->inputOrder);
                (*r)->outputID = OwnVarIndex(*proc, (*r)->OutputOrder);
            }
    }
}

// Removes the first entry equal to value from a 1-based list of count items, shifts the rest down
// and writes -1 into the freed last slot. For example, list 2,5,7 with value 5 becomes 2,7 with
// count 2. A value that is not present changes nothing.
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
    steadyPlanned_ = false;
    if (i < 1 || i > HVN)
        return;
    // All VectorHigh columns are freed, not only 1..VVN, so cells beyond the bound width go too.
    for (std::int32_t j = 1; j <= VectorHigh; ++j)
        FreeCell(i, j);
    FreeInputRecords(i);
    // The later rows move up whole: their cells and filters keep their state.
    for (std::int32_t r = i + 1; r <= HVN; ++r) {
        HVID[r - 1] = HVID[r];
        HVOrder[r - 1] = HVOrder[r];
        T[r - 1] = T[r];
        Cells[r - 1] = std::move(Cells[r]);
        Ctrl[r - 1] = Ctrl[r];
        Kmodel[r - 1] = Kmodel[r];
        MVTF[r - 1] = std::move(MVTF[r]);
        Correctors[r - 1] = std::move(Correctors[r]);
        InputPasts[r - 1] = std::move(InputPasts[r]);
    }
    // The vacated last row is emptied field by field, so it looks like a never-used row before HVN
    // shrinks.
    InputPasts[HVN] = TInputPast{};
    for (CellRef& c : Cells[HVN])
        c.reset();
    Ctrl[HVN].fill(0);
    Kmodel[HVN].fill(0.0);
    MVTF[HVN].reset();
    Correctors[HVN].reset();
    T[HVN] = 0.0;
    HVID[HVN] = -1;
    HVOrder[HVN] = -1;
    --HVN;
    // The row number is dropped from whichever of MVI or DVI holds it. Prepare rebuilds both lists
    // from Ctrl.
    removeEntry(MVI, MVN, i);
    removeEntry(DVI, DVN, i);
}

void TTune::DeleteOutput(std::int32_t j)
{
    steadyPlanned_ = false;
    if (j < 1 || j > VVN)
        return;
    for (std::int32_t i = 1; i <= VectorHigh; ++i)
        FreeCell(i, j);
    // Each later column moves left across all VectorHigh rows, together with its per-output gains
    // K0 and KK.
    for (std::int32_t c = j + 1; c <= VVN; ++c) {
        VVID[c - 1] = VVID[c];
        VVOrder[c - 1] = VVOrder[c];
        K0[c - 1] = K0[c];
        KK[c - 1] = KK[c];
        for (std::int32_t i = 1; i <= VectorHigh; ++i) {
            Cells[i][c - 1] = std::move(Cells[i][c]);
            Ctrl[i][c - 1] = Ctrl[i][c];
            Kmodel[i][c - 1] = Kmodel[i][c];
        }
    }
    for (std::int32_t i = 1; i <= VectorHigh; ++i) {
        Cells[i][VVN].reset();
        Ctrl[i][VVN] = 0;
        Kmodel[i][VVN] = 0.0;
    }
    K0[VVN] = 0.0;
    KK[VVN] = 0.0;
    VVID[VVN] = -1;
    VVOrder[VVN] = -1;
    --VVN;
    removeEntry(CVI, CVN, j);
}

void TTune::DeleteVariable(std::int32_t order)
{
    // Rows and columns are scanned from the end so that a deletion never shifts an unvisited
    // position under the loop. A variable used in several rows or columns is removed from all of
    // them.
    for (std::int32_t i = HVN; i >= 1; --i)
        if (HVOrder[i] == order)
            DeleteInput(i);
    for (std::int32_t j = VVN; j >= 1; --j)
        if (VVOrder[j] == order)
            DeleteOutput(j);
    // Any loop using the variable as CV or MV is removed, and the later loops shift down one slot.
    for (std::int32_t n = LoopCount; n >= 1; --n)
        if (ControlLoops[n].CVOrder == order || ControlLoops[n].MVOrder == order) {
            for (std::int32_t m = n; m < LoopCount; ++m)
                ControlLoops[m] = ControlLoops[m + 1];
            --LoopCount;
        }
    // The pending edit follows, so applying it never brings the variable back.
    if (TTune* copy = pendingCopy())
        copy->DeleteVariable(order);
}

// Returns the edit copy registered for this configuration, owned by the runtime's edit list. It
// returns null when the configuration is not a child of its processor or has no edit pending.
TTune* TTune::pendingCopy() const
{
    const TProc* proc = GetProc();
    if (!proc || proc->ChildIndex(*this) < 0)
        return nullptr;
    const std::int32_t n = IndexOfTuneEdit(*this);
    return n >= 0 ? runtime().TuneEdits[static_cast<std::size_t>(n)]->Copy.get() : nullptr;
}

void TTune::Assign(const TTune& source)
{
    // Assigning to itself changes nothing.
    if (&source == this)
        return;
    steadyPlanned_ = false;
    gainsLiveKnown_ = false; // the copied gains are of the source's modes
    SetName(source.Name);
    SetComment(source.Comment);
    SetActMode(source.ActMode);
    SetReqMode(source.ReqMode);
    SetStatus(source.Status);
    SetOrder(source.Order);
    SetDBOrder(source.DBOrder);
    TProc* proc = GetProc();
    // Every position up to VectorHigh is copied, not only the bound sizes, so rows and columns
    // beyond HVN and VVN follow the source as well.
    for (std::int32_t i = 1; i <= VectorHigh; ++i) {
        for (std::int32_t j = 1; j <= VectorHigh; ++j) {
            if (Cells[i][j]) {
                Cells[i][j]->Clear();
                Cells[i][j].reset();
            }
            // The cell is recreated through CreateCell, so Init with this processor runs before
            // the source's content is assigned.
            if (source.Cells[i][j]) {
                CreateCell(i, j);
                Cells[i][j]->Assign(*source.Cells[i][j]);
            }
            Ctrl[i][j] = source.Ctrl[i][j];
            Kmodel[i][j] = source.Kmodel[i][j];
        }
        T[i] = source.T[i];
        K0[i] = source.K0[i];
        KK[i] = source.KK[i];
        CorrectorSettling[i] = source.CorrectorSettling[i];
        // Loops are copied by the same index i, so all VectorHigh loop slots are copied although
        // only LoopCount of them count.
        ControlLoops[i].Assign(source.ControlLoops[i]);
        FreeInputRecords(i);
        // The input records are recreated only when the source has both. A source with just one of
        // them leaves this input without records.
        if (source.MVTF[i] && source.Correctors[i]) {
            CreateInputRecords(i);
            MVTF[i]->Assign(*source.MVTF[i]);
            Correctors[i]->Assign(*source.Correctors[i]);
        }
        HVID[i] = source.HVID[i];
        VVID[i] = source.VVID[i];
        HVOrder[i] = source.HVOrder[i];
        VVOrder[i] = source.VVOrder[i];
        MVI[i] = source.MVI[i];
        CVI[i] = source.CVI[i];
        DVI[i] = source.DVI[i];
    }
    AssociatedVSID = source.AssociatedVSID;
    AssociatedVSOrder = source.AssociatedVSOrder;
    // VarSet is pointed at this processor's set with the same index, and an out-of-range index
    // clears it. A negative index leaves the previous pointer.
    if (AssociatedVSID >= 0 && proc)
        VarSet = AssociatedVSID < proc->GetVarSetCount() ? &proc->VarSetAt(AssociatedVSID) : nullptr;
    LoopCount = source.LoopCount;
    HVN = source.HVN;
    VVN = source.VVN;
    MVN = source.MVN;
    CVN = source.CVN;
    DVN = source.DVN;
    IRegulatorOn = source.IRegulatorOn;
    CorrectorOn = source.CorrectorOn;
    OutOfRange = source.OutOfRange;
    NonlinearCells = source.NonlinearCells;
}

// Positions outside the matrix count as equal. A position counts as empty when its Ctrl is 0 or it
// has no cell. Two empty positions are equal, an empty one and a used one are not, and two used
// ones must agree on Ctrl and on their models.
bool TTune::SameCell(const TTune& other, std::int32_t i, std::int32_t j) const
{
    if (!validPos(i) || !validPos(j))
        return true;
    const TETF* a = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
    const TETF* b = other.Ctrl[i][j] != 0 ? other.Cells[i][j].get() : nullptr;
    if (!a || !b)
        return !a && !b;
    return Ctrl[i][j] == other.Ctrl[i][j] && a->SameModel(*b);
}

// An edit can be taken only between configurations of the same shape. They need the same sizes,
// the same variable set, the same input and output Orders, the same input filter models and the
// same positions in use. The cells' own models may differ.
bool TTune::sameLayout(const TTune& other) const
{
    if (HVN != other.HVN || VVN != other.VVN || AssociatedVSOrder != other.AssociatedVSOrder)
        return false;
    for (std::int32_t i = 1; i <= HVN; ++i) {
        if (HVOrder[i] != other.HVOrder[i] || !MVTF[i] != !other.MVTF[i] ||
            (MVTF[i] && !MVTF[i]->SameModel(*other.MVTF[i])))
            return false;
        for (std::int32_t j = 1; j <= VVN; ++j) {
            const bool here = Ctrl[i][j] != 0 && Cells[i][j];
            const bool there = other.Ctrl[i][j] != 0 && other.Cells[i][j];
            if (here != there)
                return false;
        }
    }
    for (std::int32_t j = 1; j <= VVN; ++j)
        if (VVOrder[j] != other.VVOrder[j])
            return false;
    return true;
}

// Takes the edited configuration in place. It returns false with nothing changed when the layouts
// differ.
bool TTune::TakeEdit(const TTune& edited)
{
    if (&edited == this)
        return true;
    if (!sameLayout(edited))
        return false;
    TProc* proc = GetProc();
    bool changed = false;
    for (std::int32_t i = 1; i <= HVN; ++i)
        for (std::int32_t j = 1; j <= VVN; ++j) {
            TETF* cell = Cells[i][j].get();
            const TETF* theirs = edited.Cells[i][j].get();
            if (SameCell(edited, i, j)) {
                // What is kept beside the model (its initial outputs, say)
                // counts when the model next starts.
                if (cell && theirs)
                    cell->TakeStored(*theirs);
                continue;
            }
            changed = true;
            // Ctrl is taken first, and a position with no cell here has nothing more to take.
            Ctrl[i][j] = edited.Ctrl[i][j];
            if (!cell)
                continue;
            if (cell->SameModel(*theirs)) {
                cell->TakeStored(*theirs);
                continue; // only its use in control differs
            }
            // The output's reference takes the step of the cell's response:
            // its model value, and with it what the calibration learned,
            // stays where it was.
            const double step = cell->TakeModel(*theirs);
            // For example, a step of 2 lowers the output's initvalue by 2, so initvalue plus the
            // cell's response stays where it was.
            if (proc && VVID[j] >= 0 && VVID[j] < proc->GetVarCount())
                proc->VarAt(VVID[j]).initvalue -= step;
        }
    // Copies a value only when it differs and marks the edit as a change. Prepare runs once at the
    // end, and only if something differed, so an identical edit leaves the built state alone.
    auto take = [&changed](auto& mine, const auto& theirs) {
        if (mine == theirs)
            return;
        mine = theirs;
        changed = true;
    };
    for (std::int32_t i = 1; i <= HVN; ++i)
        take(T[i], edited.T[i]);
    for (std::int32_t j = 1; j <= VVN; ++j) {
        take(K0[j], edited.K0[j]);
        take(KK[j], edited.KK[j]);
    }
    take(IRegulatorOn, edited.IRegulatorOn);
    take(CorrectorOn, edited.CorrectorOn);
    if (changed)
        Prepare();
    return true;
}

// Restarts every used cell from zero and settles each output. An output fed by an integrating cell
// only has its innovation cleared. Any other output gets its corrected value, and for a CV also
// its steady value, set to calcvalue plus innovation.
void TTune::ResetOutputs()
{
    if (HVN < 1 || VVN < 1)
        return;
    TProc* proc = GetProc();
    for (std::int32_t j = 1; j <= VVN; ++j) {
        bool integrating = false;
        for (std::int32_t i = 1; i <= HVN; ++i) {
            TETF* cell = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
            if (!cell)
                continue;
            if (cell->IntegratorCount() > 0)
                integrating = true;
            cell->Reset(0.0, 0.0);
        }
        // An unbound output has its cells reset but no variable to settle.
        if (VVID[j] < 0)
            continue;
        TVar& v = proc->VarAt(VVID[j]);
        if (integrating) {
            v.SetInnovation(0.0);
            continue;
        }
        if (proc->initinnotozero)
            v.SetInnovation(0.0);
        v.corrvalue = v.calcvalue + v.innovation;
        if (v.role == vrCV)
            v.ssvalue = v.calcvalue + v.innovation;
    }
}

// True when a live output with this Order has a valid integrating cell from a live input. If
// several columns share the Order, any of them can give true.
bool TTune::IntegratesOutput(std::int32_t order) const
{
    for (std::int32_t j = 1; j <= VVN; ++j) {
        if (VVOrder[j] != order || !liveVar(VVID[j]))
            continue;
        for (std::int32_t i = 1; i <= HVN; ++i) {
            const TETF* cell = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
            if (cell && !cell->Invalid && cell->IntegratorCount() > 0 && liveVar(HVID[i]))
                return true;
        }
    }
    return false;
}

// ---- Preparation ----

void TTune::buildRecord(TETF& cell, const std::string& where)
{
    const bool wasInvalid = cell.Invalid;
    if (cell.Build() || wasInvalid)
        return;
    if (runtime().addLog)
        runtime().addLog("Конфигурация \"" + Name + "\": " + where +
                         " не дискретизируется на шаге времени " + FloatToText(runtime().dt) +
                         " и исключена из расчёта");
}

// Empty matrices need no preparation, but steadyPlanned_ is still cleared.
void TTune::Prepare()
{
    steadyPlanned_ = false;
    if (HVN == 0 || VVN == 0)
        return;
    TProc* proc = GetProc();
    // An index without an Order (an older file) names its Order; otherwise
    // the Order, of a variable of this processor only, gives the index.
    const std::int32_t varCount = proc->GetVarCount();
    bool unbound = false;
    std::int32_t foreign = -1;
    // note flags that some position is unbound. foreign keeps the first non-negative Order among
    // the unbound positions, or stays -1.
    auto note = [&](std::int32_t index, std::int32_t order) {
        if (index >= 0)
            return;
        unbound = true;
        if (foreign < 0)
            foreign = order;
    };
    // For example, an input with HVID 4 and HVOrder -1 takes the Order of variable 4. An input
    // with HVOrder 17 takes this processor's index for Order 17, and stays unbound when there is
    // none.
    for (std::int32_t i = 1; i <= HVN; ++i) {
        if (HVID[i] >= 0 && HVID[i] < varCount && HVOrder[i] < 0)
            HVOrder[i] = proc->VarAt(HVID[i]).Order;
        else
            HVID[i] = OwnVarIndex(*proc, HVOrder[i]);
        note(HVID[i], HVOrder[i]);
    }
    for (std::int32_t j = 1; j <= VVN; ++j) {
        if (VVID[j] >= 0 && VVID[j] < varCount && VVOrder[j] < 0)
            VVOrder[j] = proc->VarAt(VVID[j]).Order;
        else
            VVID[j] = OwnVarIndex(*proc, VVOrder[j]);
        note(VVID[j], VVOrder[j]);
    }
    // Only a set of this processor; without it, or without its variables,
    // the configuration stays out of the cycle and the processor runs on.
    AssociatedVSID = OwnVarSetIndex(*proc, AssociatedVSOrder);
    VarSet = AssociatedVSID >= 0 ? &proc->VarSetAt(AssociatedVSID) : nullptr;
    if (!VarSet) {
        leaveOut(tsNoOwnVarSet, "набор переменных (Order " + IntToText(AssociatedVSOrder) + ") не из этого процессора");
        return;
    }
    // The set is checked before the variables, so when both fail the missing set is the status
    // reported.
    if (unbound) {
        leaveOut(tsNoOwnVars, foreign >= 0 ? "переменная (Order " + IntToText(foreign) + ") не из этого процессора"
                                           : "вход или выход без переменной");
        return;
    }
    // Only the two statuses that leaveOut sets are cleared here, and any other status stands.
    if (Status == tsNoOwnVarSet || Status == tsNoOwnVars)
        SetStatus(0);
    NonlinearCells = false;

    // Input filters are built first, then cells, then correctors. Gains and the steady plan read
    // the cells, so they follow the builds.
    for (std::int32_t i = 1; i <= HVN; ++i)
        if (MVTF[i])
            buildRecord(*MVTF[i], "фильтр входа " + std::to_string(i));
    for (std::int32_t i = 1; i <= HVN; ++i) {
        // The input's past reaches as far back as its cells replay.
        std::size_t past = 0;
        for (std::int32_t j = 1; j <= VVN; ++j) {
            TETF* cell = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
            if (!cell)
                continue;
            cell->InputPast = &InputPasts[i];
            buildRecord(*cell, "ячейка (" + std::to_string(i) + ", " + std::to_string(j) + ")");
            // A cell that reads a variable other than its row's does not share the row's past. For
            // example, a transfer-function cell with Past.Window 3 needs 7 samples, and the row's
            // past is sized for the widest such cell.
            if (cell->inputID != HVID[i])
                cell->InputPast = nullptr; // it reads another variable
            else if (cell->ETFtyp == etfTF)
                past = std::max(past, 2 * cell->Past.Window + 1);
            if (cell->Nonlinear)
                NonlinearCells = true;
        }
        InputPasts[i].Resize(past);
    }
    BuildCorrectors();

    CalcGains();
    // Inputs are reclassified from Ctrl, whatever the variable set said. A row with any cell of
    // Ctrl 1 is an MV row, and any other row is a DV row.
    MVN = 0;
    DVN = 0;
    for (std::int32_t i = 1; i <= HVN; ++i) {
        bool isMV = false;
        for (std::int32_t j = 1; j <= VVN; ++j)
            if (Ctrl[i][j] == 1)
                isMV = true;
        if (isMV)
            MVI[++MVN] = i;
        else
            DVI[++DVN] = i;
    }
    // CVI lists the bound outputs whose variable has the CV role.
    CVN = 0;
    for (std::int32_t j = 1; j <= VVN; ++j)
        if (VVID[j] >= 0 && proc->VarAt(VVID[j]).role == vrCV)
            CVI[++CVN] = j;

    planSteadyState();

    // Control loops are built afresh.
    LoopCount = 0;
    bool integrating = false;
    for (std::int32_t i = 1; i <= HVN; ++i)
        for (std::int32_t j = 1; j <= VVN; ++j) {
            // Loops are made only for positions in control use (Ctrl 1) that have a cell and live
            // variables at both ends.
            if (Ctrl[i][j] != 1 || !Cells[i][j] || !liveVar(HVID[i]) || !liveVar(VVID[j]))
                continue;
            const TVar& out = proc->VarAt(VVID[j]);
            // An I-regulator is added for an output with optimizationdirect 4 when IRegulatorOn is
            // set and the output's K0 is nonzero. K1 scales K0 from the output's range to the
            // input's range. For example, K0 0.2, an input range of 0..100 and an output range of
            // 0..50 give 0.2*100/50 = 0.4, before the sign of the cell's gain is applied.
            if (out.optimizationdirect == 4 && IRegulatorOn && !IsZero(K0[j])) {
                if (TControlLoop* l = addLoop(i, j)) {
                    const TVar& in = proc->VarAt(HVID[i]);
                    double span = out.limitmax - out.limitmin;
                    if (IsZero(span))
                        span = 1.0;
                    l->Kind = 1;
                    l->K1 = K0[j] * (in.limitmax - in.limitmin) / span;
                    // The loop moves its MV the way that closes the error:
                    // against the cell's gain, not by the sign of K0.
                    const double g = Cells[i][j]->Gain();
                    if (!IsZero(g))
                        l->K1 = std::copysign(l->K1, g);
                    l->Prepare();
                }
            }
            if (Cells[i][j]->IntegratorCount() > 0)
                integrating = true;
        }
    if (integrating)
        addIntegratorLoops();
    keepOneLoopPerPair();
    // shared collects the outputs held by more than one I-regulator after pruning, for logging.
    std::vector<std::int32_t> shared;
    for (std::int32_t j = 1; j <= VVN; ++j) {
        std::int32_t regulators = 0;
        for (std::int32_t n = 1; n <= LoopCount; ++n)
            if (ControlLoops[n].Kind == 1 && ControlLoops[n].CVIndex == VVID[j])
                ++regulators;
        if (regulators > 1)
            shared.push_back(j);
    }
    logSharedRegulators(shared);
}

void TTune::addIntegratorLoops()
{
    // Inputs with integrating cells are paired with one output each; inputs
    // with a single integrating cell first.
    auto pairing = std::make_unique<Pairing>();
    Pairing& pr = *pairing;
    // P marks candidate integrating pairs, and n counts the candidates of each input.
    for (std::int32_t i = 1; i <= HVN; ++i)
        for (std::int32_t j = 1; j <= VVN; ++j)
            if (Ctrl[i][j] == 1 && Cells[i][j] && liveVar(HVID[i]) && liveVar(VVID[j]) &&
                Cells[i][j]->IntegratorCount() > 0) {
                pr.P[i][j] = true;
                ++pr.n[i];
            }
    // The first round repeats over inputs with exactly one candidate, and stops when a pass leaves
    // no candidates or pairs nothing. The second round takes any input that still has candidates.
    // Pairing an input removes its output from every other row, which can leave another input with
    // a single candidate.
    for (const bool singleFirst : {true, false}) {
        do {
            pr.done = true;
            for (std::int32_t i = 1; i <= HVN; ++i)
                if (singleFirst ? pr.n[i] == 1 : pr.n[i] > 0)
                    AddIntegratorLoop(i, pr);
        } while (!pr.done);
    }
}

void TTune::keepOneLoopPerPair()
{
    // An I-regulator beside the PI loop of an integrating CV on the same flow
    // integrates twice and swings the CV without end: the PI loop stays.
    const TProc* proc = GetProc();
    std::vector<std::pair<std::int32_t, std::int32_t>> dropped; // CV and MV orders
    // Compacts the loop list in place and keeps its order. A Kind 1 loop is dropped when a Kind 3
    // loop has the same CV and MV.
    std::int32_t kept = 0;
    for (std::int32_t n = 1; n <= LoopCount; ++n) {
        const TControlLoop& l = ControlLoops[n];
        bool twin = false;
        for (std::int32_t m = 1; m <= LoopCount && !twin; ++m)
            twin = l.Kind == 1 && ControlLoops[m].Kind == 3 && ControlLoops[m].CVIndex == l.CVIndex &&
                   ControlLoops[m].MVIndex == l.MVIndex;
        if (!twin) {
            if (++kept != n)
                ControlLoops[kept].Assign(l);
            continue;
        }
        // The dropped pairs are remembered, so a pair already reported on the previous Prepare is
        // not logged again. A pair that is no longer dropped is forgotten.
        const std::pair pair{l.CVOrder, l.MVOrder};
        dropped.push_back(pair);
        if (std::find(regulatorsDropped_.begin(), regulatorsDropped_.end(), pair) != regulatorsDropped_.end() ||
            !runtime().addLog)
            continue;
        runtime().addLog("Конфигурация «" + Name + "» процессора «" + proc->Name + "»: CV «" +
                         proc->VarAt(l.CVIndex).Name + "» интегрирует MV «" + proc->VarAt(l.MVIndex).Name +
                         "»: оставлен ПИ-регулятор этой пары, И-регулятор не добавлен (два контура одной MV "
                         "на одну CV раскачивают её)");
    }
    LoopCount = kept;
    regulatorsDropped_ = std::move(dropped);
}

// Unbinds every input and output and drops all loops, so the cycle's per-variable steps skip this
// configuration. Status and log change only when the reason changes, so a repeated Prepare does
// not log again.
void TTune::leaveOut(std::uint8_t status, const std::string& why)
{
    for (std::int32_t i = 1; i <= HVN; ++i)
        HVID[i] = -1;
    for (std::int32_t j = 1; j <= VVN; ++j)
        VVID[j] = -1;
    LoopCount = 0;
    if (Status == status)
        return;
    SetStatus(status);
    if (runtime().addLog) {
        const TProc* proc = GetProc();
        runtime().addLog("Конфигурация «" + Name + "» процессора «" + (proc ? proc->Name : std::string()) +
                         "»: " + why + "; конфигурация исключена из расчёта");
    }
}

// Returns null once all VectorHigh loop slots are in use. Otherwise it takes the next slot,
// reinitialises it, and binds it to input i as MV and output j as CV by both index and Order.
TControlLoop* TTune::addLoop(std::int32_t i, std::int32_t j)
{
    if (LoopCount >= VectorHigh)
        return nullptr;
    TControlLoop& l = ControlLoops[++LoopCount];
    l.Init(GetProc());
    l.CVIndex = VVID[j];
    l.MVIndex = HVID[i];
    l.CVOrder = VVOrder[j];
    l.MVOrder = HVOrder[i];
    return &l;
}

// Remembers the Orders it reported, so each shared CV is logged once until it stops being shared.
void TTune::logSharedRegulators(const std::vector<std::int32_t>& shared)
{
    std::vector<std::int32_t> orders;
    const TProc* proc = GetProc();
    for (std::int32_t j : shared) {
        orders.push_back(VVOrder[j]);
        if (std::find(sharedRegulated_.begin(), sharedRegulated_.end(), VVOrder[j]) != sharedRegulated_.end() ||
            !runtime().addLog || !proc)
            continue;
        runtime().addLog("Конфигурация «" + Name + "» процессора «" + proc->Name + "»: И-регулятор держит уставку CV «" +
                         proc->VarAt(VVID[j]).Name +
                         "» несколькими MV; он рассчитан на одну MV на CV, и уставка может не достигаться");
    }
    sharedRegulated_ = std::move(orders);
}

// Picks the highest-numbered output still marked for input i.
void TTune::AddIntegratorLoop(std::int32_t i, Pairing& pr)
{
    std::int32_t j = 0;
    for (std::int32_t c = VVN; c >= 1 && j == 0; --c)
        if (pr.P[i][c])
            j = c;
    if (j == 0)
        return;
    if (TControlLoop* l = addLoop(i, j)) {
        l->Kind = 3;
        // The loop's size; its direction comes from the cell's gain.
        const double c = IsZero(K0[j]) ? 1.0 : std::fabs(K0[j]);
        const TETF& cell = *Cells[i][j];
        const double g = cell.Gain();
        // An integrator seen through a dead time of n cycles is held by a PI
        // of gain c / (g w) and integral time 2 w cycles, w = 2n + 1 (the dead
        // time plus a closed-loop time of n + 1 cycles); w = 1 without one.
        // A lag beside the integrator delays the response as a dead time of
        // its time constant does, so it counts in n too.
        double n = cell.DelayLine.Length >= 2 ? cell.DelayLine.Length - 1 : 0;
        if (cell.Block.Integrators == 1 && !IsZero(cell.A1) && cell.A2 / cell.A1 > 0)
            n += cell.A2 / cell.A1 / runtime().dt;
        // For example, a delay line of length 3 gives n = 2 and w = 5. With c 1 and g 0.5, K1 =
        // 0.5/(0.5*25) = 0.04 and K2 = 1/(0.5*5) = 0.4. With one integrator, A2/A1 = 2 and dt 0.5
        // add 4 more cycles to n.
        const double w = 2 * n + 1;
        if (IsZero(g)) {
            l->K1 = 0.05 * c / (w * w);
            l->K2 = 0.1 * c / w;
        } else {
            l->K1 = 0.5 * c / (g * w * w);
            l->K2 = c / (g * w);
        }
        l->Prepare();
    }
    // The input and its output leave the candidate set, whether or not a loop slot was free. The
    // counts are then redone, and done turns false while any candidate remains.
    for (std::int32_t r = 1; r <= HVN; ++r)
        pr.P[r][j] = false;
    for (std::int32_t c = 1; c <= VVN; ++c)
        pr.P[i][c] = false;
    for (std::int32_t r = 1; r <= HVN; ++r) {
        pr.n[r] = 0;
        for (std::int32_t c = 1; c <= VVN; ++c)
            if (pr.P[r][c])
                ++pr.n[r];
        if (pr.n[r] > 0)
            pr.done = false;
    }
}

// Kmodel holds a used cell's gain when its input passes gainVar and its output is live, and 0
// otherwise. The liveness used is stored so RefreshGains can tell when nothing has changed.
void TTune::CalcGains()
{
    for (std::int32_t i = 1; i <= HVN; ++i)
        for (std::int32_t j = 1; j <= VVN; ++j) {
            const TETF* cell = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
            Kmodel[i][j] = cell && gainVar(HVID[i]) && liveVar(VVID[j]) ? cell->Gain() : 0.0;
        }
    for (std::int32_t i = 1; i <= HVN; ++i)
        gainsLiveIn_[i] = gainVar(HVID[i]);
    for (std::int32_t j = 1; j <= VVN; ++j)
        gainsLiveOut_[j] = liveVar(VVID[j]);
    gainsLiveKnown_ = true;
}

// False until CalcGains has run, and again after Assign marks the stored flags stale.
bool TTune::gainsLiveMatch() const
{
    if (!gainsLiveKnown_)
        return false;
    for (std::int32_t i = 1; i <= HVN; ++i)
        if (gainsLiveIn_[i] != gainVar(HVID[i]))
            return false;
    for (std::int32_t j = 1; j <= VVN; ++j)
        if (gainsLiveOut_[j] != liveVar(VVID[j]))
            return false;
    return true;
}

// Recomputes only when some variable's liveness differs from the last CalcGains. A configuration
// left out of the cycle keeps its gains.
void TTune::RefreshGains()
{
    if (HVN == 0 || VVN == 0 || Status == tsNoOwnVarSet || Status == tsNoOwnVars || gainsLiveMatch())
        return;
    CalcGains();
}

// Unbound or out-of-range indices pass the test, so only bound variables can make it fail.
bool TTune::everyVar(const std::function<bool(const TVar&)>& test) const
{
    const TProc* proc = GetProc();
    const std::int32_t n = proc->GetVarCount();
    auto holds = [&](std::int32_t index) { return index < 0 || index >= n || test(proc->VarAt(index)); };
    for (std::int32_t i = 1; i <= HVN; ++i)
        if (!holds(HVID[i]))
            return false;
    for (std::int32_t j = 1; j <= VVN; ++j)
        if (!holds(VVID[j]))
            return false;
    return true;
}

// Also checks each used, valid cell's current and previous values and its block's stored state for
// NaN or infinity.
bool TTune::ModelHoldsNumbers() const
{
    if (!everyVar([](const TVar& v) { return v.ModelHoldsNumbers(); }))
        return false;
    for (std::int32_t i = 1; i <= HVN; ++i)
        for (std::int32_t j = 1; j <= VVN; ++j) {
            const TETF* cell = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
            if (!cell || cell->Invalid)
                continue;
            const block2& b = cell->Block;
            for (const double x : {cell->Value, cell->PrevValue, b.X1, b.Y1, b.X2, b.Y2})
                if (!std::isfinite(x))
                    return false;
        }
    return true;
}

bool TTune::CanRestart() const
{
    return everyVar([](const TVar& v) { return std::isfinite(v.RestartValue()); });
}

// Gives two entries for every (i, j) position, with NaN for positions without a usable function
// cell, so the layout depends only on HVN and VVN. AbsorbFunctionSteps relies on this to pair
// entries taken before and after a change.
std::vector<double> TTune::FunctionOutputs() const
{
    // Per cell: its output and its steady response.
    std::vector<double> out;
    const TProc* proc = GetProc();
    for (std::int32_t i = 1; i <= HVN; ++i)
        for (std::int32_t j = 1; j <= VVN; ++j) {
            const TETF* cell = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
            double y = std::numeric_limits<double>::quiet_NaN();
            double steady = y;
            if (cell && !cell->Invalid && cell->ETFtyp == etfFunction && cell->Expr && cell->inputID >= 0 &&
                cell->inputID < proc->GetVarCount()) {
                y = cell->Expr->Peek() - proc->VarAt(cell->inputID).initvalue;
                steady = cell->StaticResponse();
            }
            out.push_back(y);
            out.push_back(steady);
        }
    return out;
}

// A size mismatch means the layout changed between the two calls, and nothing is absorbed. For
// example, an output that moved from 3 to 5 adds 2 to PrevValue, and a steady response that rose
// by 2 lowers SteadyShift by 2.
void TTune::AbsorbFunctionSteps(const std::vector<double>& before)
{
    const std::vector<double> after = FunctionOutputs();
    if (after.size() != before.size())
        return;
    std::size_t k = 0;
    for (std::int32_t i = 1; i <= HVN; ++i)
        for (std::int32_t j = 1; j <= VVN; ++j, k += 2) {
            const double step = after[k] - before[k];
            const double steadyStep = after[k + 1] - before[k + 1];
            // A finite step needs finite entries on both sides, so only positions that hold a
            // function cell after the change are touched.
            if (std::isfinite(step))
                Cells[i][j]->PrevValue += step;
            if (std::isfinite(steadyStep))
                Cells[i][j]->SteadyShift -= steadyStep;
        }
}

// For each input, T1 and T2 come from the last transfer-function cell in its row. Earlier cells
// only set CorrectorSettling for their own output.
void TTune::BuildCorrectors()
{
    for (std::int32_t i = 1; i <= HVN; ++i) {
        double T1 = 0.0;
        double T2 = 0.0;
        for (std::int32_t j = 1; j <= VVN; ++j) {
            const TETF* cell = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
            if (!cell || cell->ETFtyp != etfTF)
                continue;
            // T1 is (sqrt(A1^2 - 4*A2*A0) + 3*A1)/4, with a negative discriminant taken as 0. For
            // example, A2 0, A1 4 and A0 1 give T1 = (4 + 12)/4 = 4. KK 0.5 then gives T2 = 4 +
            // 0.5*0.4*4 = 4.8 and a settling of 14.4.
            double D = cell->A1 * cell->A1 - 4.0 * cell->A2 * cell->A0;
            if (D < 0.0)
                D = 0.0;
            T1 = (std::sqrt(D) + 3.0 * cell->A1) * 0.25;
            if (KK[j] >= 0.0)
                T2 = T1 + KK[j] * 0.4 * T1;
            else
                T2 = T1 + KK[j] * (0.1 * T1 - 0.05);
            // KK 0 sets T1 and T2 both to 0, and with them the settling.
            if (IsZero(KK[j])) {
                T1 = 0.0;
                T2 = 0.0;
            }
            CorrectorSettling[j] = 3.0 * T2;
        }
        if (!Correctors[i])
            continue;
        Correctors[i]->num = FloatToText(T1) + " 1";
        Correctors[i]->denum = FloatToText(T2) + " 1";
        buildRecord(*Correctors[i], "корректор входа " + std::to_string(i));
    }
}

// ---- Calculation ----

void TTune::Calculate()
{
    // controlmode 0 runs the model alone. Mode 1 also steps the control loops and checks the
    // ranges. Any other mode does nothing.
    if (HVN == 0 || VVN == 0)
        return;
    switch (GetProc()->controlmode) {
    case 0:
        CalculateMan();
        break;
    case 1:
        CalculateAut();
        break;
    default:
        break;
    }
}

// Order matters: inputs are filtered and limited first, the outputs' dynamic response then reads
// them, and the steady state and the final updates come last.
void TTune::CalculateMan()
{
    StepInputs();
    StepOutputs();
    CalcSteadyState();
    UpdateOutputs();
}

void TTune::CalculateAut()
{
    CalculateMan();
    TProc* proc = GetProc();
    // If any live output's steady value falls outside its control range, Prepare rebuilds the
    // configuration in the same cycle.
    OutOfRange = false;
    for (std::int32_t j = 1; j <= VVN; ++j) {
        if (!liveVar(VVID[j]))
            continue;
        const TVar& v = proc->VarAt(VVID[j]);
        if (v.ssvalue < v.controlmin || v.ssvalue > v.controlmax)
            OutOfRange = true;
    }
    if (OutOfRange)
        Prepare();
}

void TTune::StepInputs()
{
    TProc* proc = GetProc();
    // In the first pass, each movable live MV row runs its steady value through the corrector
    // (when it is on) and through its filter into calcvalue.
    for (std::int32_t k = 1; k <= MVN; ++k) {
        const std::int32_t p = MVI[k];
        if (!validPos(p) || !liveVar(HVID[p]))
            continue;
        TVar& v = proc->VarAt(HVID[p]);
        if (v.role != vrMV || v.Pinned())
            continue;
        double x = v.ssvalue;
        if (CorrectorOn && Correctors[p])
            x = Correctors[p]->Filter(x);
        if (MVTF[p])
            v.calcvalue = MVTF[p]->Filter(x);
    }
    // In auto mode the loops step between the filtering and the limiting, so the limits apply to
    // what the loops set.
    if (proc->controlmode == 1)
        for (std::int32_t n = 1; n <= LoopCount; ++n)
            ControlLoops[n].Step();
    for (std::int32_t k = 1; k <= MVN; ++k) {
        const std::int32_t p = MVI[k];
        if (!validPos(p) || HVID[p] < 0)
            continue;
        TVar& v = proc->VarAt(HVID[p]);
        // A flow that nothing can move stays where it stands.
        if (v.role != vrMV || v.Pinned())
            continue;
        // Into the working range first, then one move at most: a flow that
        // stands outside its range goes in at its move rate, as it is
        // written to the plant, and the model takes no other value.
        double a = v.calcvalue;
        const double b = v.OldCalcValue;
        if (a > v.controlmax)
            a = v.controlmax;
        if (a < v.controlmin)
            a = v.controlmin;
        // For example, an old value of 10, a target of 14 and a maxmoveup of 3 give 13. With
        // minmove 0.5, a move of 0.3 is dropped and the value stays at 10.
        if (v.movecontrol) {
            double d = a - b;
            if (d > v.maxmoveup)
                d = v.maxmoveup;
            if (d < -v.maxmovedown)
                d = -v.maxmovedown;
            if (std::fabs(d) < v.minmove)
                d = 0.0;
            a = b + d;
        }
        v.calcvalue = a;
        v.corrvalue = a;
    }
}

void TTune::StepOutputs()
{
    TProc* proc = GetProc();
    // What each input gives its cells this cycle, as they read it.
    for (std::int32_t i = 1; i <= HVN; ++i)
        if (HVID[i] >= 0 && HVID[i] < proc->GetVarCount()) {
            const TVar& in = proc->VarAt(HVID[i]);
            const double x = in.ModelInput();
            // Every bound input's reading and its deviation from initvalue are pushed before any
            // cell steps, so all cells in a cycle see the same sample.
            InputPasts[i].Push(x, x - in.initvalue);
        }
    for (std::int32_t j = 1; j <= VVN; ++j) {
        if (VVID[j] < 0)
            continue;
        TVar& v = proc->VarAt(VVID[j]);
        for (std::int32_t i = 1; i <= HVN; ++i)
            if (Ctrl[i][j] != 0 && Cells[i][j])
                Cells[i][j]->Step();
        v.corrvalue = v.calcvalue + v.innovation;
        v.Update();
    }
}

// Flattens, for each output, its valid used cells into steadyTerms_, with steadyStart_[j] to
// steadyStart_[j+1] marking output j's range. how 0 is a plain gain g. how 1 is an integrator,
// where the sign of g*dev picks plus or minus IntegratingResponse. how 2 is a general static
// response to the deviation. how 3 is a cell reading another variable, taken without the row's
// deviation.
void TTune::planSteadyState()
{
    steadyTerms_.clear();
    for (std::int32_t j = 1; j <= VVN; ++j) {
        steadyStart_[j] = steadyTerms_.size();
        for (std::int32_t i = 1; i <= HVN; ++i) {
            const TETF* cell = Ctrl[i][j] != 0 ? Cells[i][j].get() : nullptr;
            if (!cell || cell->Invalid)
                continue;
            SteadyTerm t{i, 2, 0.0, cell};
            if (cell->inputID != HVID[i])
                t.how = 3;
            else if (cell->ETFtyp == etfLinear)
                t = {i, 0, cell->k, cell};
            else if (cell->ETFtyp == etfEqual)
                t = {i, 0, 1.0, cell};
            else if (cell->ETFtyp == etfTF && !cell->KFunction)
                t = {i, cell->Block.Integrators > 0 ? 1 : 0, cell->Block.Gain, cell};
            steadyTerms_.push_back(t);
        }
    }
    // The extra entry at VVN+1 closes the range of the last output.
    steadyStart_[static_cast<std::size_t>(VVN) + 1] = steadyTerms_.size();
    steadyPlanned_ = true;
    // When every term is a gain or an integrator, one sweep gives the final values. An output that
    // is also an input of this matrix feeds back and rules that out.
    steadySettlesAtOnce_ = std::all_of(steadyTerms_.begin(), steadyTerms_.end(),
                                       [](const SteadyTerm& t) { return t.how == 0 || t.how == 1; });
    steadyOutputIsInput_ = false;
    sweepChecked_ = false;
    for (std::int32_t j = 1; j <= VVN; ++j)
        for (std::int32_t i = 1; i <= HVN; ++i)
            if (VVID[j] >= 0 && VVID[j] == HVID[i])
                steadyOutputIsInput_ = true;
    if (steadyOutputIsInput_)
        steadySettlesAtOnce_ = false;
}

// Marks the outputs a sweep writes. Then any term reading a marked variable, or an expression that
// writes its own output, makes the answer false. The result is cached until the expression
// generation changes.
bool TTune::sweepReadsNothingItWrites()
{
    if (!steadyPlanned_ || steadyOutputIsInput_)
        return false;
    if (sweepChecked_ && sweepCheckedAt_ == TExpression::Generation())
        return sweepIndependent_;
    sweepChecked_ = true;
    sweepCheckedAt_ = TExpression::Generation();
    sweepIndependent_ = false;
    TProc* proc = GetProc();
    const std::int32_t n = proc->GetVarCount();
    sweepWritten_.assign(static_cast<std::size_t>(n), 0);
    for (std::int32_t j = 1; j <= VVN; ++j)
        if (VVID[j] >= 0 && VVID[j] < n)
            sweepWritten_[static_cast<std::size_t>(VVID[j])] = 1;
    auto written = [&](std::int32_t index) { return index >= 0 && index < n && sweepWritten_[index] != 0; };
    for (const SteadyTerm& t : steadyTerms_) {
        if (t.how < 2)
            continue;
        const TETF& cell = *t.cell;
        if (t.how == 3 && written(cell.inputID))
            return false;
        if (!cell.Expr || !(cell.ETFtyp == etfFunction || cell.KFunction))
            continue;
        // An expression reads the steady values of its variables and may
        // write the calculated value of its output.
        const TExpression& e = *cell.Expr;
        if (e.OutIndex >= 0)
            return false;
        for (std::int32_t k = 1; k <= e.VarCount; ++k)
            if (written(e.VarIndex[k]))
                return false;
    }
    sweepIndependent_ = true;
    return true;
}

void TTune::CalcSteadyState()
{
    TProc* proc = GetProc();
    const bool aut = proc->controlmode == 1;
    // Sweeps repeat, at most HVN + VVN times, because a sweep can read values that an earlier
    // sweep wrote.
    const std::int32_t passes = HVN + VVN;
    // Per input, once a pass: its steady deviation and how it counts (0 no
    // variable, 1 off, 3 live). An input that is off counts at its held
    // reading: the plant still feels it, the optimiser only cannot move it.
    // An integrating cell of an off input, whose steady response is no
    // number, adds nothing.
    std::array<double, VectorSize> dev{};
    std::array<std::uint8_t, VectorSize> counts{};
    const std::int32_t limOutBefore = proc->ControlLimOut;
    // Sweeps that read nothing a sweep writes all give the same values.
    const bool once = steadyPlanned_ && (steadySettlesAtOnce_ || sweepReadsNothingItWrites());
    for (std::int32_t pass = 0; pass < passes; ++pass) {
        // For example, with 4 passes, a first sweep that raised ControlLimOut by 2 adds 6 more, as
        // if all four sweeps had run.
        if (pass == 1 && once) {
            // The remaining sweeps would leave every value as the first one
            // did and count the same outputs beyond their control range.
            proc->ControlLimOut += (proc->ControlLimOut - limOutBefore) * (passes - 1);
            return;
        }
        for (std::int32_t i = 1; i <= HVN; ++i) {
            counts[i] = 0;
            if (HVID[i] < 0)
                continue;
            const TVar& in = proc->VarAt(HVID[i]);
            counts[i] = steadyVar(HVID[i]) ? 3 : 1;
            dev[i] = in.SteadyInput() - in.initvalue;
        }
        // Snapshots are taken around a sweep only when a later sweep could still run and the
        // one-sweep shortcut is off.
        const bool watch = pass + 1 < passes && !once;
        const std::int32_t limOutPass = proc->ControlLimOut;
        if (watch)
            takeSweepState(sweepBefore_);
        calcSteadyPass(aut, dev, counts);
        if (!watch)
            continue;
        takeSweepState(sweepAfter_);
        if (sweepAfter_ == sweepBefore_) {
            // A sweep that changed nothing bit for bit is repeated exactly by
            // every later one: only their counts remain to be added.
            proc->ControlLimOut += (proc->ControlLimOut - limOutPass) * (passes - pass - 1);
            return;
        }
    }
}

// Records each variable's three values as bit patterns, plus its event and alarm flags. Equality
// therefore means no change at all, and NaN is compared by its bits rather than counting as
// unequal.
void TTune::takeSweepState(std::vector<SweepState>& into) const
{
    const TProc* proc = GetProc();
    const std::int32_t n = proc->GetVarCount();
    into.resize(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const TVar& v = *proc->Vars[i];
        into[static_cast<std::size_t>(i)] = {std::bit_cast<std::uint64_t>(v.ssvalue),
                                             std::bit_cast<std::uint64_t>(v.corrvalue),
                                             std::bit_cast<std::uint64_t>(v.calcvalue),
                                             v.eventtype,
                                             v.SSEventType,
                                             static_cast<std::uint8_t>(v.alarml),
                                             static_cast<std::uint8_t>(v.alarmh)};
    }
}

void TTune::calcSteadyPass(bool aut, const std::array<double, VectorSize>& dev,
                           const std::array<std::uint8_t, VectorSize>& counts)
{
    TProc* proc = GetProc();
    for (std::int32_t j = 1; j <= VVN; ++j) {
        if (!liveVar(VVID[j]))
            continue;
        TVar& v = proc->VarAt(VVID[j]);
        double sum = 0.0;
        // With a plan, output j sums only its own terms. Without one, it walks its column cell by
        // cell.
        if (steadyPlanned_) {
            const SteadyTerm* t = steadyTerms_.data() + steadyStart_[j];
            const SteadyTerm* end = steadyTerms_.data() + steadyStart_[j + 1];
            for (; t != end; ++t) {
                const std::uint8_t c = counts[t->i];
                // Most terms: a live input through a plain gain.
                if (c == 3 && t->how == 0) {
                    sum += t->g * dev[t->i];
                    continue;
                }
                if (c == 0 || (c == 1 && t->cell->IntegratorCount() > 0))
                    continue;
                const double d = dev[t->i];
                switch (t->how) {
                case 0:
                    sum += t->g * d;
                    break;
                case 1:
                    sum += t->g * d > 0.0 ? IntegratingResponse : -IntegratingResponse;
                    break;
                case 2:
                    sum += t->cell->StaticResponse(d);
                    break;
                default:
                    sum += t->cell->StaticResponse();
                    break;
                }
            }
        } else {
            for (std::int32_t i = 1; i <= HVN; ++i) {
                if (Ctrl[i][j] == 0 || counts[i] == 0)
                    continue;
                const TETF* cell = Cells[i][j].get();
                if (!cell || (counts[i] == 1 && cell->IntegratorCount() > 0))
                    continue;
                if (cell->inputID != HVID[i])
                    sum += cell->StaticResponse();
                else
                    sum += cell->StaticResponse(dev[i]);
            }
        }
        // For example, initvalue 50, terms summing to 3 and innovation -1 give a steady value of
        // 52. In auto mode, an output held by any loop takes that loop's setpoint sv instead.
        v.ssvalue = v.initvalue + sum + v.innovation;
        if (aut)
            for (std::int32_t n = 1; n <= LoopCount; ++n)
                if (ControlLoops[n].CVIndex == VVID[j])
                    v.ssvalue = v.sv;
        v.Update();
    }
}

// Live outputs are updated once more after the steady sweeps, so what Update derives sees this
// cycle's steady values.
void TTune::UpdateOutputs()
{
    TProc* proc = GetProc();
    for (std::int32_t j = 1; j <= VVN; ++j)
        if (liveVar(VVID[j]))
            proc->VarAt(VVID[j]).Update();
}

} // namespace mivo
