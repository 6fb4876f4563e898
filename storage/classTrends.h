#pragma once
// The trend pages of one processor (30 slots), and the list of the trend
// sets of every loaded processor.
#include "storage/classPage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mivo {

class TApp;
class TProc;

class TTrends {
public:
    static constexpr std::int32_t SlotCount = 30;

    explicit TTrends(TProc* proc);
    ~TTrends();
    TTrends(const TTrends&) = delete;
    TTrends& operator=(const TTrends&) = delete;

    // Kept as set; every use of it is bounded.
    std::int32_t CurPageIndex = 0;
    TProc* Proc;
    // Null for an empty slot.
    std::array<std::unique_ptr<TPage>, SlotCount> Pages;

    // The page of the current slot; null for an empty slot. An index
    // outside the slots raises EListIndexError "Error Message. Bad CurPageIndex".
    TPage* GetCurPage() const;
    void SetCurPageIndex(std::int32_t index);
    // Clamps the index into the slots, stores it and gives its page.
    TPage* SelectPage(std::int32_t index);
    // The page in a slot; null for an empty slot or one outside the slots.
    TPage* PageAt(std::int32_t slot) const;
    // Frees the slot's page and puts the given one in its place; nothing for
    // a slot outside the slots.
    void SetPage(std::int32_t slot, std::unique_ptr<TPage> page);
    void DeletePage(std::int32_t index);
    void RemovePage(const TPage* page);
    void NextPage();
    TPage* PrevPage();
    std::int32_t PageCount() const { return SlotCount; }
};

// One trend set per processor of the loaded applications.
class TTrendsList {
public:
    std::vector<std::unique_ptr<TTrends>> Items;

    std::size_t Count() const { return Items.size(); }
    // Null when the processor has none.
    TTrends* FindTrends(const TProc* proc) const;
    // A new empty trend set for the processor, appended.
    TTrends& AddTrends(TProc* proc);
    // Frees the trend sets of every processor of the application.
    void RemoveTrendsOf(const TApp& app);
    // Frees the sets beyond the first n.
    void Truncate(std::size_t n);
    void Clear() { Items.clear(); }
};

} // namespace mivo
