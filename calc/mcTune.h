#pragma once
// Configuration: the model from the MVs and DVs of a bound variable set
// (inputs 1..HVN) to its CVs of basic source (outputs 1..VVN). Variables are
// kept by index and Order; indices are derived again from Orders.
#include "calc/uETF.h"
#include "core/mcComponent.h"
#include "core/uUtils.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace mivo {

class TProc;
class TVar;
class TVarSet;

// Statuses of a configuration left out of the calculation: its set, or one
// of its inputs or outputs, is not of its own processor.
constexpr std::uint8_t tsNoOwnVarSet = 2;
constexpr std::uint8_t tsNoOwnVars = 3;

class TTune : public TMivoComponent {
public:
    template <typename T>
    using Matrix = std::array<std::array<T, VectorSize>, VectorSize>;
    using CellRef = std::unique_ptr<TETF>;

    explicit TTune(TProc* parent);
    ~TTune() override;

    TProc* GetProc() const;

    // [input][output], positions 1..100; a cell exists exactly where Ctrl is not 0.
    Matrix<CellRef> Cells;
    Matrix<std::uint8_t> Ctrl{}; // 0 none, 1 used in control, 2 present only
    Matrix<double> Kmodel{};
    NumVector T{};                 // per input: MV move lag, kept only
    NumVector K0{};                // per output: I-regulator coefficient
    NumVector KK{};                // per output: speed of constraint control
    NumVector CorrectorSettling{}; // per output
    std::array<TControlLoop, VectorSize> ControlLoops{};
    std::int32_t LoopCount = 0;
    std::array<CellRef, VectorSize> MVTF;       // per input: filter of the moves
    std::array<CellRef, VectorSize> Correctors; // per input: lead-lag corrector
    // Per input: what it gave its cells over the last cycles, so that an
    // edited cell goes on from it.
    std::array<TInputPast, VectorSize> InputPasts;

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
    bool IRegulatorOn = false;
    bool CorrectorOn = false;
    bool OutOfRange = true;
    bool NonlinearCells = false;
    bool RecalcRequested = false;
    // A restart for a model that held no number was logged; it is logged
    // again only after the model has held numbers once more.
    bool NoNumberLogged = false;

    // ---- Cells and per-input records ----
    void CreateCell(std::int32_t i, std::int32_t j);
    void InitCell(std::int32_t i, std::int32_t j);
    void FreeCell(std::int32_t i, std::int32_t j);
    void CreateInputRecords(std::int32_t i);
    void ResetInputRecords(std::int32_t i);
    void FreeInputRecords(std::int32_t i);
    void FreeModel();

    // ---- Binding and maintenance ----
    void BindToVarSet(std::int32_t vs);
    void ResolveIndices();
    void DeleteVariable(std::int32_t order);
    void DeleteInput(std::int32_t i);
    void DeleteOutput(std::int32_t j);
    void Assign(const TTune& source);
    // Cell (i, j) is the same in both: as present, used alike, the same model.
    bool SameCell(const TTune& other, std::int32_t i, std::int32_t j) const;
    // Takes an edited copy of this configuration. A cell whose model is as
    // it was keeps its state, so the moves on their way stay counted; a
    // changed cell goes on from its input's history with its new model, its
    // output keeping its model value; the configuration is then prepared
    // again, every other state kept. An edit that changes nothing changes
    // nothing.
    // False, nothing taken, when the copy has other inputs, outputs, set,
    // cells or input filters: it is then taken whole and started again.
    bool TakeEdit(const TTune& edited);
    virtual void ResetOutputs();
    // The variable of this Order is an output the model integrates: one of
    // its cells in use has an integrator and a live input.
    bool IntegratesOutput(std::int32_t order) const;

    // ---- Preparation and calculation ----
    virtual void Prepare();
    void CalcGains();
    // CalcGains again when a variable of the configuration has changed its
    // actual mode since the gains were computed: an MV switched on after the
    // preparation must not keep the zero gains of its Inactive time.
    void RefreshGains();
    // Every cell state and every value the model keeps of its variables is a
    // number.
    bool ModelHoldsNumbers() const;
    // Every variable of the model has a number to start again from.
    bool CanRestart() const;
    // The outputs and steady responses of the expression cells as they
    // stand (NaN for other cells). After an input was taken back into the
    // model, each expression cell takes the steps of both since then into
    // its own state, so neither the model's outputs nor their steady values
    // jump: an expression reads its input whole, not from the reference
    // that moves with the input.
    std::vector<double> FunctionOutputs() const;
    void AbsorbFunctionSteps(const std::vector<double>& before);
    void BuildCorrectors();
    // One cycle of prediction by the processor's control mode.
    void Calculate();
    void CalculateMan();
    void CalculateAut();
    void StepInputs();
    void StepOutputs();
    // Steady-state outputs from the inputs' steady values (model pass).
    void CalcSteadyState();
    void UpdateOutputs();

private:
    // Binds nothing, so that no step, the optimiser's included, reads the
    // configuration; the status says why, and the log once.
    void leaveOut(std::uint8_t status, const std::string& why);

