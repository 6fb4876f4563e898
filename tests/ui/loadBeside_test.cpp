// Loading beside the cycle, on the manager's real timer, offscreen: while a
// file is read the running application goes on ticking; a file refused on
// the reading thread gives the message the loader gives; a second load
// asked for meanwhile is refused and the first loads whole; closing the
// window meanwhile loads nothing.
#include "attrTables.h"
#include "desk_fixture.h"
#include "gui_app.h"

#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "storage/uFileC.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QPlainTextEdit>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

namespace mivo::test {
namespace {

constexpr int kPlantVars = 3000;

class LoadBeside : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        guiApp();
        resetRuntime();
        LoadTables();
        ASSERT_NO_FATAL_FAILURE(prepareDesk());
        TMivoAppLCL::DialogHook() = [this](const TDeskShown& shown) {
            shownTexts.push_back(shown.Text);
            return answer;
        };
    }
    void TearDown() override
    {
        window.reset();
        stopDesk();
        TMivoAppLCL::DialogHook() = nullptr;
    }

    TMivoAppLCL& startManager()
    {
        manager = std::make_unique<TMivoAppLCL>(nullptr, 0, folder);
        return static_cast<TMivoAppLCL&>(*manager);
    }

    // The manager as the window holds it, the window shown offscreen, over
    // a data folder of its own below the test's.
    TMivoAppLCL& startWindow(const std::string& dataFolder)
    {
        std::filesystem::create_directories(folder + dataFolder);
        window = std::make_unique<TMivoMain>(folder + dataFolder);
        window->show();
        window->Manager().Users.CurrentUserIndex = 1;
        return window->Manager();
    }

    // A file as the program saves it: one processor of kPlantVars
    // variables, each read by a link of its own.
    std::string writePlant(TMivoApp& m, const std::string& name, std::int32_t id)
    {
        TApp& app = AppAt(AddAppWithProcessor());
        app.SetName(name);
        app.appid = id;
        TProc& p = app.ProcAt(0);
        p.SetName(name + " К-1");
        const std::int32_t ua = p.AddServer(skUA);
        for (int n = 0; n < kPlantVars; ++n) {
            auto& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
            v.SetName("TI" + std::to_string(n));
            TMivoLink& l = p.AddLink();
            l.SetServerID(ua);
            l.SetComponentType(ctVar);
            l.SetComponentOrder(v.Order);
            l.SetLinkDir(ldRead);
            l.ParseNodeId("ns=2;i=" + std::to_string(1000 + n));
        }
        const std::string file = folder + name + ".json";
        EXPECT_TRUE(m.SaveAppAs(app, file)) << m.LastSaveError;
        DeleteApp(AppCount() - 1);
        return file;
    }

    // An application running in Standby: it steps on every tick.
    TApp& running(TMivoApp& m)
    {
        TApp& app = AppAt(AddAppWithProcessor());
        app.SetName("Печь");
        app.ProcAt(0).SetName("Печь П1");
        EXPECT_TRUE(m.FinishLoad(app));
        app.SetReqMode(cmStandby);
        app.ProcAt(0).SetReqMode(cmStandby);
        addVars(app.ProcAt(0), {"F-1"});
        return app;
    }

    // The timer runs fast; each tick moves the clock a second and then
    // calls during (after the manager's own handler).
    void runTimer(TMivoAppLCL& m, const std::function<void()>& during)
    {
        QObject::connect(m.Timer(), &QTimer::timeout, m.Timer(), [this, during] {
            ++ticks;
            clock += 1.0 / 86400.0;
            if (during)
                during();
        });
        m.Timer()->setInterval(5);
        m.Timer()->start();
    }

    std::unique_ptr<TMivoMain> window;
    std::vector<std::string> shownTexts;
    bool answer = true;
    int ticks = 0;
};

TEST_F(LoadBeside, TheRunningApplicationTicksWhileTheFileIsRead)
{
    TMivoAppLCL& m = startManager();
    const std::string file = writePlant(m, "Установка", 7);
    TApp& furnace = running(m);
    int ticksWhileReading = 0;
    double timeAtFirst = -1, timeAtLast = -1;
    runTimer(m, [&] {
        if (!m.Reading() || m.ReadDone())
            return;
        ++ticksWhileReading;
        if (timeAtFirst < 0)
            timeAtFirst = furnace.CurTime;
        timeAtLast = furnace.CurTime;
    });
    const int ticksBefore = ticks;
    const double timeBefore = furnace.CurTime;

    ASSERT_TRUE(m.LoadCommand(file)) << m.LoadError;

    EXPECT_GT(ticksWhileReading, 0) << "the timer went on while the file was read";
    EXPECT_GT(timeAtLast, timeAtFirst) << "and the running application stepped on its ticks";
    EXPECT_EQ(m.SkippedTicks(), 0) << "no tick ran inside another";
    EXPECT_DOUBLE_EQ(furnace.CurTime - timeBefore, (ticks - ticksBefore) * furnace.TimeStep)
        << "one step on every tick, the load's own work included";
    EXPECT_EQ(furnace.ActMode, cmStandby);
    // The loaded application is whole.
    ASSERT_EQ(AppCount(), 2);
    TApp& plant = AppAt(1);
    EXPECT_EQ(plant.Name, "Установка");
    EXPECT_EQ(plant.ActMode, cmInactive);
    ASSERT_EQ(plant.ProcCount(), 1);
    EXPECT_EQ(plant.ProcAt(0).GetVarCount(), kPlantVars);
    EXPECT_EQ(plant.ProcAt(0).GetLinkCount(), kPlantVars);
    EXPECT_TRUE(plant.ProcAt(0).OnCycleDone);
    EXPECT_FALSE(m.Reading());
    EXPECT_TRUE(shownTexts.empty());
}

