#pragma once
// Application: the root of one loaded control application. Owns the
// processors, issues and indexes the Order numbers of its components and
// keeps the application time.
#include "core/mcComponent.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

class TProc;

class TApp : public TMivoComponent {
public:
    TApp();
    ~TApp() override;

    std::int32_t OrderN = 0;
    std::int32_t Version = 3;
    std::int32_t appid = -1;
    // Every registered component by its Order; refers, does not own.
    std::map<std::int32_t, TMivoComponent*> Registry;
    std::vector<std::unique_ptr<TProc>> Procs;
    std::string filestr;
    double TimeStep = 1.0;
    double TimeCounter = 0.0;
    double TimeSave = 1.0;
    double CurTime = 0.0;
    std::string TimeUnit = "мин"; // at most 30 bytes
    bool SimMode = true;
    bool goapp = false;
    bool packetgo = true;
    std::int32_t RunN = 10;
    // The processors or their components changed; the next step prepares them again.
    bool StructureChanged = false;
    std::string ScenarioFileName;

    // ---- Order numbers and lookups ----
    std::int32_t NextOrder();
    void AssignOrder(TMivoComponent& component);
    void RaiseOrderN(std::int32_t n);
    void RegisterComponent(TMivoComponent& component);
    void UnregisterComponent(TMivoComponent& component);
    TMivoComponent* ComponentByOrder(std::int32_t order) const;
    void FindByOrder(std::int32_t order, std::int32_t& procIndex, std::int32_t& index) const;
    void FindComponent(const TMivoComponent& component, std::int32_t& procIndex, std::int32_t& index) const;
    std::int32_t IndexByOrder(std::int32_t order) const;

    // ---- Processors ----
    std::int32_t ProcCount() const { return static_cast<std::int32_t>(Procs.size()); }
    // A bad index raises EListIndexError.
    TProc& ProcAt(std::int32_t i) const;
    TProc& AddProcessor();
    TProc& AddNewProcessor();
    TProc& AddNewProcessorWithSet();
    void DeleteProcessor(std::int32_t i);
    void ClearProcessors();

    // ---- Running ----
    void Step();
    void RunProcessors();
    void PrepareProcessors();
    void CopyCrossLinks();
    void ActivateAll();
    void DeactivateAll();
    // A stop (the emergency stop, a stop after an error): DeactivateAll, and
    // every status and indicator says that control is off.
    void StopAll();

    void CanSetActMode(TComponentMode mode, bool& allowed) override;
    void OnActModeChanged(TComponentMode mode) override;
    void OnReqModeChanged(TComponentMode mode) override;

protected:
    const TAttrKeysBase* AttrKeys() const override;
};

} // namespace mivo
