#pragma once
// A plant of a real size for the benches: the application built from the
// demo column's own records (its variables, links, watchdogs, configuration
// cells and processor watchdog; formulas, a rule set and a script in the
// form the program saves them), replicated to the shape, written as an
// application file and loaded by the manager's own load. Each tick the
// readings of a simulated plant (the model's response with gains 10% off
// and noise) enter through TVar::SetReadingByTable as a plant link puts them,
// the MVs' watchdogs hand them over, the manager's own tick runs the cycle
// and its history goes to a real SQLite file in a temporary folder.
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"
#include "storage/uDatabase.h"
#include "ui/model/classMivoApp.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <stdexcept>

namespace mivo::bench {

using nlohmann::json;

struct PlantShape {
    int Procs;
    int CVs;
    int MVs;
    int DVs;
    int Others; // half user variables the formulas compute, half plant readings outside the model
};

inline std::string S(double v) { return FloatToValueText(v); }
inline std::string S(int v) { return std::to_string(v); }

inline std::string listText(const std::vector<int>& v)
{
    std::string out;
    for (int x : v)
        out += std::to_string(x) + " ";
    return out;
}

inline json demoApplication()
{
    std::ifstream in(std::string(MIVO_SOURCE_DIR) + "/data/examples/demo-column.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// One processor's variable names and roles in list order: MVs, DVs, CVs, then the others.
struct VarPlan {
    std::vector<std::string> Names;
    std::vector<std::string> Roles;
    std::vector<int> Template; // the demo variable each copies
};

inline VarPlan planVariables(const PlantShape& s)
{
    VarPlan p;
    auto add = [&](const char* role, int n, std::initializer_list<int> templates) {
        const std::vector<int> t(templates);
        for (int k = 1; k <= n; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%02d", role, k);
            p.Names.push_back(name);
            p.Roles.push_back(role);
            p.Template.push_back(t[static_cast<std::size_t>(k - 1) % t.size()]);
        }
    };
    // Demo list: FIC101..103 MVs (0..2), FI201, TI202 DVs (3, 4), TI301..AI304 CVs (5..8).
    add("MV", s.MVs, {0, 1, 2});
    add("DV", s.DVs, {3, 4});
    add("CV", s.CVs, {5, 6, 7, 8});
    add("UV", s.Others / 2, {5, 6, 7, 8});
    add("POV", s.Others - s.Others / 2, {3, 4});
    return p;
}

// The demo's own cell between a demo input (0..4) and a demo CV (0..3), if it has one.
inline const json* demoCell(const json& tune, int in, int out)
{
    for (const json& c : tune["TF"])
        if (std::stoi(c["i"].get<std::string>()) == in + 1 && std::stoi(c["j"].get<std::string>()) == out + 1)
            return &c;
    return nullptr;
}

inline json plantApplication(const json& demo, const PlantShape& shape, const std::string& address)
{
    const json& p0 = demo["Procs"][0];
    const json& tune0 = p0["TUNs"][0];
    const json& server0 = p0["Servers"][0];
    const VarPlan plan = planVariables(shape);
    const int nVars = static_cast<int>(plan.Names.size());
    const int hvn = shape.MVs + shape.DVs;
    json app = demo;
    app["Name"] = "Установка: " + std::to_string(shape.Procs) + " колонн";
    app["ProcN"] = S(shape.Procs);
    app["Procs"] = json::array();
    int order = 0;
    for (int n = 1; n <= shape.Procs; ++n) {
        json p = p0;
        p.erase("Trends");
        p["Name"] = "Колонна К-" + std::to_string(n);
        p["Order"] = S(++order);
        const std::string tag = "K" + std::to_string(n) + ".";

        // Variables: each a copy of its demo record under its own name and Order.
        std::vector<int> orders;
        json pvs = json::array();
        for (int i = 0; i < nVars; ++i) {
            json v = p0["PVs"][static_cast<std::size_t>(plan.Template[static_cast<std::size_t>(i)])];
            const std::string& role = plan.Roles[static_cast<std::size_t>(i)];
            v["name"] = plan.Names[static_cast<std::size_t>(i)];
            v["comment"] = "";
            v["Order"] = S(++order);
            v["role"] = role;
            if (role == "UV")
                v["io"] = "EF";
            orders.push_back(order);
            pvs.push_back(v);
        }
        p["PVs"] = pvs;
        auto orderOf = [&](int index) { return orders[static_cast<std::size_t>(index)]; };

        // The set: every variable of the model.
        json vs = p0["VarSets"][0];
        vs["Order"] = S(++order);
        const int members = hvn + shape.CVs;
        json memberRow = json::object();
        for (int k = 1; k <= members; ++k) {
            memberRow["Order" + std::to_string(k)] = S(orderOf(k - 1));
            memberRow["Essential" + std::to_string(k)] = "0";
        }
        vs["VarN"] = S(members);
        vs["Vars"] = json::array({memberRow});
        p["VarSets"] = json::array({vs});
        p["VSOrder"] = vs["Order"];

        // The configuration: every MV and DV to every CV, the demo's cells
        // by the demo variables each copies; gains shared out over the
        // inputs so that the CVs move as much as the demo's.
        json t = tune0;
        t["Name"] = "Модель колонны " + std::to_string(n);
        t["Order"] = S(++order);
        t["AssociatedVSOrder"] = vs["Order"];
        t["HVN"] = S(hvn);
        t["VVN"] = S(shape.CVs);
        t["MVN"] = S(shape.MVs);
        t["CVN"] = S(shape.CVs);
        t["DVN"] = S(shape.DVs);
        std::vector<int> hvid, hvorder, vvid, vvorder, mvi, cvi, dvi, zeros(static_cast<std::size_t>(shape.CVs), 0),
            tz(static_cast<std::size_t>(hvn), 0);
        for (int i = 0; i < hvn; ++i) {
            hvid.push_back(i);
            hvorder.push_back(orderOf(i));
            (i < shape.MVs ? mvi : dvi).push_back(i + 1);
        }
        for (int j = 0; j < shape.CVs; ++j) {
            vvid.push_back(hvn + j);
            vvorder.push_back(orderOf(hvn + j));
            cvi.push_back(j + 1);
        }
        t["HVID"] = listText(hvid);
        t["HVOrder"] = listText(hvorder);
        t["VVID"] = listText(vvid);
        t["VVOrder"] = listText(vvorder);
        t["MVI"] = listText(mvi);
        t["CVI"] = listText(cvi);
        t["DVI"] = listText(dvi);
        t["T"] = listText(tz);
        t["K0"] = listText(zeros);
        t["KK"] = listText(zeros);
        for (const char* k : {"Ctrl", "Kmodel"})
            for (int i = 1; i <= 5; ++i)
                t.erase(std::string(k) + std::to_string(i));
        t["Ctrl"] = S(hvn);
        t["Kmodel"] = S(hvn);
        json cells = json::array();
        json mvtf = json::array();
        const double share = 5.0 / hvn;
        int expressions = 0;
        for (int i = 0; i < hvn; ++i) {
            const int inTemplate = plan.Template[static_cast<std::size_t>(i)];
            std::vector<int> ctrl;
            std::string gains;
            for (int j = 0; j < shape.CVs; ++j) {
                const int outTemplate = plan.Template[static_cast<std::size_t>(hvn + j)] - 5;
                const json* demoC = demoCell(tune0, inTemplate, outTemplate);
                json c = demoC ? *demoC : tune0["TF"][0];
                double k = demoC ? std::stod(c["k"].get<std::string>()) : 0.05;
                k *= share * (1.0 + 0.1 * ((i * 7 + j * 3) % 5 - 2));
                c["i"] = S(i + 1);
                c["j"] = S(j + 1);
                c["inputID"] = S(i);
                c["outputID"] = S(hvn + j);
                c["inputOrder"] = S(orderOf(i));
                c["OutputOrder"] = S(orderOf(hvn + j));
                c["k"] = S(k);
                // Every third cell a second-order lag: the demo's time constant split in two.
                const double tau = std::stod(c["denum"].get<std::string>().substr(0, c["denum"].get<std::string>().find(' ')));
                if ((i + j) % 3 == 0) {
                    const double t1 = tau * 0.75, t2 = tau * 0.25;
                    c["denum"] = S(t1 * t2) + " " + S(t1 + t2) + " 1";
                }
                // Three cells give their gain as an expression of their MV.
                if (i < shape.MVs && j == i && expressions < 3) {
                    ++expressions;
                    c["ETFtyp"] = "5";
                    c["KFunction"] = "true";
                    c["expression"] = plan.Names[static_cast<std::size_t>(i)] + (k < 0 ? " * 0 - " : " * 0 + ") + S(std::abs(k));
                }
                cells.push_back(c);
                ctrl.push_back(i < shape.MVs ? 1 : 2);
                gains += S(k) + " ";
            }
            t["Ctrl" + std::to_string(i + 1)] = listText(ctrl);
            t["Kmodel" + std::to_string(i + 1)] = gains;
            json m = tune0["MVTF"][0];
            m["i"] = S(i + 1);
            mvtf.push_back(m);
        }
        t["TF"] = cells;
        t["MVTF"] = mvtf;
        p["TUNs"] = json::array({t});

        // Formulas: weighted sums of three CVs into the first user
        // variables, expressions into the next ones.
        const int uvFirst = hvn + shape.CVs;
        const int uvs = shape.Others / 2;
        json efs = json::array();
        for (int f = 0; f < uvs / 2; ++f) {
            const int out = uvFirst + f;
            json ef;
            ef["Name"] = "Оценка " + std::to_string(f + 1);
            ef["Comment"] = "";
            ef["Order"] = S(++order);
            ef["OutputID"] = S(out);
            ef["OutputOrder"] = S(orderOf(out));
            ef["Output"] = "0";
            ef["c"] = "0";
            ef["OptimizationDirect"] = "0";
            ef["PVNum"] = "3";
            std::vector<int> ids, ords;
            for (int k = 0; k < 3; ++k) {
                ids.push_back(hvn + (f + k) % shape.CVs);
                ords.push_back(orderOf(ids.back()));
            }
            ef["PVID"] = listText(ids);
            ef["PVOrder"] = listText(ords);
            ef["Attr"] = "Value Value Value ";
            ef["K"] = "0.3 0.3 0.4 ";
            ef["tau"] = "1.5 3 4.5 ";
            ef["Ctrl"] = "1 1 1 ";
            if (f % 2 == 0) {
                ef["EFtyp"] = "1";
                ef["Expression"] = "";
            } else {
                ef["EFtyp"] = "2";
                ef["Expression"] = plan.Names[static_cast<std::size_t>(out)] + " = " +
                                   plan.Names[static_cast<std::size_t>(ids[0])] + " * 2 + " +
                                   plan.Names[static_cast<std::size_t>(ids[1])];
            }
            efs.push_back(ef);
        }
        p["EFs"] = efs;

        // A rule set: a CV above its range sets a user variable's set point; a rule left off.
        auto term = [&](const char* sign, int typ, int index, const char* attr, const std::string& right) {
            return json{{"Sign", sign},         {"TermTyp", S(typ)},   {"OldLeftValue", "0"}, {"LeftID", S(index)},
                        {"LeftOrder", S(orderOf(index))}, {"LeftAttr", attr}, {"LeftTyp", "14"},   {"LeftValue", "0"},
                        {"RightID", "-1"},      {"RightOrder", "-1"},  {"RightAttr", ""},     {"RightTyp", "3"},
                        {"RightValue", right}};
        };
        json rule = {{"Name", "Если горячо"}, {"Comment", ""}, {"AN", "1"}, {"CN", "1"}, {"MaxEventCount", "5"},
                     {"EventCounter", "0"}, {"Delay", "3"}, {"DelayCounter", "0"}, {"EventType", "0"},
                     {"Active", "0"}, {"Pulse", "true"}, {"ResultA", "false"}, {"ResultC", "false"},
                     {"IF", json::array({term("2", 1, hvn, "ProcValue", "150.25")})},
                     {"THEN", json::array({term("6", 0, uvFirst + uvs - 1, "SV", "1")})}};
        json idle = rule;
        idle["Name"] = "Выключено";
        idle["Active"] = "1";
        const json rs = {{"Name", "Правила"}, {"Comment", ""}, {"NRule", "2"}, {"ActMode", "0"}, {"ReqMode", "0"},
                         {"Order", S(++order)}, {"Rules", json::array({rule, idle})}};
        p["RuleSets"] = json::array({rs});

        // A script: a CV's reading halved into a user variable's set point.
        json script;
        script["name"] = "Скрипт";
        script["comment"] = "";
        script["Order"] = S(++order);
        script["ScriptRunMemoOn"] = "false";
        script["sN"] = "2";
        script["Lines"] = json::array({json{{"line0", "x := " + plan.Names[static_cast<std::size_t>(hvn)] + ".ProcValue;"},
                                            {"line1", plan.Names[static_cast<std::size_t>(uvFirst + uvs - 2)] +
                                                          ".SV := x / 2;"}}});
        p["Scripts"] = json::array({script});

        // Links: the demo's reading of every plant variable and its writing of every MV; a watchdog per MV.
        json server = server0;
        server["ServerAddress"] = address;
        json links = json::array();
        json watchdogs = json::array();
        const json& readLink = server0["Links"][0];
        const json& writeLink = server0["Links"][1];
        for (int i = 0; i < nVars; ++i) {
            const std::string& role = plan.Roles[static_cast<std::size_t>(i)];
            if (role == "UV")
                continue;
            const std::string name = tag + plan.Names[static_cast<std::size_t>(i)];
            auto link = [&](const json& from, const std::string& node) {
                json l = from;
                l["Tag"] = "ns=1;s=" + node;
                l["s"] = node;
                l["ComponentID"] = S(i);
                l["ComponentOrder"] = S(orderOf(i));
                links.push_back(l);
            };
            link(readLink, name + ".PV");
            if (role == "MV") {
                link(writeLink, name + ".SP");
                json w = server0["WatchDogs"][0];
                w["Tag"] = "ns=1;s=" + name + ".WD";
                w["sInput"] = name + ".WD";
                w["TagReqMode"] = "ns=1;s=" + name + ".Mode";
                w["sOutput"] = name + ".Mode";
                w["VarID"] = S(i);
                w["VarOrder"] = S(orderOf(i));
                watchdogs.push_back(w);
            }
        }
        server["Links"] = links;
        server["WatchDogs"] = watchdogs;
        p["Servers"] = json::array({server});

        p["PVN"] = S(nVars);
        p["VSN"] = "1";
        p["TunN"] = "1";
        p["EFN"] = S(static_cast<int>(efs.size()));
        p["RSN"] = "1";
        p["ScriptN"] = "1";
        p["LinkN"] = S(static_cast<int>(links.size()));
        p["WDNum"] = S(static_cast<int>(watchdogs.size()));
        p["CurMVN"] = S(shape.MVs);
        p["CurCVN"] = S(shape.CVs);
        p["CurDVN"] = S(shape.DVs);
        app["Procs"].push_back(p);
    }
    app["OrderN"] = S(order);
    return app;
}

// The plant of one processor.
class SimPlant {
public:
    SimPlant(const json& proc, const PlantShape& shape, std::uint32_t seed) : random_(seed)
    {
        const VarPlan plan = planVariables(shape);
        roles_ = plan.Roles;
        for (const json& v : proc["PVs"])
            base_.push_back(std::stod(v["value"].get<std::string>()));
        readings_ = base_;
        past_.assign(base_.size(), std::vector<double>(64, 0.0));
        for (const json& c : proc["TUNs"][0]["TF"]) {
            Cell cell;
            cell.In = std::stoi(c["inputID"].get<std::string>());
            cell.Out = std::stoi(c["outputID"].get<std::string>());
            // The plant's gains are 10% above the model's.
            cell.Gain = 1.1 * std::stod(c["k"].get<std::string>());
            std::istringstream den(c["denum"].get<std::string>());
            std::vector<double> d;
            for (double x; den >> x;)
                d.push_back(x);
            if (d.size() == 3) {
                // a s^2 + b s + 1 = (T1 s + 1)(T2 s + 1)
                const double disc = std::sqrt(std::max(0.0, d[1] * d[1] - 4 * d[0]));
                cell.T1 = (d[1] + disc) / 2;
                cell.T2 = (d[1] - disc) / 2;
            } else {
                cell.T1 = d.empty() ? 1 : d[0];
            }
            cell.Delay = std::min(63, std::stoi(c["timeDelay"].get<std::string>()));
            cells_.push_back(cell);
        }
    }

    const std::vector<double>& Readings() const { return readings_; }
    const std::vector<std::string>& Roles() const { return roles_; }

    void Step(const std::vector<double>& setpoints)
    {
        for (std::size_t i = 0; i < base_.size(); ++i) {
            double& r = readings_[i];
            if (roles_[i] == "MV" && std::isfinite(setpoints[i]))
                r = setpoints[i];
            else if (roles_[i] == "DV" || roles_[i] == "POV")
                r += 0.002 * base_[i] * noise_(random_) - 0.01 * (r - base_[i]);
            auto& h = past_[i];
            std::rotate(h.begin(), h.begin() + 1, h.end());
            h.back() = r - base_[i];
        }
        std::vector<double> response(base_.size(), 0.0);
        for (Cell& c : cells_) {
            const auto& h = past_[static_cast<std::size_t>(c.In)];
            const double u = h[h.size() - 1 - static_cast<std::size_t>(c.Delay)];
            c.X1 += (u - c.X1) / std::max(1.0, c.T1);
            if (c.T2 > 0) {
                c.X2 += (c.X1 - c.X2) / std::max(1.0, c.T2);
                response[static_cast<std::size_t>(c.Out)] += c.Gain * c.X2;
            } else {
                response[static_cast<std::size_t>(c.Out)] += c.Gain * c.X1;
            }
        }
        for (std::size_t i = 0; i < base_.size(); ++i)
            if (roles_[i] == "CV")
                readings_[i] = base_[i] + response[i] + 0.0005 * base_[i] * noise_(random_);
    }

private:
    struct Cell {
        int In = 0;
        int Out = 0;
        double Gain = 0;
        double T1 = 1;
        double T2 = 0;
        int Delay = 0;
        double X1 = 0;
        double X2 = 0;
    };
    std::vector<double> base_;
    std::vector<double> readings_;
    std::vector<std::string> roles_;
    std::vector<Cell> cells_;
    std::vector<std::vector<double>> past_;
    std::mt19937 random_;
    std::normal_distribution<double> noise_{0.0, 1.0};
};

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline double wallMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

inline double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The plant's application file of the shape written to path, its servers at
// a port where nothing listens (the plant is the simulated one); without the
// optimiser its processors are MAN (a file without "ControlMode").
inline json writePlantFile(const PlantShape& shape, bool optimiser, const std::string& path)
{
    json file = plantApplication(demoApplication(), shape, "opc.tcp://127.0.0.1:9");
    if (!optimiser)
        for (json& p : file["Procs"])
            p.erase("ControlMode");
    std::ofstream(path) << file.dump();
    return file;
}

// One simulated plant for each processor of the file.
inline std::vector<SimPlant> simPlants(const json& file, const PlantShape& shape)
{
    std::vector<SimPlant> plants;
    for (std::size_t n = 0; n < file["Procs"].size(); ++n)
        plants.emplace_back(file["Procs"][n], shape, static_cast<std::uint32_t>(1000 + n));
    return plants;
}

// The plant's second: its readings through the links' own path, the
// watchdogs' hand-over and the partner's life counter.
inline void feedPlant(TApp& app, std::vector<SimPlant>& plants)
{
    for (std::size_t n = 0; n < app.Procs.size(); ++n) {
        TProc& p = *app.Procs[n];
        SimPlant& plant = plants[n];
        std::vector<double> sp(p.Vars.size(), std::nan(""));
        for (std::size_t i = 0; i < p.Vars.size(); ++i)
            if (plant.Roles()[i] == "MV")
                sp[i] = p.Vars[i]->calcvalue;
        plant.Step(sp);
        for (std::size_t i = 0; i < p.Vars.size(); ++i)
            if (plant.Roles()[i] != "UV")
                p.Vars[i]->SetReadingByTable("ProcValue", FloatToValueText(plant.Readings()[i]));
        for (auto& w : p.WDLinks)
            w->ValueLink.Value = "10";
        p.SetAttrByTable("heisalive", IntToText(p.isalive));
    }
}

// The operator's steps, tick running one second of the plant: the
// application Active, each processor through Standby to Active. Why a
// processor did not get there; empty when all did.
inline std::string activatePlant(TApp& app, const std::function<void()>& tick)
{
    app.SetReqMode(cmActive);
    for (auto& p : app.Procs) {
        p->SetReqMode(cmStandby);
        for (auto& vs : p->VarSets)
            vs->SetReqMode(cmActive);
        for (auto& v : p->Vars)
            v->SetReqMode(cmActive);
    }
    for (int i = 0; i < 3; ++i)
        tick();
    for (auto& p : app.Procs)
        p->SetReqMode(cmActive);
    for (int i = 0; i < 3; ++i)
        tick();
    for (auto& p : app.Procs)
        if (p->ActMode != cmActive)
            return "processor " + p->Name + " not Active, status " + std::to_string(p->Status);
    return {};
}

// The manager with its history stage timed: the batches held as each
// processor ends its cycle, and the end of the tick after the last of them
// (where the store writes what is due) up to the window's refresh.
class TimedManager : public TMivoApp {
public:
    using TMivoApp::TMivoApp;
    double HistoryCpu = 0;
    double HistoryWall = 0;
    void StartTick()
    {
        HistoryCpu = HistoryWall = 0;
        lastCpu_ = lastWall_ = -1;
    }
    void ProcCycleDone(TProc& proc) override
    {
        const double c = threadCpuMs(), w = wallMs();
        TMivoApp::ProcCycleDone(proc);
        lastCpu_ = threadCpuMs();
        lastWall_ = wallMs();
        HistoryCpu += lastCpu_ - c;
        HistoryWall += lastWall_ - w;
    }
    void RefreshAfterTick() override
    {
        if (lastCpu_ < 0)
            return;
        HistoryCpu += threadCpuMs() - lastCpu_;
        HistoryWall += wallMs() - lastWall_;
    }

private:
    double lastCpu_ = -1;
    double lastWall_ = -1;
};

struct Rig {
    std::string root;
    std::unique_ptr<TimedManager> manager;
    TApp* app = nullptr;
    std::vector<SimPlant> plants;
    TDateTime clock = 46082.5;
    std::string error;

    Rig(const PlantShape& shape, bool optimiser, bool leanModelPasses = true)
    {
        resetRuntime();
        runtime().leanModelPasses = leanModelPasses;
        if (const std::string notice = LoadParamTables(std::string(MIVO_SOURCE_DIR) + "/data/settings/"); !notice.empty())
            throw std::runtime_error(notice);
        char templ[] = "/tmp/mivo-plantbench-XXXXXX";
        root = mkdtemp(templ) ? templ : "";
        runtime().pause = [](int) {};
        runtime().now = [this] { return clock; };
        manager = std::make_unique<TimedManager>(root + "/data/");
        const std::string path = root + "/plant.json";
        const json file = writePlantFile(shape, optimiser, path);
        if (!manager->LoadCommand(path) || AppCount() != 1) {
            error = "load failed: " + manager->LoadError;
            return;
        }
        app = &AppAt(0);
        plants = simPlants(file, shape);
        error = activatePlant(*app, [this] { tick(); });
    }

    ~Rig()
    {
        manager.reset();
        while (AppCount() > 0)
            DeleteApp(0);
        resetRuntime();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // The plant's second, then the tick.
    void tick()
    {
        clock += 1.0 / 86400.0;
        feedPlant(*app, plants);
        manager->TimerTick();
    }
};

} // namespace mivo::bench