// Each file refused on the reading thread gives the message the loader
// itself gives for it, on screen and in the log, and leaves nothing.
TEST_F(LoadBeside, AFileRefusedOnTheReadingThreadGivesTheLoadersMessage)
{
    TMivoAppLCL& m = startManager();
    TApp& furnace = running(m);
    runTimer(m, nullptr);
    const struct {
        const char* name;
        std::string text;
        std::string said; // the start of the message
    } cases[] = {
        {"broken.json", R"({"Name":"x","Procs":[{)", "Ошибка загрузки файла " + folder + "broken.json: Ошибка разбора JSON"},
        {"other.json", R"({"a": 1})", "Файл не содержит приложения: " + folder + "other.json"},
        {"array.json", "[1, 2]", "Файл не содержит приложения: " + folder + "array.json"},
        {"blank.json", "  \n", "Файл не содержит приложения: " + folder + "blank.json"},
        {"twice.json", R"({"Name":"x","name":"y","Procs":[{"Name":"П"}]})",
         "Ошибка загрузки файла " + folder + "twice.json: Duplicate object member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder + c.name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        TTrendsList trends;
        TMivoAppFileC loader(trends);
        ASSERT_LT(loader.LoadFromFile(file), 0);
        ASSERT_EQ(loader.LastError.rfind(c.said, 0), 0u) << loader.LastError;
        shownTexts.clear();

        EXPECT_FALSE(m.LoadCommand(file));

        ASSERT_EQ(shownTexts.size(), 1u);
        EXPECT_EQ(shownTexts[0], loader.LastError);
        EXPECT_EQ(m.LoadError, loader.LastError);
        EXPECT_EQ(AppCount(), 1);
        EXPECT_EQ(&AppAt(0), &furnace);
        EXPECT_EQ(m.TrendsList.Count(), 0u);
    }
}

// A load asked for while another's file is read is refused with its reason;
// the first loads whole, and the second loads once asked for again.
TEST_F(LoadBeside, ASecondLoadWhileAFileIsReadIsRefusedAndTheFirstLoadsWhole)
{
    TMivoAppLCL& m = startManager();
    const std::string first = writePlant(m, "Установка", 7);
    const std::string second = writePlant(m, "Склад", 8);
    running(m);
    int asked = 0;
    bool refused = false;
    runTimer(m, [&] {
        if (m.Reading() && !m.ReadDone() && asked++ == 0)
            refused = !m.LoadCommand(second);
    });

    ASSERT_TRUE(m.LoadCommand(first)) << m.LoadError;

    ASSERT_GT(asked, 0) << "the timer ticked while the file was read";
    EXPECT_TRUE(refused);
    ASSERT_EQ(shownTexts.size(), 1u);
    EXPECT_EQ(shownTexts[0], "Файл " + second + " не загружен: ещё загружается файл " + first);
    ASSERT_EQ(AppCount(), 2);
    EXPECT_EQ(AppAt(1).Name, "Установка");
    EXPECT_EQ(AppAt(1).ProcAt(0).GetVarCount(), kPlantVars);

    ASSERT_TRUE(m.LoadCommand(second)) << m.LoadError;
    ASSERT_EQ(AppCount(), 3);
    EXPECT_EQ(AppAt(2).Name, "Склад");
}

// The window closed while a file is read: the load is given up and nothing
// of the file is loaded; a close the person cancels lets it load.
TEST_F(LoadBeside, ClosingTheWindowWhileAFileIsReadLoadsNothing)
{
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "closed" : "close cancelled");
        TMivoAppLCL& m = startWindow(close ? "closed/" : "cancelled/");
        const std::string file = writePlant(m, "Установка", 7);
        answer = close;
        bool asked = false;
        runTimer(m, [&] {
            if (m.Reading() && !m.ReadDone() && !asked) {
                asked = true;
                window->close();
            }
        });

        const bool loaded = m.LoadCommand(file);

        ASSERT_TRUE(asked) << "the timer ticked while the file was read";
        EXPECT_EQ(window->isVisible(), !close);
        EXPECT_EQ(loaded, !close);
        EXPECT_EQ(AppCount(), close ? 0 : 1);
        EXPECT_FALSE(m.Reading());
        std::vector<std::string> expected = {"Закрыть программу?"};
        EXPECT_EQ(shownTexts, expected) << "no error is shown for the load given up";
        const std::string said = "Загрузка файла " + file + " прервана: программа закрывается";
        EXPECT_EQ(window->MemoLog->toPlainText().contains(QString::fromStdString(said)), close);
        window.reset(); // with its manager and applications
        shownTexts.clear();
    }
}

} // namespace
} // namespace mivo::test
