// Table-guarded writes of every kind against the attribute tables that ship.
#include "attrTables.h"
#include "core/mcComponent.h"
#include "core/mcCreate.h"
#include "core/sortgrid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace mivo;

namespace {

class Sink : public TMivoComponent {
public:
    using TMivoComponent::TMivoComponent;
    std::vector<std::string> written;
    void SetAttr(const std::string& name, const std::string& value) override { written.push_back(name + "=" + value); }
};

class TableGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        runtime().showMessage = [](const std::string& m) { FAIL() << m; };
        mivo::test::LoadTables();
    }
    void TearDown() override { resetRuntime(); }

    std::unique_ptr<Sink> app = std::make_unique<Sink>(ctApp);
    std::unique_ptr<Sink> proc = std::make_unique<Sink>(ctProc, app.get());

    std::unique_ptr<Sink> make(TComponentType type)
    {
        TMivoComponent* parent = type == ctProc ? app.get() : type == ctApp ? nullptr : proc.get();
        return std::make_unique<Sink>(type, parent);
    }
};

} // namespace

TEST_F(TableGuard, AccessMatrixOfTheShippedTables)
{
    struct Case {
        TComponentType type;
        const char* key;
        bool byTable;      // a value read from the plant
        bool floatByTable; // a number written by a rule or script
    };
    const Case cases[] = {
        // Plant reads land where read links point.
        {ctVar, "ProcValue", true, true},
        {ctVar, "labvalue", true, true},
        {ctVar, "value", true, true},
        {ctVar, "VALUE", true, true},
        {ctVar, "reqmode", true, true},
        {ctProc, "heIsAlive", true, true},
        {ctProc, "ReqMode", true, true},
        {ctVarSet, "reqmode", true, true},
        {ctEF, "reqmode", true, true},
        {ctRuleSet, "reqmode", true, true},
        // Read-only from outside, still a number for rules.
        {ctVar, "calcvalue", false, true},
        {ctVar, "actmode", false, true},
        {ctProc, "isalive", false, true},
        // Never by rules or from outside.
        {ctVar, "name", false, false},
        {ctVar, "order", false, false},
        {ctProc, "order", false, false},
        {ctVarSet, "varn", false, false},
        {ctEF, "outputid", false, false},
        {ctRuleSet, "order", false, false},
        // A key the table does not hold: refused from outside, a number is written.
        {ctVar, "nosuchkey", false, true},
        // Applications and scripts always take the write; configurations and diagrams never.
        {ctApp, "anything", true, true},
        {ctScript, "anything", true, true},
        {ctTune, "name", false, false},
        {ctMnemo, "name", false, false},
    };
    for (const auto& c : cases) {
        auto target = c.type == ctApp ? std::move(app) : c.type == ctProc ? std::move(proc) : make(c.type);
        target->written.clear();
        target->SetAttrByTable(c.key, "7");
        EXPECT_EQ(target->written.size(), c.byTable ? 1u : 0u) << int(c.type) << " " << c.key;
        target->written.clear();
        target->SetAttrFloatByTable(c.key, 0.1 + 0.2);
        ASSERT_EQ(target->written.size(), c.floatByTable ? 1u : 0u) << int(c.type) << " " << c.key;
        if (c.floatByTable) { // full precision reaches the component
            EXPECT_EQ(target->written[0], std::string(c.key) + "=0.30000000000000004");
        }
        if (c.type == ctApp)
            app = std::move(target);
        else if (c.type == ctProc)
            proc = std::move(target);
    }
}
