#pragma once
// The processor: one multivariable controller of an application. It owns its
// children (variables, sets, formulas, rule sets, scripts, configurations,
// diagrams), its plant servers, links and watchdogs.
#include "core/mcComponent.h"
#include "core/mcCreate.h"
#include "core/mcDiagnostic.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mivo {

// Processor status: a server of the processor has lost its connection.
constexpr std::uint8_t psPlantLost = 7;

class TApp;
class TVar;
class TVarSet;
class TEF;
class TRuleSet;
class TScript;
class TTune;
class TMnemo;
class TOPCServer;
class TMivoLink;
class TWDLink;
class TWDProc;

// One history sample: a time and a value text.
class TTimeValueRecord {
public:
    TTimeValueRecord(std::string value, TDateTime time) : Time(time), Value(std::move(value)) {}
    TDateTime Time;
    std::string Value;
};

// One history sample with several value texts, in the order given.
class TTimeValueArrayRecord {
public:
    TTimeValueArrayRecord(std::vector<std::string> values, TDateTime time) : Time(time), Values(std::move(values)) {}
    TDateTime Time;
    std::vector<std::string> Values;
};

using TTimeValueList = std::vector<std::unique_ptr<TTimeValueRecord>>;

// Model passes between which a caller writes only some variables (a
// descent of the optimiser, which moves its MVs).
struct TLeanPasses {
    std::vector<std::uint8_t> Writes; // MarkModelWrites
    std::vector<std::uint8_t> Marks;  // this pass: Writes, the variables changed since the last added with bit 1
    // Every variable a pass or the caller may write, each once.
    std::vector<std::int32_t> Moving;
    // How many of the others, which stand, one update of each counts
    // beyond its control range; -1 until the first lean pass.
    std::int32_t StandingBeyond = -1;
};

class TProc : public TMivoComponent {
public:
    explicit TProc(TApp* parent);
    ~TProc() override;

    // Fired after every full calculating cycle.
    std::function<void(TProc&)> OnCycleDone;
    // History query: component DBOrder, attribute, mode (1 first row, 2 last row, else all), time range.
    std::function<std::unique_ptr<TTimeValueList>(std::int32_t id, const std::string& attr, std::uint8_t mode,
                                                   TDateTime from, TDateTime to)>
        OnHistoryQuery;

    // Timing of the cycle's steps "Read", "Verification", "Calc", "Write", "WriteDB".
    TTimeDiag TimeDiag;
    // Text of the cycle stage in progress; the log names it when the cycle fails.
    std::string CycleStage;
    // Called with a short step name as each step of the cycle starts (tests, tracing).
    std::function<void(const char* step)> OnStage;
    // The last cycle error logged; the same error on later ticks is not logged again.
    std::string LastCycleError;
    // The optimiser's last solve cut a plan search short. The log says so
    // when a cut follows an uncut solve, at most once an hour (a processor
    // whose solves alternate would say it every few cycles).
    bool PlanSearchCut = false;
    std::optional<TDateTime> PlanSearchCutSaid;
    // What the optimiser says once, said for this processor: a processor
    // loaded anew says it again.
    std::set<std::string> OptimiserSaid;

    bool StatusRefreshed = false;
    std::int32_t procid = -1;
    bool goproc = false;
    double procperiod = 1.0;
    std::int32_t procperiodsteps = 1;

    std::vector<std::unique_ptr<TVar>> Vars;
    std::vector<std::unique_ptr<TVarSet>> VarSets;
    std::vector<std::unique_ptr<TEF>> EFs;
    std::vector<std::unique_ptr<TRuleSet>> RuleSets;
    std::vector<std::unique_ptr<TScript>> Scripts;
    std::vector<std::unique_ptr<TTune>> Tunes;
    std::vector<std::unique_ptr<TMnemo>> Mnemos;

    bool initinnotozero = true;
    double vescv = 10.0;
    double penalty = 15.0;
    double kpipr = 0.0;
    bool recalcon = false;

    std::vector<std::unique_ptr<TOPCServer>> Servers;
    std::vector<std::unique_ptr<TMivoLink>> Links;
    std::vector<std::unique_ptr<TWDLink>> WDLinks;
    // Each server's links (its own, its watchdogs' and the processor
    // watchdog's) while a deactivation passes over every server and no link
    // or server is added, removed or moved; null otherwise. A server marks
    // its links from its own list here instead of looking through all of
    // the processor's, once per server.
    const std::vector<std::vector<TMivoLink*>>* LinksOfServers = nullptr;

    bool opcmode = false;
    bool opcrefresh = false;
    // The configurations are prepared again at the next calculating cycle.
    bool RePrepare = true;
    // A server answers again after it was lost (or for the first time), or
    // the processor was Inactive: the next calculating cycle starts the
    // variables and the model from the values read from the plant.
    bool TakeUpPlant = false;
    std::int32_t isalive = 0;
    std::int32_t heisalive = 0;
    std::int32_t alivetime = 0;
    std::unique_ptr<TWDProc> WDProc;
    std::uint8_t controlmode = 0; // 0 MAN, 1 AUT
    std::int32_t vsid = 0;
    std::int32_t vsorder = 0;

