/*
 * Extends TMivoAppFile with a "Trends" section per processor, written and read after the base
 * class's processor sections. Writing emits the current processor's non-empty trend pages; reading
 * builds a TTrends for the processor, fills its slots page by page and refuses the whole load when
 * a page's time window is out of range or two pages take one slot. BeginLoad records the
 * trend-list count so that RollbackLoad can truncate whatever a failed load added, which needs
 * BeginLoad to be called before reading.
 */
#include "storage/uFileC.h"

#include "core/mcApp.h"
#include "core/mcProc.h"
#include "core/uUtils.h"
#include "storage/classPage.h"
#include "storage/classTrend.h"
#include "storage/classTrends.h"

#include <array>

namespace mivo {

TMivoAppFileC::TMivoAppFileC(TTrendsList& trends) : Trends(trends) {}

void TMivoAppFileC::WriteProcSections()
{
    TMivoAppFile::WriteProcSections();
    WriteTrends();
}

void TMivoAppFileC::ReadProcSections()
{
    TMivoAppFile::ReadProcSections();
    // ELoadRefused passes through unchanged; any other exception is rethrown as EMivoError with
    // the section name prefixed, losing its own type.
    try {
        ReadTrends();
    } catch (const ELoadRefused&) {
        throw;
    } catch (const std::exception& e) {
        throw EMivoError(std::string("раздел \"Trends\": ") + e.what());
    }
}

void TMivoAppFileC::BeginLoad() { trendsBefore_ = Trends.Count(); }

void TMivoAppFileC::RollbackLoad() { Trends.Truncate(trendsBefore_); }

void TMivoAppFileC::WriteTrends()
{
    TProc& p = CurProc();
    TTrends* trends = Trends.FindTrends(&p);
    // A processor without trends writes no section; ReadTrends still adds an empty TTrends for it
    // on reading.
    if (!trends)
        return;
    // The nesting Trends, object, Page, object, Trend, object is the order that ReadTrends enters
    // again.
    Doc->BeginArray();
    Doc->BeginObject();
    writeInt("CurPage", trends->CurPageIndex);
    writeInt("ProcOrder", p.Order);
    Doc->BeginArray();
    for (std::int32_t slot = 0; slot < TTrends::SlotCount; ++slot) {
        TPage* page = trends->PageAt(slot);
        // Unset slots and empty pages are skipped, so PageNum carries the slot number; ComponentN
        // is written but never read back.
        if (!page || page->TrendCount() == 0)
            continue;
        Doc->BeginObject();
        writeInt("PageNum", slot);
        writeInt("ComponentN", page->TrendCount());
        writeInt("PickSeries", page->GetSelectedTrend());
        writeFloat("PlotXSize", page->Width);
        // xPositionStart is not read back: a load rebuilds the window from PlotXSize and
        // xPositionEnd.
        writeFloat("xPositionEnd", page->GetEndTime());
        writeFloat("xPositionStart", page->GetStartTime());
        writeBool("RunTimeMode", page->RunTimeMode);
        Doc->BeginArray();
        for (const auto& t : page->Trends) {
            Doc->BeginObject();
            // A trend without a component is written with Order -1 and reads back without one.
            writeInt("ComponentOrder", t->Component ? t->Component->Order : -1);
            writeText("UnitOfMeas", t->UnitOfMeas);
            writeText("Comments", t->Comments);
            writeText("NameOfTrend", t->Name);
            writeInt("Color", t->Color);
            writeText("Attr", t->Attr);
            writeFloat("k", t->k);
            writeFloat("a0", t->a0);
            writeFloat("maxScale", t->maxScale);
            writeFloat("minScale", t->minScale);
            writeFloat("MaxT", t->MaxT);
            writeFloat("MinT", t->MinT);
        }
        Doc->CloseArray("Trend");
    }
    Doc->CloseArray("Page");
    Doc->CloseArray("Trends");
}

void TMivoAppFileC::ReadTrends()
{
    TProc& p = CurProc();
    // The TTrends is added before the section is looked for, so a file without "Trends" still
    // gives the processor an empty one.
    TTrends& trends = Trends.AddTrends(&p);
    if (!enterArray("Trends"))
        return;
    Place = {"Trends", 0, nullptr, {}};
    // Only the first element of "Trends" is read, and its ProcOrder is ignored.
    if (Doc->ItemCount > 0) {
        Doc->SelectItem(0);
        std::int32_t n = 0;
        if (readInt("CurPage", n))
            trends.SetCurPageIndex(n);
        if (enterArray("Page")) {
            const std::int32_t pages = Doc->ItemCount;
            // slot carries over between elements: a page without a valid PageNum takes the
            // previous page's slot. Page 1 with PageNum 3 followed by page 2 without one puts both
            // on slot 3, which is refused.
            std::int32_t slot = 0;
            // The page element that took each slot, from 1; a second one
            // would take its place, and a save keeps only one page a slot.
            std::array<std::int32_t, TTrends::SlotCount> taken{};
            for (std::int32_t e = 0; e < pages; ++e) {
                Doc->SelectItem(e);
                Place.Record = "страница № " + IntToText(e + 1);
                auto page = std::make_unique<TPage>(&p);
                if (enterArray("Trend")) {
                    const std::int32_t count = Doc->ItemCount;
                    for (std::int32_t k = 0; k < count; ++k) {
                        Doc->SelectItem(k);
                        Place.Record = "страница № " + IntToText(e + 1) + ", тренд № " + IntToText(k + 1);
                        // These constructor bounds are replaced by SetScale below, which falls
                        // back to -1000 and 1000 for missing keys.
                        auto trend = std::make_unique<TTrend>(&p, -100.0, 100.0);
                        if (readInt("ComponentOrder", n))
                            trend->Component = p.ComponentByOrder(n);
                        readText("UnitOfMeas", trend->UnitOfMeas);
                        readText("Comments", trend->Comments);
                        if (readValue("NameOfTrend"))
                            trend->SetName(Doc->Value);
                        // Written as the colour's number, which a negative one is not.
                        if (readInt("Color", n, 0, INT32_MAX))
                            trend->Color = static_cast<TColor>(n);
                        readText("Attr", trend->Attr);
                        readFloat("MaxT", trend->MaxT);
                        readFloat("MinT", trend->MinT);
                        double maxScale = 1000.0;
                        double minScale = -1000.0;
                        readFloat("maxScale", maxScale);
                        readFloat("minScale", minScale);
                        trend->SetScale(minScale, maxScale);
                        page->AddTrend(trend); // an eleventh trend is dropped
                    }
                    Place.Record = "страница № " + IntToText(e + 1);
                    Doc->Leave();
                }
                if (readInt("PickSeries", n))
                    page->SetSelectedTrend(n);
                double x = 0.0;
                std::string widthText, endText;
                // The raw texts are kept so that a refusal can quote the value as it stood in the
                // file.
                if (readFloat("PlotXSize", x)) {
                    widthText = Doc->Value;
                    page->SetWidth(x);
                }
                if (readFloat("xPositionEnd", x)) {
                    endText = Doc->Value;
                    page->SetEndTime(x);
                }
                // The range as the editors take it, or the load is refused.
                if (std::string why = TrendRangeRefusal(page->EndTime, page->Width); !why.empty()) {
                    // The trailing '!' is dropped because the reason is embedded in a longer
                    // message. A width above MaxTrendRangeDays blames PlotXSize; any other refusal
                    // blames xPositionEnd.
                    if (why.back() == '!')
                        why.pop_back();
                    const bool wide = page->Width > MaxTrendRangeDays;
                    RefuseValue(wide ? "PlotXSize" : "xPositionEnd", wide ? widthText : endText,
                                "не подходит: " + why);
                }
                readBool("RunTimeMode", page->RunTimeMode);
                // Only a PageNum that readInt accepts within 0..SlotCount-1 moves the slot.
                const bool numbered = readInt("PageNum", n, 0, TTrends::SlotCount - 1);
                if (numbered)
                    slot = n;
                if (const std::int32_t first = taken[static_cast<std::size_t>(slot)]; first > 0) {
                    Place.Record.clear();
                    RefuseLoad("страницы № " + IntToText(first) + " и № " + IntToText(e + 1) +
                               " получили бы один номер \"PageNum\" " + IntToText(slot) +
                               (numbered ? "" : " (страница без \"PageNum\" берёт номер предыдущей)") +
                               ", а сохраняется одна страница с номером; дайте им разные номера");
                }
                // Element numbers are stored from 1, so 0 in taken means the slot is still free.
                taken[static_cast<std::size_t>(slot)] = e + 1;
                // A page without trends is never written: it empties its slot,
                // as it will after the next save.
                if (page->TrendCount() == 0)
                    page.reset();
                // A reset page passes null here, which leaves the slot empty.
                trends.SetPage(slot, std::move(page));
            }
            Doc->Leave();
        }
    }
    Place = {};
    Doc->Leave();
}

} // namespace mivo
