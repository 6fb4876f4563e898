#pragma once
// Applications of many links for the benches, built in the application list.
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"

#include <string>
#include <vector>

namespace mivo::bench {

// The plant's links without the rest: processors of variables (a tenth MVs,
// a fifth CVs, a twentieth DVs, the rest POVs) and OPC UA servers of read
// links, every link on its own variable attribute and its own node unless
// repeated: then every server carries the first server's links again, as
// servers copied from one another do. The first server also carries the
// MVs' write links and their watchdogs.
struct LinkShape {
    int procs;
    int vars;    // per processor
    int servers; // per processor
    int linksPerServer;
    bool repeated = false;
};

inline void buildLinks(const LinkShape& shape)
{
    TApp& app = AppAt(AddApp());
    app.SetName("Связи");
    app.appid = 1;
    for (int pi = 0; pi < shape.procs; ++pi) {
        TProc& p = app.AddProcessor();
        app.AssignOrder(p);
        p.SetName("Процессор " + std::to_string(pi));
        const int vars = shape.vars;
        const int mvs = vars / 10;
        for (int n = 0; n < vars; ++n) {
            auto& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
            v.SetName("V" + std::to_string(pi) + "_" + std::to_string(n));
            v.role = n < mvs ? vrMV : n < 3 * mvs ? vrCV : n < 3 * mvs + vars / 20 ? vrDV : vrPOV;
        }
        const std::vector<std::string> attrs = p.VarAt(0).DeclaredAttrKeys();
        for (int s = 0; s < shape.servers; ++s) {
            const int ua = p.AddServer(skUA);
            p.ServerAt(ua).SetName("Сервер " + std::to_string(s));
            p.ServerAt(ua).SetEndpoint("opc.tcp://127.0.0.1:" + std::to_string(4840 + s));
        }
        for (int at = 0; at < shape.servers * shape.linksPerServer; ++at) {
            // Link k reads attribute k / vars of variable k % vars: no two
            // links share a variable and an attribute unless repeated.
            const int k = shape.repeated ? at % shape.linksPerServer : at;
            const int n = k % vars;
            const std::string attr =
                k < vars ? std::string("ProcValue") : attrs[static_cast<std::size_t>(k / vars) % attrs.size()];
            TMivoLink& l = p.AddLink();
            l.SetServerID(at / shape.linksPerServer);
            l.SetComponentType(ctVar);
            l.SetComponentOrder(p.VarAt(n).Order);
            l.SetAttr(attr);
            l.SetLinkDir(ldRead);
            l.ParseNodeId("ns=2;s=P" + std::to_string(pi) + ".V" + std::to_string(n) + "." + attr);
        }
        for (int n = 0; n < mvs; ++n) {
            TMivoLink& l = p.AddLink();
            l.SetServerID(0);
            l.SetComponentType(ctVar);
            l.SetComponentOrder(p.VarAt(n).Order);
            l.SetAttr("SV");
            l.SetLinkDir(ldWrite);
            l.ParseNodeId("ns=2;s=P" + std::to_string(pi) + ".MV" + std::to_string(n) + ".SP");
            TWDLink& wd = p.AddWDLink();
            wd.SetServerID(0);
            wd.SetVarOrder(p.VarAt(n).Order);
            wd.ValueLink.ParseNodeId("ns=2;s=P" + std::to_string(pi) + ".MV" + std::to_string(n) + ".WD");
            wd.ReqModeLink.ParseNodeId("ns=2;s=P" + std::to_string(pi) + ".MV" + std::to_string(n) + ".Req");
        }
        p.WDProc->SetServerID(0);
    }
}

} // namespace mivo::bench
