#pragma once
// Process variable of a processor. Holds what the processor's lists, lookups
// and mode rules need; the variable's own calculations build on it.
#include "core/mcComponent.h"

#include <string>

namespace mivo {

class TProc;

// Roles of a variable.
constexpr TVarRole vrPOV = 0;
constexpr TVarRole vrCV = 1;
constexpr TVarRole vrMV = 2;
constexpr TVarRole vrDV = 3;
constexpr TVarRole vrUV = 4;

class TVar : public TMivoComponent {
public:
    explicit TVar(TProc* parent);

    TProc* GetProc() const;

    TVarRole role = vrPOV;
    TVarIO io = 0;
    double procvalue = 0.0;
    // Set by the server groups while an item reads or writes the process value.
    bool HasReadLink = false;
    bool HasWriteLink = false;

    // A variable cannot leave Inactive while its processor is Inactive.
    void CanSetActMode(TComponentMode mode, bool& allowed) override;

    void SetAttr(const std::string& name, const std::string& value) override;
    std::string GetAttrText(const std::string& name) override;
    std::string GetAttrValue(const std::string& name) override;
    double GetAttrFloat(const std::string& name);

    // Run by the processor's preparation and after loading.
    virtual void Prepare();
    virtual void ResetToInitial();
};

} // namespace mivo