    // The steady-state terms of the prepared model, output by output, in
    // input order; renewed by each preparation and dropped by any change of
    // the cells' layout, when the pass reads the matrix itself.
    struct SteadyTerm {
        std::int32_t i;    // input position
        std::int32_t how;  // 0 g*d, 1 integrating g, 2 the cell's own figure at d, 3 the cell's own figure
        double g;
        const TETF* cell;
    };
    std::vector<SteadyTerm> steadyTerms_;
    // Which inputs and outputs were live when Kmodel was computed.
    std::array<bool, VectorSize> gainsLiveIn_{};
    std::array<bool, VectorSize> gainsLiveOut_{};
    bool gainsLiveKnown_ = false;
    bool gainsLiveMatch() const;
    // The test holds for every variable of the model (inputs and outputs).
    bool everyVar(const std::function<bool(const TVar&)>& test) const;
    std::array<std::size_t, VectorSize + 1> steadyStart_{};
    bool steadyPlanned_ = false;
    // The planned terms read nothing but the inputs' deviations and no output
    // is also an input: every sweep after the first repeats it exactly.
    bool steadySettlesAtOnce_ = false;
    // What a sweep of the steady state may change, per variable of the
    // processor, to tell a sweep that changed nothing.
    struct SweepState {
        std::uint64_t ss, corr, calc;
        std::uint8_t event, ssEvent, alarmLow, alarmHigh;
        bool operator==(const SweepState&) const = default;
    };
    // Some output is also an input of the configuration.
    bool steadyOutputIsInput_ = false;
    std::vector<std::uint8_t> sweepWritten_;
    // No term of the plan reads a variable a sweep writes; the answer is kept
    // until the plan or any expression's bindings change.
    bool sweepReadsNothingItWrites();
    bool sweepIndependent_ = false;
    std::uint64_t sweepCheckedAt_ = 0;
    bool sweepChecked_ = false;
    std::vector<SweepState> sweepBefore_;
    std::vector<SweepState> sweepAfter_;
    void takeSweepState(std::vector<SweepState>& into) const;
    void planSteadyState();
    void calcSteadyPass(bool aut, const std::array<double, VectorSize>& dev,
                        const std::array<std::uint8_t, VectorSize>& counts);

    // Pairing of inputs with integrating cells, used inside one preparation.
    struct Pairing {
        Matrix<bool> P{};
        std::array<std::int32_t, VectorSize> n{};
        bool done = true;
    };
    void AddIntegratorLoop(std::int32_t i, Pairing& pairing);
    // The loops of the integrating cells, paired by AddIntegratorLoop.
    void addIntegratorLoops();
    // One loop for one flow and one CV: an I-regulator whose pair also has
    // an integrating CV's PI loop is dropped, and said once in the log.
    void keepOneLoopPerPair();
    // The pairs (CV and MV orders) whose I-regulator the last preparation dropped.
    std::vector<std::pair<std::int32_t, std::int32_t>> regulatorsDropped_;
    // Appends a loop from input i to output j; false when all loops are taken.
    TControlLoop* addLoop(std::int32_t i, std::int32_t j);
    // Logs each set-point CV that the I-regulator newly holds through several
    // MVs; `shared` lists them by output position.
    void logSharedRegulators(const std::vector<std::int32_t>& shared);
    // The CVs' orders logged by the last preparation.
    std::vector<std::int32_t> sharedRegulated_;
    bool liveVar(std::int32_t index) const;
    // Live, or an MV that only its Standby processor keeps off: counted in
    // the steady state and its gains, never in the dynamic model.
    bool steadyVar(std::int32_t index) const;
    // An input whose gains the optimiser reads: a steady one, or an input
    // other than an MV that is off. Such an input stands at its held
    // reading, which the optimiser's model must count as the cells do; only
    // an MV that is off has no gain, so that nothing moves it.
    bool gainVar(std::int32_t index) const;
    // The edit buffer's copy of a configuration held by its processor.
    TTune* pendingCopy() const;
    // The same inputs, outputs, set, cells present and input filters.
    bool sameLayout(const TTune& other) const;
    // Builds a cell and logs once when it turns invalid.
    void buildRecord(TETF& cell, const std::string& where);
    static void removeEntry(IntVector& list, std::int32_t& count, std::int32_t value);
};

} // namespace mivo
