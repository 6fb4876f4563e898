// Loading through the manager: a load registers the application and
// installs its events and edit buffers; a declined compare or a failure at
// any step leaves nothing; a failed save is reported.
#include "attrTables.h"
#include "desk_fixture.h"

#include "calc/uTuneEdit.h"
#include "core/mcError.h"
#include "storage/mcFile.h"
#include "threadFault.h"

#include <atomic>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace mivo::test {
namespace {

class Load : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadTables();
        ASSERT_NO_FATAL_FAILURE(startDesk());
        // An application file written by the program itself, then closed.
        TApp& app = AppAt(AddAppWithProcessor());
        app.SetName("Колонна");
        app.ProcAt(0).SetName("К-1");
        app.AddNewProcessorWithSet().SetName("К-2");
        file = folder + "kolonna.json";
        ASSERT_TRUE(manager->SaveAppAs(app, file)) << manager->LastSaveError;
        DeleteApp(0);
        ASSERT_EQ(TuneEditCount(), 0);
    }
    void TearDown() override { stopDesk(); }

    void expectNothingLoaded()
    {
        EXPECT_EQ(AppCount(), 0);
        EXPECT_EQ(TuneEditCount(), 0);
        EXPECT_EQ(manager->TrendsList.Count(), 0u);
        for (const std::string& l : manager->Log)
            EXPECT_EQ(l.find("Загружено приложение"), std::string::npos) << l;
    }

    std::string file;
};

TEST_F(Load, ALoadRegistersTheApplicationAndInstallsItsEventsAndEditBuffers)
{
    ASSERT_TRUE(manager->LoadCommand(file));
    ASSERT_EQ(AppCount(), 1);
    TApp& app = AppAt(0);
    EXPECT_EQ(app.Name, "Колонна");
    EXPECT_EQ(app.ActMode, cmInactive) << "a loaded application waits for the operator";
    EXPECT_GE(app.DBOrder, 0);
    std::int32_t tunes = 0;
    for (auto& p : app.Procs) {
        EXPECT_GE(p->DBOrder, 0) << p->Name;
        EXPECT_TRUE(p->OnCycleDone) << p->Name;
        EXPECT_TRUE(p->OnHistoryQuery) << p->Name;
        tunes += p->GetTuneCount();
    }
    EXPECT_EQ(TuneEditCount(), tunes);
    EXPECT_TRUE(manager->TimerEnabled());
    EXPECT_TRUE(manager->Shown.empty());
    const std::vector<std::string> expected = {
        "У процессора (К-1) приложения (Колонна) отстутсвует сторожевой таймер!",
        "У процессора (К-2) приложения (Колонна) отстутсвует сторожевой таймер!", "Загружено приложение Колонна"};
    EXPECT_EQ(manager->Log, expected);
    // The database now knows it: the next load of the file is compared.
    ASSERT_TRUE(manager->CloseApp(0));
    std::string storedName;
    manager->OnCompareApp = [&](TMivoApp&, TApp& loaded, TApp& stored, bool&) {
        EXPECT_EQ(loaded.Name, "Колонна");
        storedName = stored.Name;
    };
    EXPECT_TRUE(manager->LoadApp(file));
    EXPECT_EQ(storedName, "Колонна");
}

// Without a thread to read it on, the file is read in place and loads alike.
TEST_F(Load, WithoutAThreadTheFileIsReadInPlace)
{
    int calls = 0;
    FailThreadStart(1, calls);
    ASSERT_TRUE(manager->LoadCommand(file)) << manager->LoadError;
    EXPECT_EQ(calls, 1) << "a thread was asked for";
    ASSERT_EQ(AppCount(), 1);
    EXPECT_EQ(AppAt(0).ProcCount(), 2);
    EXPECT_FALSE(manager->Reading());
}

// A load given up stops its reader: a read or a parse whose stop is set
// ends at once without a document.
TEST_F(Load, AReadWhoseStopIsSetEndsWithoutADocument)
{
    std::atomic<bool> stop{true};
    const TAppFileRead stopped = ReadAppFile(file, &stop);
    ASSERT_TRUE(stopped.Error);
    EXPECT_THROW(std::rethrow_exception(stopped.Error), EJSONStopped);
    TJSONDoc doc;
    EXPECT_THROW(doc.Parse(R"({"Procs": [{"Name": "К-1"}]})", &stop), EJSONStopped);
    const TAppFileRead whole = ReadAppFile(file);
    EXPECT_FALSE(whole.Error);
    EXPECT_TRUE(whole.HasRoot);
}

