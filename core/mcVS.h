#pragma once
// Variable set: up to 100 variables of one processor controlled together,
// kept by index and Order, with role lists derived from the members.
#include "core/mcComponent.h"
#include "core/uUtils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

class TProc;

constexpr std::int32_t MaxSetMembers = 100;

// The index of the processor's own variable (variable set) with that Order;
// -1 when the Order names nothing, or a component of another kind or of
// another processor.
std::int32_t OwnVarIndex(const TProc& proc, std::int32_t order);
std::int32_t OwnVarSetIndex(const TProc& proc, std::int32_t order);

class TVarSet : public TMivoComponent {
public:
    explicit TVarSet(TProc* parent);

    TProc* GetProc() const;

    // Members 1..varn.
    std::int32_t varn = 0;
    IntVector MemberIndex;
    IntVector MemberOrder;
    ByteVector MemberEssential{};
    // Variable indices of the members by role, entries 1..count.
    IntVector CVList{};
    IntVector MVList{};
    IntVector DVList{};
    IntVector POVList{};
    IntVector UVList{};
    std::int32_t cvn = 0;
    std::int32_t mvn = 0;
    std::int32_t dvn = 0;
    std::int32_t povn = 0;
    std::int32_t uvn = 0;
    double kpivs = 0.0;
    std::uint8_t vsessential = 0;
    std::int32_t TimerWaitingVS = 0;

    void AddMember(std::int32_t varIndex);
    bool IsEssential(std::int32_t varIndex) const;
    void SetEssential(std::int32_t varIndex, bool flag);
    void Prepare();
    void PrepareSelected();
    void ResolveMembers();
    void RemoveVariable(std::int32_t order);
    void Compact();
    void CalcKPI();
    // Copies another set of a processor with the same Order.
    void Assign(const TVarSet& other);

    void CanSetActMode(TComponentMode mode, bool& allowed) override;
    void OnActModeChanged(TComponentMode mode) override;
    void OnReqModeChanged(TComponentMode mode) override;
    void FillAttrTable();
    void ApplyAttrTable();

private:
    void clearRoles();
    // Appends the member's variable to the list of its role.
    void addToRole(std::int32_t varIndex);

protected:
    const TAttrKeysBase* AttrKeys() const override;
};

} // namespace mivo