    // Carried for the application file only.
    std::int32_t MVindex = 0;
    std::int32_t CVindex = 0;
    std::int32_t DVindex = 0;
    std::int32_t POVindex = 0;
    std::int32_t CurVSID = 0;
    std::int32_t CurMVN = 0;
    std::int32_t CurCVN = 0;
    std::int32_t CurDVN = 0;
    std::int32_t CurPOVN = 0;

    std::int32_t ControlLimOut = 0;
    std::int32_t PeriodCountdown = 0;
    std::int32_t TimerWaitingActiveVS = 0;
    TDateTime LastCycleTime = 0.0;
    bool EstimationMode = false;

    TApp* GetApp() const;

    // ---- Attributes ----
    void FillAttrTable();
    void ApplyAttrTable();
    static void ControlModeCaption(std::string& text, std::uint8_t mode);

    // ---- Counts and capacity ----
    std::int32_t GetVarCount() const { return static_cast<std::int32_t>(Vars.size()); }
    std::int32_t GetVarSetCount() const { return static_cast<std::int32_t>(VarSets.size()); }
    std::int32_t GetEFCount() const { return static_cast<std::int32_t>(EFs.size()); }
    std::int32_t GetRuleSetCount() const { return static_cast<std::int32_t>(RuleSets.size()); }
    std::int32_t GetScriptCount() const { return static_cast<std::int32_t>(Scripts.size()); }
    std::int32_t GetTuneCount() const { return static_cast<std::int32_t>(Tunes.size()); }
    std::int32_t GetMnemoCount() const { return static_cast<std::int32_t>(Mnemos.size()); }
    std::int32_t GetServerCount() const { return static_cast<std::int32_t>(Servers.size()); }
    std::int32_t GetLinkCount() const { return static_cast<std::int32_t>(Links.size()); }
    std::int32_t GetWDLinkCount() const { return static_cast<std::int32_t>(WDLinks.size()); }
    void ReserveVars(std::int32_t n);
    void ReserveVarSets(std::int32_t n);
    void ReserveEFs(std::int32_t n);
    void ReserveRuleSets(std::int32_t n);
    void ReserveScripts(std::int32_t n);
    void ReserveTunes(std::int32_t n);
    void ReserveMnemos(std::int32_t n);
    void ReserveServers(std::int32_t n);
    void ReserveLinks(std::int32_t n);
    void ReserveWDLinks(std::int32_t n);

    // Checked element access; a bad index raises EListIndexError.
    TVar& VarAt(std::int32_t i) const;
    TVarSet& VarSetAt(std::int32_t i) const;
    TEF& EFAt(std::int32_t i) const;
    TRuleSet& RuleSetAt(std::int32_t i) const;
    TScript& ScriptAt(std::int32_t i) const;
    TTune& TuneAt(std::int32_t i) const;
    TMnemo& MnemoAt(std::int32_t i) const;
    TOPCServer& ServerAt(std::int32_t i) const;
    TMivoLink& LinkAt(std::int32_t i) const;
    TWDLink& WDLinkAt(std::int32_t i) const;

    // ---- Processor watchdog ----
    std::int32_t GetWDServerID() const;
    void SetWDServerID(std::int32_t index);
    std::string GetIsAliveTag() const;
    void SetIsAliveTag(const std::string& tag);
    std::string GetItIsAliveTag() const;
    void SetItIsAliveTag(const std::string& tag);
    std::int32_t AliveDifference() const;

    // ---- Position ----
    std::int32_t GetAppIndex() const;
    std::int32_t GetProcIndex() const;

    void FireCycleDone();

    // ---- Children ----
    // Position of a child in the list of its kind; -1 when it is not there.
    std::int32_t ChildIndex(const TMivoComponent& child) const;
    TMivoComponent* AddComponent(TComponentType type);
    TMivoComponent* AddRegisteredComponent(TComponentType type);
    std::int32_t AddComponentIndex(TComponentType type);
    std::int32_t GetChildCount(TComponentType type) const;
    void DeleteVarSet(std::int32_t index);
    void DeleteEF(std::int32_t index);
    void DeleteRuleSet(std::int32_t index);
    void DeleteMnemo(std::int32_t index);
    void DeleteTune(std::int32_t index);
    void DeleteScript(std::int32_t index);
    void DeleteVariable(std::int32_t index);
    void DeleteChild(std::int32_t index, TComponentType type);
    void DeleteAllChildren();

    // ---- Servers, links and watchdogs ----
    std::int32_t AddServer(std::uint8_t kind);
    void DeleteServer(std::int32_t index);
    void ChangeServerKind(std::int32_t index, std::uint8_t kind);
    TMivoLink& AddLink();
    void DeleteLink(std::int32_t index);
    void DeleteLinksOfVar(std::int32_t varIndex);
    TWDLink& AddWDLink();
    void DeleteWDLink(std::int32_t index);
    void DeleteWDLinksOfVar(std::int32_t varIndex);
    void RecreateWDProc();

