/*
 * Keeps each process's trend pages in a fixed array of SlotCount slots, any of which may be empty,
 * plus a current page index. TTrendsList holds one TTrends per process, found by the process
 * pointer. Setters ignore slot numbers outside the array and PageAt returns null for them. The
 * current index is checked only when GetCurPage reads it.
 */
#include "storage/classTrends.h"

#include "core/mcApp.h"
#include "core/mcError.h"
#include "core/mcProc.h"

#include <algorithm>

namespace mivo {

TTrends::TTrends(TProc* proc) : Proc(proc) {}

TTrends::~TTrends()
{
    CurPageIndex = 0;
    Proc = nullptr;
    // Pages are destroyed from the last slot down to the first.
    for (std::int32_t i = SlotCount - 1; i >= 0; --i)
        Pages[static_cast<std::size_t>(i)].reset();
}

TPage* TTrends::PageAt(std::int32_t slot) const
{
    if (slot < 0 || slot >= SlotCount)
        return nullptr;
    return Pages[static_cast<std::size_t>(slot)].get();
}

TPage* TTrends::GetCurPage() const
{
    // An index outside the slots throws, while an empty slot within range gives null.
    if (CurPageIndex < 0 || CurPageIndex >= SlotCount)
        throw EListIndexError("Error Message. Bad CurPageIndex");
    return PageAt(CurPageIndex);
}

// The index is stored unchecked, so a bad one only shows up when GetCurPage throws.
void TTrends::SetCurPageIndex(std::int32_t index) { CurPageIndex = index; }

TPage* TTrends::SelectPage(std::int32_t index)
{
    // The index is clamped: -3 selects slot 0, and a value past the end selects the last slot.
    CurPageIndex = std::clamp(index, 0, SlotCount - 1);
    return GetCurPage();
}

void TTrends::SetPage(std::int32_t slot, std::unique_ptr<TPage> page)
{
    if (slot < 0 || slot >= SlotCount)
        return;
    Pages[static_cast<std::size_t>(slot)] = std::move(page);
}

void TTrends::DeletePage(std::int32_t index)
{
    if (index < 0 || index >= SlotCount)
        return;
    Pages[static_cast<std::size_t>(index)].reset();
}

void TTrends::RemovePage(const TPage* page)
{
    if (!page)
        return;
    // Matches by address and clears only the first slot holding the page; an unknown page changes
    // nothing.
    for (std::int32_t i = 0; i < SlotCount; ++i)
        if (Pages[static_cast<std::size_t>(i)].get() == page) {
            DeletePage(i);
            return;
        }
}

void TTrends::NextPage()
{
    // Stops at the last slot, whether that slot holds a page or not.
    if (CurPageIndex >= 0 && CurPageIndex < SlotCount - 1)
        ++CurPageIndex;
}

TPage* TTrends::PrevPage()
{
    if (CurPageIndex > 0 && CurPageIndex <= SlotCount - 1)
        --CurPageIndex;
    return GetCurPage();
}

TTrends* TTrendsList::FindTrends(const TProc* proc) const
{
    for (const auto& t : Items)
        if (t->Proc == proc)
            return t.get();
    return nullptr;
}

TTrends& TTrendsList::AddTrends(TProc* proc)
{
    // Does not look for an existing entry, so a second one for the same process can be added, and
    // FindTrends then returns the earlier one.
    Items.push_back(std::make_unique<TTrends>(proc));
    return *Items.back();
}

void TTrendsList::RemoveTrendsOf(const TApp& app)
{
    // Drops every entry whose process is one of the application's processes.
    std::erase_if(Items, [&app](const std::unique_ptr<TTrends>& t) {
        for (const auto& p : app.Procs)
            if (t->Proc == p.get())
                return true;
        return false;
    });
}

void TTrendsList::Truncate(std::size_t n)
{
    while (Items.size() > n)
        Items.pop_back();
}

} // namespace mivo
