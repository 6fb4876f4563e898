// Opening the store, the application registry and the SQLite layer.
#include "storage/database_fixture.h"
#include "storage/moduleDatabase.h"

#include <functional>
#include <set>

namespace mivo::test {
namespace {

// ---- The SQLite layer ----

TEST_F(DatabaseTest, StatementBindsNamedParametersWithoutRegardToCase)
{
    // A bare sql::Connection is opened on path() here rather than going through open(), so the
    // folder has to be made first.
    std::filesystem::create_directories(folder);
    sql::Connection c(path());
    c.exec("CREATE TABLE t(a int, b text);");
    // The parameters are spelled :Alpha and :beta, while the binds below use "alpha" and ":BETA".
    // The test therefore checks that lookup ignores letter case and accepts the name with or
    // without its colon.
    sql::Statement ins(c, "insert into t(a,b) values (:Alpha,:beta);");
    ins.bind("alpha", 5);
    ins.bind(":BETA", std::string("пять"));
    ins.run();
    // A name that matches no parameter of the statement raises ESqliteError instead of being
    // dropped without a word.
    EXPECT_THROW(ins.bind("gamma", 1), sql::ESqliteError);

    sql::Statement sel(c, "select b from t where a=:a;");
    // "A" finds ":a", which is the same case-blind lookup used on a select.
    sel.bind("A", 5);
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.text(0), "пять");
    // Only one row was inserted, so the second step reports that no rows are left.
    EXPECT_FALSE(sel.step());
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted)
{
    std::filesystem::create_directories(folder);
    sql::Connection c(path());
    c.exec("CREATE TABLE t(a int);");
    // The first Transaction is left by an exception before any commit. Its scope end must undo the
    // insert of 1, or the concatenation below would read "1,2".
    try {
        sql::Transaction tr(c);
        c.exec("insert into t values (1);");
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    {
        // The second Transaction commits, so its insert of 2 must survive the end of the scope.
        sql::Transaction tr(c);
        c.exec("insert into t values (2);");
        tr.commit();
    }
    EXPECT_EQ(c.scalarText("select group_concat(a) from t;"), "2");
}

TEST_F(DatabaseTest, ErrorsCarrySqliteCodeAndMessage)
{
    std::filesystem::create_directories(folder);
    sql::Connection c(path());
    c.exec("CREATE TABLE t(a int primary key);");
    c.exec("insert into t values (1);");
    try {
        // A second row with primary key 1 breaks the key's uniqueness, so exec has to throw.
        c.exec("insert into t values (1);");
        FAIL() << "no error";
    } catch (const sql::ESqliteError& e) {
        EXPECT_EQ(e.PrimaryCode(), 19); // SQLITE_CONSTRAINT
        // The message carries SQLite's own text, which names the UNIQUE constraint that failed.
        EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos);
    }
}

// ---- Time stamps ----

TEST(DatabaseTimeText, DateTimesAndLocalTextsBecomeDatabaseTexts)
{
    // Database stamps are "YYYY-MM-DD HH:MM:SS" texts, and kNoon is the fixture's reference
    // moment.
    EXPECT_EQ(DateTimeToDBText(kNoon), "2026-03-01 12:00:00");
    // Whole seconds: 999 ms stay in the second.
    EXPECT_EQ(DateTimeToDBText(kNoon + 0.999 * kSecond), "2026-03-01 12:00:00");
    // A NaN date has no stamp and gives an empty text.
    EXPECT_EQ(DateTimeToDBText(std::nan("")), "");

    // Local texts are "dd.mm.yyyy HH:MM:SS". Empty and "0" both give "0". Text that is not a date,
    // or a date that does not exist such as 31 February, gives an empty text.
    struct Case {
        const char* local;
        const char* db;
    } cases[] = {
        {"01.03.2026 12:00:05", "2026-03-01 12:00:05"},
        {"", "0"},
        {"0", "0"},
        {"abc", ""},
        {"31.02.2026 10:00:00", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTextToDBText(c.local), c.db) << c.local;

    TDateTime t = 0;
    // A parsed stamp printed again gives the same text back, so the two conversions agree.
    ASSERT_TRUE(DBTextToDateTime("2026-03-01 12:00:05", t));
    EXPECT_EQ(DateTimeToDBText(t), "2026-03-01 12:00:05");
    // Each of these is refused: a stamp without seconds, month 13, the ISO "T" separator, "0" and
    // empty.
    for (const char* bad : {"2026-03-01 12:00", "2026-13-01 12:00:00", "2026-03-01T12:00:00", "0", ""})
        EXPECT_FALSE(DBTextToDateTime(bad, t)) << bad;
}

// ---- Opening ----

TEST_F(DatabaseTest, FreshFolderGetsTheFileEveryTableAndCountersAtZero)
{
    // The folder is absent at first, so open() is shown to create the folder as well as the file.
    ASSERT_FALSE(std::filesystem::exists(folder));
    TMivoDatabase& d = open();
    EXPECT_TRUE(std::filesystem::exists(path()));
    // Each of the eight counters starts at zero on a fresh file.
    for (std::int32_t n : {d.AppN, d.ProcN, d.VSN, d.PVN, d.EFN, d.RSN, d.RuleN, d.ScriptN})
        EXPECT_EQ(n, 0);

    std::set<std::string> tables;
    for (const TTableDef& t : SchemaTables())
        tables.insert(std::string(t.Name));
    // The set drops repeated names, so the count of 17 also checks that SchemaTables lists no
    // table twice.
    EXPECT_EQ(tables.size(), 17u);
    for (const std::string& t : tables)
        EXPECT_EQ(count("select count(*) from sqlite_master where type='table' and name='" + t + "';"), 1) << t;
    // The column counts of the PV and Proc history tables are fixed. Adding or dropping a column
    // must change these numbers.
    EXPECT_EQ(count("select count(*) from pragma_table_info('PV');"), 103);
    EXPECT_EQ(count("select count(*) from pragma_table_info('Proc');"), 31);
    // The store runs in write-ahead mode, which is the reason for the -wal and -shm files next to
    // it.
    EXPECT_EQ(scalar("PRAGMA journal_mode;"), "wal");

    // makeApp's application has one processor P1 with variables A, B and C, set S, function F,
    // rule set R with two rules and script Sc.
    auto app = makeApp();
    d.RegisterApp(*app);
    TProc& p = *app->Procs[0];
    // Ids are given from 1 per kind in registration order. The third variable gets 3 and the rules
    // get 1 and 2, so PVN ends at 3 and RuleN at 2.
    EXPECT_EQ(app->DBOrder, 1);
    EXPECT_EQ(p.DBOrder, 1);
    EXPECT_EQ(p.Vars[0]->DBOrder, 1);
    EXPECT_EQ(p.Vars[2]->DBOrder, 3);
    EXPECT_EQ(p.VarSets[0]->DBOrder, 1);
    EXPECT_EQ(p.EFs[0]->DBOrder, 1);
    EXPECT_EQ(p.RuleSets[0]->DBOrder, 1);
    // Rules carry their id in ID, not in DBOrder.
    EXPECT_EQ(p.RuleSets[0]->Rules[1]->ID, 2);
    EXPECT_EQ(p.Scripts[0]->DBOrder, 1);
    EXPECT_EQ(d.PVN, 3);
    EXPECT_EQ(d.RuleN, 2);
}

TEST_F(DatabaseTest, ExistingFileIsOpenedWithItsCounters)
{
    auto app = makeApp();
    open().RegisterApp(*app);
    // A second open of the same file must read the counters back from the stored lists instead of
    // starting them at zero.
    TMivoDatabase& d = open();
    EXPECT_EQ(d.AppN, 1);
    EXPECT_EQ(d.PVN, 3);
    EXPECT_EQ(d.ScriptN, 1);
}

// A crash while the store was first made leaves a file without tables; taken
// as an existing store it would fail every later start on its missing tables.
TEST_F(DatabaseTest, AFileWithoutTablesGetsTheSchemaInsteadOfFailingEveryStart)
{
    std::filesystem::create_directories(folder);
    {
        // The file is created with zero bytes: it exists but holds no tables.
        std::FILE* f = std::fopen(path().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    TMivoDatabase& d = open();
    // All 17 tables are laid down in the empty file, and registration then starts at id 1.
    EXPECT_EQ(count("select count(*) from sqlite_master where type='table';"), 17);
    EXPECT_EQ(d.AppN, 0);
    auto app = makeApp();
    d.RegisterApp(*app);
    EXPECT_EQ(app->DBOrder, 1);
}

TEST_F(DatabaseTest, FileThatIsNoDatabaseFailsTheOpening)
{
    std::filesystem::create_directories(folder);
    {
        std::FILE* f = std::fopen(path().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The text is written where a database header would be, so the file exists but is no
        // database. open() must throw EMivoError instead of replacing it.
        std::fputs("this is not a database file, just some text that fills the header and more", f);
        std::fclose(f);
    }
    EXPECT_THROW(open(), EMivoError);
}

TEST_F(DatabaseTest, FolderThatCannotBeMadeFailsTheOpening)
{
    std::filesystem::create_directories(root);
    std::FILE* f = std::fopen((root + "/plain").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The folder would lie under a plain file, so it can never be created. The error must name the
    // folder.
    folder = root + "/plain/data/"; // below a plain file
    try {
        open();
        FAIL() << "opened";
    } catch (const EMivoError& e) {
        EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
    }
}

// ---- Registry ----

TEST_F(DatabaseTest, RegisteringAgainKeepsIdsAndRenamedVariableGetsNewOne)
{
    TMivoDatabase& d = open();
    auto first = makeApp();
    d.RegisterApp(*first);

    auto again = makeApp();
    // Renaming B makes it another variable for the registry. It gets the next id 4, while A and C
    // keep 1 and 3.
    again->Procs[0]->Vars[1]->SetName("B2");
    d.RegisterApp(*again);
    TProc& p = *again->Procs[0];
    EXPECT_EQ(again->DBOrder, 1);
    EXPECT_EQ(p.DBOrder, 1);
    EXPECT_EQ(p.Vars[0]->DBOrder, 1);
    EXPECT_EQ(p.Vars[1]->DBOrder, 4);
    EXPECT_EQ(p.Vars[2]->DBOrder, 3);
    EXPECT_EQ(p.RuleSets[0]->Rules[0]->ID, 1);
    EXPECT_EQ(p.Scripts[0]->DBOrder, 1);
    // The old row stays; no membership is doubled.
    EXPECT_EQ(count("select count(*) from PVList;"), 4);
    EXPECT_EQ(count("select count(*) from VShasPV;"), 2);
    EXPECT_EQ(d.PVN, 4);
}

TEST_F(DatabaseTest, ChangedAppIdAndProcIdAreUpdatedAndNothingElse)
{
    TMivoDatabase& d = open();
    auto first = makeApp();
    first->SetComment("первый");
    d.RegisterApp(*first);
    auto again = makeApp();
    // Only the ids change on the second registration. The stored comment stays "первый", so
    // nothing else is rewritten.
    again->appid = 9;
    again->SetComment("второй");
    again->Procs[0]->procid = 11;
    d.RegisterApp(*again);
    EXPECT_EQ(scalar("select AppID || '|' || Comment from AppList;"), "9|первый");
    EXPECT_EQ(scalar("select ProcID from ProcList;"), "11");
}

TEST_F(DatabaseTest, LongNamesAreCutOnCharacterBoundaryAndRegisterToTheSameId)
{
    TMivoDatabase& d = open();
    std::string longName;
    for (int i = 0; i < 60; ++i)
        longName += "Ж"; // 120 bytes
    std::string longComment(254, 'x');
    // The first Ж would take bytes 255 and 256, so the stored comment keeps only the 254 x's.
    longComment += "ЖЖЖ"; // the first letter across byte 255

    auto first = makeApp(longName);
    // "Y" plus 120 bytes makes 121. A cut at 100 would split a letter, so the stored name keeps 99
    // bytes: Y and 49 letters.
    first->Procs[0]->Vars[0]->SetName("Y" + longName); // 121 bytes: the cut falls inside a letter
    first->Procs[0]->Vars[0]->Comment = longComment;
    d.RegisterApp(*first);
    EXPECT_EQ(scalar("select length(CAST(Name AS BLOB)) from AppList;"), "100");
    EXPECT_EQ(scalar("select length(CAST(Name AS BLOB)) from PVList where ID=1;"), "99");
    EXPECT_EQ(scalar("select length(CAST(Comment AS BLOB)) from PVList where ID=1;"), "254");

    auto again = makeApp(longName);
    again->Procs[0]->Vars[0]->SetName("Y" + longName);
    // The same long names, cut in the same way, match the stored rows. The ids are found again and
    // no fourth variable row is added.
    d.RegisterApp(*again);
    EXPECT_EQ(again->DBOrder, 1);
    EXPECT_EQ(again->Procs[0]->Vars[0]->DBOrder, 1);
    EXPECT_EQ(count("select count(*) from PVList;"), 3);
    EXPECT_NE(d.FindStoredApp(*again), nullptr);
}

TEST_F(DatabaseTest, SameProcessorNameInTwoApplicationsGetsTwoIds)
{
    TMivoDatabase& d = open();
    auto a = makeApp("A1");
    auto b = makeApp("A2");
    d.RegisterApp(*a);
    d.RegisterApp(*b);
    // Processor names are kept apart per application. The second P1 gets id 2, and its first
    // variable gets 4 because the first application took 1 to 3.
    EXPECT_EQ(a->Procs[0]->DBOrder, 1);
    EXPECT_EQ(b->Procs[0]->DBOrder, 2);
    EXPECT_EQ(b->Procs[0]->Vars[0]->DBOrder, 4);
}

// Two components of one kind and one owner whose names agree in their first
// 100 bytes would share one history: the registration is refused naming
// both, stores nothing and gives no id.
TEST_F(DatabaseTest, ComponentsThatWouldShareAHistoryKeyAreRefusedNamingBoth)
{
    TMivoDatabase& d = open();
    const std::string t100(100, 'T');
    // The plain refusal ends in tail. Where the names agree only after the 100-byte cut, the
    // refusal ends in cut, which explains the cut.
    const std::string tail = " получили бы одну историю: их имена совпадают; дайте им разные имена";
    const std::string cut = " получили бы одну историю: история ведётся по имени, обрезанному до 100 байт по целой "
                            "букве, а так обрезанные их имена совпадают; дайте им разные имена";
    const struct {
        const char* what;
        std::function<void(TApp&)> change;
        std::string refusal; // empty where it registers
    } cases[] = {
        {"two variables A", [](TApp& a) { a.Procs[0]->Vars[1]->SetName("A"); },
         "Приложение «Установка», процессор «P1»: переменные № 1 «A» и № 2 «A»" + tail},
        {"names agreeing in 100 bytes",
         [&](TApp& a) {
             a.Procs[0]->Vars[1]->SetName(t100 + "_IN");
             a.Procs[0]->Vars[2]->SetName(t100 + "_OUT");
         },
         "Приложение «Установка», процессор «P1»: переменные № 2 «" + t100 + "_IN» и № 3 «" + t100 + "_OUT»" + cut},
        {"two rules r1", [](TApp& a) { a.Procs[0]->RuleSets[0]->Rules[1]->SetName("r1"); },
         "Приложение «Установка», процессор «P1», набор правил «R»: правила № 1 «r1» и № 2 «r1»" + tail},
        {"two scripts", [](TApp& a) { a.Procs[0]->AddRegisteredComponent(ctScript)->SetName("Sc"); },
         "Приложение «Установка», процессор «P1»: скрипты № 1 «Sc» и № 2 «Sc»" + tail},
        {"two processors P1", [](TApp& a) { a.AddNewProcessor().SetName("P1"); },
         "Приложение «Установка»: процессоры № 1 «P1» и № 2 «P1»" + tail},
        {"a loaded application of that name",
         [](TApp&) {
             // The case adds a loaded application that has the registered application's name. The
             // loop below deletes it again, so that it cannot refuse the next case.
             AppAt(AddApp()).SetName("Установка");
         },
         "Приложение «Установка» и загруженное приложение «Установка» получили бы одну историю: их имена совпадают; "
         "дайте загружаемому приложению другое имя"},
        // Names that differ in letter case, or kinds that differ, keep apart.
        {"A and a", [](TApp& a) { a.Procs[0]->Vars[1]->SetName("a"); }, ""},
        {"a set named as a variable", [](TApp& a) { a.Procs[0]->VarSets[0]->SetName("A"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = makeApp();
        c.change(*app);
        // Registering cases must give B id 2. That holds only because the registry is emptied
        // after each case.
        if (c.refusal.empty()) {
            d.RegisterApp(*app);
            EXPECT_EQ(app->Procs[0]->Vars[1]->DBOrder, 2);
        } else {
            try {
                d.RegisterApp(*app);
                ADD_FAILURE() << "registered";
            } catch (const EMivoError& e) {
                EXPECT_EQ(e.what(), c.refusal);
            }
            // -1 on the application and on its first variable shows that a refused registration
            // gives no id at all.
            EXPECT_EQ(app->DBOrder, -1);
            EXPECT_EQ(app->Procs[0]->Vars[0]->DBOrder, -1);
            EXPECT_EQ(count("select count(*) from AppList;"), 0);
        }
        // Loaded applications are removed before the next case is built.
        while (AppCount() > 0)
            DeleteApp(0);
        // A fresh registry for the next case: the counters are read at each registration.
        sql::Connection other(path(), false);
        // Each table is emptied through a second connection, so the store's counters come back to
        // zero at the next registration.
        for (const TTableDef& t : SchemaTables())
            other.exec("DELETE FROM " + sql::quoteIdent(t.Name) + ";");
    }
}

TEST_F(DatabaseTest, FailedRegistrationStoresNothingAndChangesNoId)
{
    TMivoDatabase& d = open();
    {
        sql::Connection c(path(), false);
        // The trigger aborts any insert into RuleList, so the registration fails while it writes
        // its rules. All the other listed tables must still be empty afterwards.
        c.exec("CREATE TRIGGER no_rules BEFORE INSERT ON RuleList BEGIN SELECT RAISE(ABORT, 'no rules'); END;");
    }
    auto app = makeApp();
    EXPECT_THROW(d.RegisterApp(*app), EMivoError);
    for (const char* t : {"AppList", "ProcList", "PVList", "VSList", "VShasPV", "EFList", "RSList"})
        EXPECT_EQ(count(std::string("select count(*) from ") + t + ";"), 0) << t;
    EXPECT_EQ(app->DBOrder, -1);
    EXPECT_EQ(app->Procs[0]->Vars[0]->DBOrder, -1);
    // The counters stay at zero, so the ids of a failed registration are given again next time.
    EXPECT_EQ(d.PVN, 0);
    EXPECT_EQ(d.AppN, 0);
    // No half application is offered for comparison on the next load.
    EXPECT_EQ(d.FindStoredApp(*app), nullptr);
}

// A file whose lists were lost while its history stayed (a store that an
// earlier build made again under the program without them): the next ids
// start above every id a history row carries, so no component of another
// application reads the first one's rows.
TEST_F(DatabaseTest, IdsGivenAfterTheListsWereLostStartAboveEveryIdTheHistoryCarries)
{
    auto first = makeApp();
    // P2 adds a second processor, so the first application holds processor ids 1 and 2.
    first->AddNewProcessor().SetName("P2");
    TMivoDatabase& d = open();
    d.RegisterApp(*first);
    ASSERT_TRUE(d.WriteAppHistory(*first));
    for (auto& p : first->Procs) {
        p->LastCycleTime = kNoon;
        ASSERT_TRUE(d.WriteProcHistory(*p));
    }
    ASSERT_GT(rowsOfApp(*first), 0);
    {
        // Each table whose first column is not Times is emptied, which clears the lists. The
        // history tables keep their rows with ids 1 and up.
        sql::Connection c(path(), false);
        for (const TTableDef& t : SchemaTables())
            if (t.Columns.front().Name != "Times")
                c.exec("DELETE FROM " + sql::quoteIdent(t.Name) + ";");
    }
    auto other = makeApp("Другая");
    open().RegisterApp(*other);
    EXPECT_EQ(rowsOfApp(*other), 0);
    // The history carries application 1, processors 1 and 2, variables 1 to 3 and rules 1 and 2.
    // The new ids therefore start at 2, 3, 4 and 3.
    EXPECT_EQ(other->DBOrder, 2);
    EXPECT_EQ(other->Procs[0]->DBOrder, 3);
    EXPECT_EQ(other->Procs[0]->Vars[0]->DBOrder, 4);
    EXPECT_EQ(other->Procs[0]->RuleSets[0]->Rules[0]->ID, 3);
}

// A registration is in the main file as soon as it is made, whatever
// becomes of the write-ahead file: the main file alone, as a start that lost
// its write-ahead file would find it, holds every application registered.
TEST_F(DatabaseTest, ARegistrationIsInTheMainFileAloneOnceMade)
{
    TMivoDatabase& d = open();
    auto first = makeApp();
    d.RegisterApp(*first);
    first->Procs[0]->LastCycleTime = kNoon;
    ASSERT_TRUE(d.WriteProcHistory(*first->Procs[0]));
    auto second = makeApp("Другая");
    d.RegisterApp(*second);
    // Only the main file is copied, without its -wal file. This is the state a start would find if
    // it had lost the write-ahead file.
    const std::string copy = root + "/copy.db";
    std::filesystem::copy_file(path(), copy);
    // registry() without an argument reads the open store. Both must list the same applications,
    // the second one included.
    EXPECT_EQ(registry(copy), registry());
    EXPECT_NE(registry(copy).find("Другая"), std::string::npos);
}

TEST_F(DatabaseTest, FindStoredAppRebuildsTheOutlineByNames)
{
    TMivoDatabase& d = open();
    auto app = makeApp();
    // Before any registration there is nothing to rebuild, and the result is null.
    EXPECT_EQ(d.FindStoredApp(*app), nullptr);
    d.RegisterApp(*app);

    auto outline = d.FindStoredApp(*app);
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(outline->Name, "Установка");
    // appid 3 and procid 7 are the ids makeApp gives. The outline takes them from the stored rows.
    EXPECT_EQ(outline->appid, 3);
    ASSERT_EQ(outline->ProcCount(), 1);
    TProc& p = *outline->Procs[0];
    EXPECT_EQ(p.Name, "P1");
    EXPECT_EQ(p.procid, 7);
    ASSERT_EQ(p.GetVarSetCount(), 1);
    EXPECT_EQ(p.VarSets[0]->Name, "S");
    // Variables come only through their memberships: B is in no set.
    ASSERT_EQ(p.GetVarCount(), 2);
    EXPECT_EQ(p.Vars[0]->Name, "A");
    EXPECT_EQ(p.Vars[1]->Name, "C");
    EXPECT_EQ(p.VarSets[0]->varn, 2);
    EXPECT_EQ(p.VarSets[0]->MemberIndex[2], 1);
    ASSERT_EQ(p.GetEFCount(), 1);
    EXPECT_EQ(p.EFs[0]->Name, "F");
    ASSERT_EQ(p.GetRuleSetCount(), 1);
    // Rules are not rebuilt: the rule set comes back empty.
    EXPECT_EQ(p.RuleSets[0]->GetRuleCount(), 0);
    ASSERT_EQ(p.GetScriptCount(), 1);
    EXPECT_EQ(p.Scripts[0]->Name, "Sc");
}

TEST_F(DatabaseTest, FindStoredAppCarriesTheStoredIdsAndTheLastWrittenRoles)
{
    TMivoDatabase& d = open();
    auto app = makeApp();
    // appid -1 is registered as it stands, and the outline gives the same -1 back.
    app->appid = -1;
    d.RegisterApp(*app);
    TProc& p = *app->Procs[0];
    auto var = [&](int i) -> TVar& { return static_cast<TVar&>(*p.Vars[static_cast<std::size_t>(i)]); };

    // Before any history the outline knows no role.
    auto outline = d.FindStoredApp(*app);
    ASSERT_NE(outline, nullptr);
    ASSERT_EQ(outline->Procs[0]->GetVarCount(), 2);
    // With no history row yet, the outline's role lies above vrUV.
    EXPECT_GT(outline->Procs[0]->VarAt(0).role, vrUV);

    // The role of the last history row counts.
    var(0).role = vrCV;
    var(2).role = vrMV;
    ASSERT_TRUE(d.WriteProcHistory(p));
    // The clock moves on one second, so the second write is a later history row.
    clock += kSecond;
    var(0).role = vrDV;
    ASSERT_TRUE(d.WriteProcHistory(p));

    outline = d.FindStoredApp(*app);
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(outline->appid, -1);
    EXPECT_EQ(outline->DBOrder, app->DBOrder);
    const TProc& q = *outline->Procs[0];
    EXPECT_EQ(q.DBOrder, p.DBOrder);
    EXPECT_EQ(q.VarSets[0]->DBOrder, p.VarSets[0]->DBOrder);
    ASSERT_EQ(q.GetVarCount(), 2);
    EXPECT_EQ(q.VarAt(0).Name, "A");
    // A takes DV from the later row. C keeps MV, which only the first write set.
    EXPECT_EQ(q.VarAt(0).role, vrDV);
    EXPECT_EQ(q.VarAt(0).DBOrder, var(0).DBOrder);
    EXPECT_EQ(q.VarAt(1).Name, "C");
    EXPECT_EQ(q.VarAt(1).role, vrMV);
}

// ---- Text from outside never changes a statement ----

TEST_F(DatabaseTest, QuotesInNamesAreStoredAsPlainText)
{
    TMivoDatabase& d = open();
    // The quote and semicolon would end the statement if the name were pasted into SQL. Stored as
    // a bound value, the name comes back unchanged and PV still exists.
    const std::string name = "x'); DROP TABLE PV; --";
    auto app = makeApp(name);
    app->Procs[0]->Vars[0]->SetName("a\" OR 1=1 --");
    d.RegisterApp(*app);
    EXPECT_EQ(scalar("select Name from AppList;"), name);
    EXPECT_EQ(count("select count(*) from sqlite_master where name='PV';"), 1);
    auto outline = d.FindStoredApp(*app);
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(outline->Name, name);
    EXPECT_EQ(outline->Procs[0]->Vars[0]->Name, "a\" OR 1=1 --");
}

TEST_F(DatabaseTest, ColumnNamesFromCallersAreCheckedAgainstTheTable)
{
    TMivoDatabase& d = open();
    // Column names are found without regard to case and are given back in the table's own
    // spelling. The table is chosen by kind or by the name "Rule".
    EXPECT_EQ(d.CheckedColumn(ctVar, "PROCVALUE"), "ProcValue");
    EXPECT_EQ(d.CheckedColumn(ctProc, "kpipr"), "KPIPr");
    EXPECT_EQ(d.CheckedColumn(ctApp, "filestr"), "FileStr");
    EXPECT_EQ(d.CheckedColumn("Rule", "resultc"), "ResultC");
    // AppList has no history of its own, and a table name with a statement in it matches no table,
    // so both are refused.
    EXPECT_THROW(d.CheckedColumn("AppList", "Name"), EMivoError);
    EXPECT_THROW(d.CheckedColumn("PV; DROP TABLE PV", "ID"), EMivoError);

    const char* refused[] = {
        "procvalue FROM PV; DROP TABLE PV; --",
        "ProcValue\"",
        "ProcValue,ID",
        "1",
        "",
        "nosuchcolumn",
    };
    // Each refused name must also be refused by QueryHistory and QueryTrend, before any SQL is
    // built from it.
    for (const char* attr : refused) {
        EXPECT_THROW(d.CheckedColumn(ctVar, attr), EMivoError) << attr;
        EXPECT_THROW(d.QueryHistory(1, attr, 0, kNoon - 1, kNoon), EMivoError) << attr;
        EXPECT_THROW(d.QueryTrend(ctVar, 1, attr, kNoon - 1, kNoon), EMivoError) << attr;
    }
    try {
        d.QueryHistory(1, "nosuchcolumn", 0, kNoon - 1, kNoon);
    } catch (const EMivoError& e) {
        // The message quotes the column and names the history table PV.
        EXPECT_STREQ(e.what(), "Столбец \"nosuchcolumn\" не найден в таблице истории PV");
    }
    // Kinds without a history table.
    EXPECT_THROW(d.CheckedColumn(ctTune, "ID"), EMivoError);
    EXPECT_THROW(d.CheckedColumn(ctMnemo, "ID"), EMivoError);
    // After every refused name, PV is still in place.
    EXPECT_EQ(count("select count(*) from sqlite_master where name='PV';"), 1);
}

} // namespace
} // namespace mivo::test