    // ---- Orders and lookups ----
    std::int32_t IndexOfOrder(std::int32_t order) const;
    TMivoComponent* ComponentByOrder(std::int32_t order) const;
    std::int32_t NextOrder();
    void AssignOrder(TMivoComponent& component);
    void UnregisterComponent(TMivoComponent& component);
    std::int32_t IndexOfVarByName(const std::string& name) const;
    std::int32_t OrderOfVarByName(const std::string& name) const;
    // Index -1 when nothing matches; type is then left as it was.
    void ResolveOperand(const std::string& operand, TComponentType& type, std::int32_t& index,
                        std::string& attr) const;

    // ---- Attribute access to a child by kind and index ----
    // The component at index in the list of its kind (0 the processor, 5 the application).
    TMivoComponent* ChildAt(TComponentType type, std::int32_t index);
    void SetChildAttr(TComponentType type, std::int32_t index, const std::string& name, const std::string& value);
    void SetChildAttrByTable(TComponentType type, std::int32_t index, const std::string& name,
                             const std::string& value);
    std::string GetChildAttrText(TComponentType type, std::int32_t index, const std::string& name);
    std::string GetComponentAttrText(TMivoComponent& component, const std::string& name);
    double GetChildAttrFloat(TComponentType type, std::int32_t index, const std::string& name);
    void SetVarValue(std::int32_t index, double x);
    double GetVarValue(std::int32_t index);
    void CompactVarSets();

    // ---- Modes, preparation and servers ----
    void CanSetActMode(TComponentMode mode, bool& allowed) override;
    void OnActModeChanged(TComponentMode mode) override;
    void OnReqModeChanged(TComponentMode mode) override;
    void Prepare();
    // The model calculates on from its earlier cycles (not waiting to take up the plant).
    bool ModelRuns() const { return ActMode != cmInactive && !TakeUpPlant; }
    // Whether a configuration takes the variable as an input or an output.
    bool InModel(const TVar& v, bool* output = nullptr) const;
    // Whether a configuration integrates the variable as one of its outputs.
    bool ModelIntegrates(const TVar& v) const;
    void ResetRunState();
    void ActivateAll();
    void DeactivateAll();
    // A stop: everything Inactive as DeactivateAll does, and the statuses and
    // indicators say that control is off, as going Inactive does.
    void StopAll();
    bool ConnectServer(std::int32_t i);
    bool DisconnectServer(std::int32_t i);
    bool TryConnectServer(std::int32_t i);
    bool CanReconnectServer(std::int32_t i);
    bool ConnectServers();
    bool DisconnectServers();
    void ResetKPI();
    void CalcKPI();

    // ---- Link passes ----
    void RefreshServerStatus();
    bool ReadLinks(std::uint8_t mode);
    bool WriteLinks(std::uint8_t mode);
    void CopyCrossLinks();
    // Every group of every server, connecting a server for the call when it is not connected.
    bool ReadAllLinks();
    bool WriteAllLinks();

    // ---- Cycle ----
    // One tick of the processor; never raises.
    void Cycle();
    // The verification stage.
    void Verify();
    // Pause, optimiser (AUT only) and model pass.
    void RunSolver();
    void UpdateVars();
    // Configurations' steady state, formulas, each followed by the variable
    // update; after the formulas only what they write is updated again.
    void CalcModel();
    // What a model pass writes besides the configurations' outputs (each of
    // which its configuration updates): bit 1 for what the configurations'
    // expressions write, bit 2 for what the formulas write. One mark a variable.
    void MarkModelWrites(std::vector<std::uint8_t>& marks) const;
    // Plans passes in which the caller writes only `moving` (positions).
    void PlanLeanPasses(TLeanPasses& plan, const std::vector<int>& moving) const;
    // CalcModel after a full pass and then only plan.Marks' variables with
    // bit 1 changed: only they are updated after the configurations, and
    // only those marked with bit 2 after the formulas. A variable left alone
    // counts towards ControlLimOut as its update would.
    void CalcModelAfter(TLeanPasses& plan);
    // Configurations, scripts, formulas and rule sets, each followed by the variable update.
    void CalcAll();

private:
    TOPCServer* connectedServer(std::int32_t serverIndex);
    // Updates the variables whose mark has the bit; counts the others as their update would.
    void updateMarked(const std::vector<std::uint8_t>& marks, std::uint8_t bit);
    void updateMarked(const TLeanPasses& plan, std::uint8_t bit);
    void markFormulaWrites(std::vector<std::uint8_t>& marks) const;
    // CalcModel's marks (the formulas' writes only).
    std::vector<std::uint8_t> formulaWrites_;
    template <typename Erase>
    void regroupAround(std::initializer_list<std::int32_t> serverIndices, Erase erase);
    void runCycle();
    void enterStage(int stage);
    void step(const char* name);
    void prepareForCycle();
    void deactivateAll(bool showStopped);
    void showStopped();
    void logCycleError(const std::string& message);

protected:
    const TAttrKeysBase* AttrKeys() const override;
};

} // namespace mivo
