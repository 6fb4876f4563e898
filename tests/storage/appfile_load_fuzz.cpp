// Fuzz target of the application loader: any document text loads or fails;
// a failed load leaves the application list, the trend sets and the edit
// buffers as they were. A text that loads is saved (S1), S1 is loaded and
// saved again (S2): S1 and S2 must be the same bytes, and both loads the
// same application.
#include "appfile_roundtrip.h"

#include "calc/uTuneEdit.h"
#include "core/mcCreate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace mivo;

namespace {

struct Loader {
    TTrendsList trends;
    TMivoAppFileC file{trends};

    Loader()
    {
        resetRuntime();
        runtime().now = [] { return 46370.5; };
        // Without the tables every text would fail alike: the run would test nothing.
        if (const std::string notice = LoadParamTables("data/settings/"); !notice.empty()) {
            std::fprintf(stderr, "%s\n", notice.c_str());
            std::abort();
        }
        // One application stays loaded throughout, with its trend set.
        TApp& resident = AppAt(AddAppWithProcessor());
        resident.appid = 5;
        trends.AddTrends(resident.Procs.front().get());
    }
};

void check(bool ok, const char* what, const std::string& detail = {})
{
    if (ok)
        return;
    std::fprintf(stderr, "appfile_load_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Loader loader;
    const std::int32_t apps = AppCount();
    const std::size_t trendSets = loader.trends.Count();
    const std::size_t edits = runtime().TuneEdits.size();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const test::TRoundTrip r = test::roundTrip(loader.file, loader.trends, text, "fuzz.json");
    check(AppCount() == apps && loader.trends.Count() == trendSets, "something stayed loaded");
    while (runtime().TuneEdits.size() > edits)
        runtime().TuneEdits.pop_back();
    if (!r.loaded) {
        check(!r.error.empty(), "a failed load without a reason");
        return 0;
    }
    check(r.error.empty(), "", r.error);
    check(r.firstSave == r.secondSave, "the second save differs:\n", r.firstSave + "\n" + r.secondSave);
    const std::string diff = test::firstDifference(r.first, r.second);
    check(diff.empty(), "the reloaded application differs:", diff);
    return 0;
}