TEST_F(Load, ADeclinedCompareLeavesNothingLoaded)
{
    ASSERT_TRUE(manager->LoadApp(file));
    ASSERT_TRUE(manager->CloseApp(0));
    manager->Log.clear();
    int asked = 0;
    manager->OnCompareApp = [&](TMivoApp&, TApp&, TApp&, bool& cont) {
        ++asked;
        cont = false;
    };
    EXPECT_FALSE(manager->LoadCommand(file));
    EXPECT_EQ(asked, 1);
    expectNothingLoaded();
}

TEST_F(Load, ALoadThatFailsAtAnyStepLeavesNothing)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"the compare step raises", [this] {
             manager->OnCompareApp = [](TMivoApp&, TApp&, TApp&, bool&) { throw EMivoError("сбой сравнения"); };
         }},
        {"the registration raises", [this] {
             manager->OnCompareApp = nullptr;
             // Another connection drops every table: the registry cannot be written.
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(manager->Database->Path().c_str(), &db), SQLITE_OK);
             std::vector<std::string> tables;
             sqlite3_exec(
                 db, "SELECT name FROM sqlite_master WHERE type='table'",
                 [](void* out, int, char** v, char**) {
                     static_cast<std::vector<std::string>*>(out)->push_back(v[0]);
                     return 0;
                 },
                 &tables, nullptr);
             for (const std::string& t : tables)
                 sqlite3_exec(db, ("DROP TABLE \"" + t + "\"").c_str(), nullptr, nullptr, nullptr);
             sqlite3_close_v2(db);
         }},
    };
    ASSERT_TRUE(manager->LoadApp(file)); // known to the database: the compare hook runs
    ASSERT_TRUE(manager->CloseApp(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->Log.clear();
        c.arrange();
        EXPECT_FALSE(manager->LoadApp(file));
        expectNothingLoaded();
        EXPECT_FALSE(manager->Log.empty()) << "the cause is logged";
    }
}

TEST_F(Load, ABrokenFileIsRefusedWithNothingLeft)
{
    const std::string broken = folder + "broken.json";
    {
        std::FILE* f = std::fopen(broken.c_str(), "wb");
        std::fputs("{\"Name\":\"x\",\"Procs\":[{", f);
        std::fclose(f);
    }
    manager->Log.clear();
    EXPECT_FALSE(manager->LoadCommand(broken));
    expectNothingLoaded();
    // The log names the file, in Russian.
    ASSERT_FALSE(manager->Log.empty());
    EXPECT_NE(manager->Log.back().find("Ошибка загрузки файла " + broken), std::string::npos) << manager->Log.back();
}

// A high limit or a time step that is no number refuses the load on screen,
// naming the key, and nothing of the file is loaded.
TEST_F(Load, ASettingThatIsNoNumberIsRefusedOnScreen)
{
    std::ifstream in(std::string(MIVO_FIXTURES_DIR) + "/appfile/number_settings.json", std::ios::binary);
    const std::string clean{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const struct {
        const char* member;
        const char* broken;
        const char* said;
    } cases[] = {
        {R"("ControlH": "84")", R"("ControlH": "Nan")",
         ", процессор № 1 «Колонна», раздел \"PVs\", элемент № 2 «TI301»: значение \"Nan\" ключа \"ControlH\" "
         "не число; загрузка отменена"},
        {R"("TimeStep": "1")", R"("TimeStep": "abc")",
         ", приложение «Уставки»: значение \"abc\" ключа \"TimeStep\" не число; загрузка отменена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broken);
        std::string text = clean;
        const std::size_t at = text.find(c.member);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.member).size(), c.broken);
        const std::string broken = folder + "уставки.json";
        std::ofstream(broken, std::ios::binary | std::ios::trunc) << text;
        manager->Log.clear();
        manager->Shown.clear();
        EXPECT_FALSE(manager->LoadCommand(broken));
        expectNothingLoaded();
        ASSERT_EQ(manager->Shown.size(), 1u);
        EXPECT_EQ(manager->Shown[0].Kind, TDeskDialog::Error);
        EXPECT_EQ(manager->Shown[0].Text, "Файл " + broken + c.said);
    }
}

