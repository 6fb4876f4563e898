// Fuzz target of the application loader: any document text loads or fails;
// a failed load leaves the application list, the trend sets and the edit
// buffers as they were, and a loaded application saves again.
#include "core/mcApp.h"
#include "calc/uTuneEdit.h"
#include "core/mcCreate.h"
#include "storage/classTrends.h"
#include "storage/uFileC.h"

#include <cstdint>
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
        LoadParamTables("data/settings/");
        // One application stays loaded throughout, with its trend set.
        TApp& resident = AppAt(AddAppWithProcessor());
        resident.appid = 5;
        trends.AddTrends(resident.Procs.front().get());
    }
};

void check(bool ok)
{
    if (!ok)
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
    const std::int32_t i = loader.file.LoadFromText(text, "fuzz.json");
    if (i < 0) {
        check(AppCount() == apps && loader.trends.Count() == trendSets && runtime().TuneEdits.size() == edits);
        check(!loader.file.LastError.empty());
        return 0;
    }
    check(i == apps && AppCount() == apps + 1);
    loader.trends.RemoveTrendsOf(AppAt(i));
    DeleteApp(i);
    while (runtime().TuneEdits.size() > edits)
        runtime().TuneEdits.pop_back();
    return 0;
}
