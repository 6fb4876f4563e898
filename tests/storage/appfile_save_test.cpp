// What a save costs and what its check before writing reports, for an
// application whose links repeat, as servers copied from one another do.
#include "appfile_fixture.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Allocations and the heap in use, counted by the global allocation functions.
namespace {
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> heapNow{0};
std::atomic<std::size_t> heapPeak{0};
} // namespace

void* operator new(std::size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    ++allocations;
    const std::size_t now = heapNow += malloc_usable_size(p);
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

// The block came from malloc in operator new above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    if (!p)
        return;
    heapNow -= malloc_usable_size(p);
    std::free(p);
}
#pragma GCC diagnostic pop

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

// Blocks of the application file's code run (mcFile_counted.cpp): the save's work.
namespace {
std::uint64_t blocksRun = 0;
} // namespace

extern "C" void __sanitizer_cov_trace_pc() { ++blocksRun; }

namespace mivo::test {
namespace {

class AppFileSave : public AppFileTest {
protected:
    // An application of one processor with n variables V0, V1, ... of the
    // roles role(k).
    static TProc& processor(const std::string& name, std::int32_t n, TVarRole (*role)(std::int32_t))
    {
        TApp& app = AppAt(AddApp());
        app.SetName(name + " " + std::to_string(n));
        app.appid = n;
        TProc& p = app.AddProcessor();
        app.AssignOrder(p);
        p.SetName("Процессор");
        for (std::int32_t k = 0; k < n; ++k) {
            auto& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
            v.SetName("V" + std::to_string(k));
            v.role = role(k);
        }
        return p;
    }
    static void link(TProc& p, std::int32_t server, std::int32_t var, const std::string& attr, std::int32_t dir,
                     const std::string& node)
    {
        TMivoLink& l = p.AddLink();
        l.SetServerID(server);
        l.SetComponentType(ctVar);
        l.SetComponentOrder(p.VarAt(var).Order);
        l.SetAttr(attr);
        l.SetLinkDir(dir);
        l.ParseNodeId(node);
    }

    // One processor of n variables (a tenth MVs, a tenth CVs) and n OPC UA
    // servers, each with the same twelve read links of "ProcValue" and the
    // same write link, and a read link of its own.
    void buildCopies(std::int32_t n)
    {
        TProc& p = processor("Копии", n, [](std::int32_t k) { return k % 10 == 0 ? vrMV : k % 10 == 1 ? vrCV : vrPOV; });
        for (std::int32_t s = 0; s < n; ++s) {
            p.AddServer(skUA);
            for (std::int32_t k = 0; k < 12; ++k)
                link(p, s, k, "ProcValue", ldRead, "ns=2;s=V" + std::to_string(k));
            link(p, s, 0, "SV", ldWrite, "ns=2;s=SP");
            link(p, s, s, "ControlL", ldRead, "ns=2;s=LL" + std::to_string(s));
        }
    }