// The demo application with a slip in one of FIC101's numbers or in the
// processor's period is refused on screen, naming the key and its text, and
// nothing of it is loaded; the demo as shipped loads.
TEST_F(Load, TheDemoWithASlipInANumberIsRefusedOnScreen)
{
    std::ifstream in(std::string(MIVO_SOURCE_DIR) + "/data/examples/demo-column.json", std::ios::binary);
    const std::string demo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = folder + "demo-column.json";
    const std::string proc = ", процессор № 1 «Колонна К-1»";
    const std::string fic101 = proc + ", раздел \"PVs\", элемент № 1 «FIC101»";
    const struct {
        const char* member;
        const char* key;
        const char* text;
        std::string place;
    } cases[] = {
        {R"("ValidHL": "90")", "ValidHL", "9O", fic101},
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", "2e", fic101},
        {R"("ControlH": "75")", "ControlH", "8O", fic101},
        {R"("ProcPeriod": "0.016666666666666666")", "ProcPeriod", "1e999", proc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " := " + c.text);
        std::string text = demo;
        const std::size_t at = text.find(c.member);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.member).size(), "\"" + std::string(c.key) + "\": \"" + c.text + "\"");
        std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
        manager->Log.clear();
        manager->Shown.clear();
        EXPECT_FALSE(manager->LoadCommand(name));
        expectNothingLoaded();
        ASSERT_EQ(manager->Shown.size(), 1u);
        EXPECT_EQ(manager->Shown[0].Kind, TDeskDialog::Error);
        EXPECT_EQ(manager->Shown[0].Text, "Файл " + name + c.place + ": значение \"" + c.text + "\" ключа \"" +
                                              c.key + "\" не число; загрузка отменена");
    }
    std::ofstream(name, std::ios::binary | std::ios::trunc) << demo;
    manager->Shown.clear();
    EXPECT_TRUE(manager->LoadCommand(name));
    EXPECT_EQ(AppCount(), 1);
    for (const auto& shown : manager->Shown)
        EXPECT_NE(shown.Kind, TDeskDialog::Error) << shown.Text;
}

// A JSON file that holds no application is refused on screen, naming the
// file, and nothing is loaded that a save could write over it.
TEST_F(Load, AFileWithoutAnApplicationIsRefusedOnScreen)
{
    const std::string name = folder + "a.json";
    for (const char* text : {R"({"a": 1})", "{}"}) {
        SCOPED_TRACE(text);
        std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
        manager->Shown.clear();
        EXPECT_FALSE(manager->LoadCommand(name));
        expectNothingLoaded();
        ASSERT_EQ(manager->Shown.size(), 1u);
        EXPECT_EQ(manager->Shown[0].Kind, TDeskDialog::Error);
        EXPECT_NE(manager->Shown[0].Text.find("Файл не содержит приложения: " + name), std::string::npos)
            << manager->Shown[0].Text;
    }
}

TEST_F(Load, WhatTheReaderCouldNotPlaceIsLoggedWithTheLoad)
{
    const std::string odd = folder + "odd.json";
    {
        std::FILE* f = std::fopen(odd.c_str(), "wb");
        std::fputs(R"({"Name":"x","ID":"3","Procs":[{"Name":"П","Order":"1","Servers":[{"Protocol":"UA","Alias":"S",)"
                   R"("Links":[{"ComponentOrder":"1","LinkDir":"2"}]}]}]})",
                   f);
        std::fclose(f);
    }
    manager->Log.clear();
    EXPECT_TRUE(manager->LoadCommand(odd));
    bool said = false;
    for (const std::string& l : manager->Log)
        said = said || l.find("Файл " + odd + ", процессор № 1 «П»: сервер № 1: связь") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(Load, AFailedSaveIsReported)
{
    ASSERT_TRUE(manager->LoadApp(file));
    TApp& app = AppAt(0);
    EXPECT_FALSE(manager->SaveAsCommand(&app, folder + "нет/такой/папки.json", true));
    ASSERT_EQ(manager->Shown.size(), 1u);
    EXPECT_EQ(manager->Shown[0].Kind, TDeskDialog::Error);
    EXPECT_NE(manager->Shown[0].Text.find("Колонна"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder + "нет"));
    EXPECT_EQ(app.filestr, file) << "the application keeps its file";

    // A write that fails on the way keeps the old file as it was.
    auto contents = [](const std::string& name) {
        std::string text;
        if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
            for (int c; (c = std::fgetc(f)) != EOF;)
                text.push_back(static_cast<char>(c));
            std::fclose(f);
        }
        return text;
    };
    const std::string before = contents(file);
    ASSERT_FALSE(before.empty());
    std::filesystem::create_directory(file + ".tmp"); // the writer's temporary file cannot be made
    app.SetName("Колонна-2");
    EXPECT_FALSE(manager->SaveCommand(&app));
    ASSERT_EQ(manager->Shown.size(), 2u);
    EXPECT_EQ(manager->Shown[1].Kind, TDeskDialog::Error);
    EXPECT_NE(manager->Shown[1].Text.find("Колонна-2"), std::string::npos);
    EXPECT_EQ(contents(file), before);
    std::filesystem::remove(file + ".tmp");

    // Save as with the first filter makes the extension ".json".
    ASSERT_TRUE(manager->SaveAsCommand(&app, folder + "copy.txt", true));
    EXPECT_TRUE(std::filesystem::exists(folder + "copy.json"));
    EXPECT_EQ(app.filestr, folder + "copy.json");
    EXPECT_TRUE(manager->SaveCommand(&app));
}

} // namespace
} // namespace mivo::test
