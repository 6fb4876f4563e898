#pragma once
// Save, load and save again: what an application looks like to the file and
// to its readers, for the application-file tests and the loader's fuzz target.
#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcTune.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcMnemo.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "storage/classPage.h"
#include "storage/classTrend.h"
#include "storage/classTrends.h"
#include "storage/uFileC.h"

#include <map>
#include <string>

namespace mivo::test {

// Every attribute text of every component of the application, the links,
// watchdogs and servers of each processor and its trend pages, by a key
// that names the owner by list position.
inline std::map<std::string, std::string> appSnapshot(TApp& app, const TTrendsList& trends)
{
    std::map<std::string, std::string> out;
    auto attrs = [&out](TMivoComponent& c, const std::string& key) {
        for (const std::string& name : c.DeclaredAttrKeys())
            out[key + "." + name] = c.GetAttrText(name);
        out[key + ".Order"] = std::to_string(c.Order);
        out[key + ".Name"] = c.Name;
    };
    attrs(app, "app");
    for (std::size_t pi = 0; pi < app.Procs.size(); ++pi) {
        TProc& p = *app.Procs[pi];
        const std::string pk = "proc" + std::to_string(pi);
        attrs(p, pk);
        auto list = [&](auto& items, const char* kind) {
            for (std::size_t k = 0; k < items.size(); ++k)
                attrs(*items[k], pk + "." + kind + std::to_string(k));
        };
        list(p.Vars, "var");
        list(p.VarSets, "vs");
        list(p.EFs, "ef");
        list(p.Tunes, "tune");
        list(p.RuleSets, "rs");
        list(p.Scripts, "script");
        list(p.Mnemos, "mnemo");
        for (std::size_t k = 0; k < p.Links.size(); ++k) {
            const TMivoLink& l = *p.Links[k];
            out[pk + ".link" + std::to_string(k)] =
                std::to_string(l.ServerID) + "|" + std::to_string(l.Protocol) + "|" + l.GetTag() + "|" +
                std::to_string(l.ComponentOrder) + "|" + std::to_string(l.ComponentType) + "|" + l.Attr + "|" +
                std::to_string(l.LinkDir) + "|" + std::to_string(l.ControlLink) + "|" +
                std::to_string(l.OutProcOrder) + "|" + std::to_string(l.OutOrder) + "|" + l.OutAttr;
        }
        for (std::size_t k = 0; k < p.WDLinks.size(); ++k) {
            const TWDLink& w = *p.WDLinks[k];
            out[pk + ".wd" + std::to_string(k)] = std::to_string(w.GetServerID()) + "|" +
                                                  std::to_string(w.GetVarOrder()) + "|" + w.ValueLink.GetTag() +
                                                  "|" + w.ReqModeLink.GetTag() + "|" + std::to_string(w.Action);
        }
        out[pk + ".wdproc"] = std::to_string(p.GetWDServerID()) + "|" + p.WDProc->IsAliveLink.GetTag() + "|" +
                              p.WDProc->HeIsAliveLink.GetTag();
        for (std::size_t k = 0; k < p.Servers.size(); ++k) {
            const TOPCServer& s = *p.Servers[k];
            out[pk + ".server" + std::to_string(k)] = s.Name + "|" + std::to_string(s.Protocol) + "|" +
                                                      s.GetDateFormat() + "|" + s.GetTimeFormat();
        }
        if (const TTrends* t = trends.FindTrends(&p)) {
            out[pk + ".curpage"] = std::to_string(t->CurPageIndex);
            for (std::int32_t slot = 0; slot < TTrends::SlotCount; ++slot)
                if (const TPage* page = t->PageAt(slot))
                    out[pk + ".page" + std::to_string(slot)] = std::to_string(page->TrendCount());
        }
    }
    return out;
}

// The outcome of loading a text, saving it (S1), loading S1 and saving again (S2).
struct TRoundTrip {
    bool loaded = false;
    std::string firstSave;
    std::string secondSave;
    std::map<std::string, std::string> first;  // the application as the text loaded
    std::map<std::string, std::string> second; // as S1 loaded
    std::string error;
};

// Loads the text; when it loads, saves, unloads, loads the save and saves
// again. Nothing stays loaded afterwards.
inline TRoundTrip roundTrip(TMivoAppFileC& file, TTrendsList& trends, const std::string& text,
                            const std::string& fileName)
{
    TRoundTrip r;
    auto unload = [&](std::int32_t i) {
        trends.RemoveTrendsOf(AppAt(i));
        DeleteApp(i);
    };
    std::int32_t i = file.LoadFromText(text, fileName);
    if (i < 0) {
        r.error = file.LastError;
        return r;
    }
    r.loaded = true;
    r.first = appSnapshot(AppAt(i), trends);
    r.firstSave = file.SaveToText(i);
    unload(i);
    i = file.LoadFromText(r.firstSave, fileName);
    if (i < 0) {
        r.error = "the save does not load: " + file.LastError;
        return r;
    }
    r.second = appSnapshot(AppAt(i), trends);
    r.secondSave = file.SaveToText(i);
    unload(i);
    return r;
}

// The first key whose values differ, with both values; empty when none do.
inline std::string firstDifference(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b)
{
    for (const auto& [key, value] : a) {
        const auto it = b.find(key);
        if (it == b.end())
            return key + ": only in the first";
        if (it->second != value)
            return key + ": \"" + value + "\" / \"" + it->second + "\"";
    }
    for (const auto& [key, value] : b)
        if (!a.count(key))
            return key + ": only in the second";
    return {};
}

} // namespace mivo::test