    struct Work {
        std::size_t allocations;
        std::size_t peak;
    };
    Work saveWork(std::int32_t appIndex)
    {
        file->Report = std::string();
        const std::size_t before = heapNow.load();
        heapPeak = before;
        const std::size_t counted = allocations.load();
        const std::string text = file->SaveToText(appIndex);
        EXPECT_FALSE(text.empty()) << file->LastError;
        return {allocations.load() - counted, heapPeak.load() - before};
    }
};

// The same application at two sizes four times apart: a save that costs what
// its file holds takes about four times the allocations and the heap; one
// that pairs every link with every other, or reports each repeated link
// against all its earlier copies, takes sixteen.
TEST_F(AppFileSave, ASaveCostsWhatItsFileHolds)
{
    buildCopies(60);
    buildCopies(240);
    const Work small = saveWork(0);
    const Work large = saveWork(1);
    RecordProperty("allocations", std::to_string(small.allocations) + " -> " + std::to_string(large.allocations));
    RecordProperty("heap_peak", std::to_string(small.peak) + " -> " + std::to_string(large.peak));
    EXPECT_LT(large.allocations, 6 * small.allocations) << small.allocations << " -> " << large.allocations;
    EXPECT_LT(large.peak, 6 * small.peak) << small.peak << " -> " << large.peak;
    // The check still finds the copies.
    EXPECT_FALSE(file->ReportPassed);
    EXPECT_NE(file->Report.find("  - Связь № 3358 и связь № 3344 имеют одинаковые пары имя - аттрибут: V11.ProcValue"),
              std::string::npos);
}

// The check before saving finds each MV's and CV's reading link by lookup:
// a plant four times the size takes four times the work, counted as the
// blocks of the file's code a save runs. A search of every link for every
// variable takes more than six times (its own work sixteen).
TEST_F(AppFileSave, TheCheckFindsEachVariablesReadingLinkByLookup)
{
    // MVs and CVs, each with its reading linked.
    const auto build = [](std::int32_t n) {
        TProc& p = processor("Связи", n, [](std::int32_t k) { return k % 2 == 0 ? vrMV : vrCV; });
        p.AddServer(skUA);
        for (std::int32_t k = 0; k < n; ++k)
            link(p, 0, k, "ProcValue", ldRead, "ns=2;s=V" + std::to_string(k));
    };
    build(500);
    build(2000);
    std::uint64_t work[2] = {};
    for (std::int32_t i = 0; i < 2; ++i) {
        const std::uint64_t before = blocksRun;
        ASSERT_FALSE(file->SaveToText(i).empty()) << file->LastError;
        work[i] = blocksRun - before;
        // Every variable has its reading linked: the check names none.
        EXPECT_EQ(file->Report.find("не связан ни с одним тэгом"), std::string::npos);
    }
    RecordProperty("blocks", std::to_string(work[0]) + " -> " + std::to_string(work[1]));
    ASSERT_GT(work[0], 0u) << "the file's code counts its blocks";
    EXPECT_LT(work[1], 5 * work[0]) << work[0] << " -> " << work[1];
}

// Each repeated link is reported once, against the nearest earlier link of
// its component attribute (read) or its tag (write), the latest first.
TEST_F(AppFileSave, TheCheckReportsEachRepeatedLinkOnce)
{
    TApp& app = AppAt(AddApp());
    app.SetName("Связи");
    TProc& p = app.AddProcessor();
    app.AssignOrder(p);
    p.SetName("П1");
    for (const char* name : {"V1", "V2"}) {
        auto& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
        v.SetName(name);
        v.role = vrCV;
    }
    p.AddServer(skUA);
    p.WDProc->SetServerID(0);
    const struct {
        std::int32_t var;
        std::int32_t dir;
        const char* attr;
        const char* node;
    } links[] = {
        {0, ldRead, "ProcValue", "ns=2;i=1"},  // 1
        {1, ldRead, "ProcValue", "ns=2;i=2"},  // 2
        {0, ldRead, "ProcValue", "ns=2;i=3"},  // 3: as 1
        {0, ldWrite, "SV", "ns=2;s=A"},        // 4
        {0, ldRead, "ProcValue", "ns=2;i=4"},  // 5: as 3 and 1
        {1, ldWrite, "SV", "ns=2;s=A"},        // 6: the tag of 4
        {1, ldRead, "procvalue", "ns=2;i=5"},  // 7: another attribute name
        {1, ldWrite, "SV", "ns=2;s=B"},        // 8
    };
    for (const auto& c : links) {
        TMivoLink& l = p.AddLink();
        l.SetServerID(0);
        l.SetComponentType(ctVar);
        l.SetComponentOrder(p.VarAt(c.var).Order);
        l.SetAttr(c.attr);
        l.SetLinkDir(c.dir);
        l.ParseNodeId(c.node);
    }
    ASSERT_FALSE(file->SaveToText(0).empty()) << file->LastError;
    EXPECT_EQ(file->Report, "Проверка приложения Связи перед сохранением:\r"
                            "Процессор П1:\r"
                            "  - Связь № 6 и связь № 4 имеют одинаковые тэги ns=2;s=A\r"
                            "  - Связь № 5 и связь № 3 имеют одинаковые пары имя - аттрибут: V1.ProcValue\r"
                            "  - Связь № 3 и связь № 1 имеют одинаковые пары имя - аттрибут: V1.ProcValue\r"
                            "Процессор П1 - проверка не пройдена\r"
                            "Приложение Связи - проверка не пройдена");
    EXPECT_FALSE(file->ReportPassed);
}

} // namespace
} // namespace mivo::test
