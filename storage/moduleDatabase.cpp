/*
 * Converts time stamps to and from the database's text form, describes the schema (list tables
 * keyed by parent and name, history tables keyed by time and id, and their indexes), holds the
 * catalogue of SQL texts, and wraps one SQLite connection in TDataModule1. The table descriptions
 * in kTables feed SchemaScript, SchemaTable and historyInsert, so a column added there reaches
 * both the CREATE TABLE text and the history insert. QueryText builds the catalogue once, and
 * TDataModule1::Query prepares each entry on the open connection the first time it is used. Open
 * has to come before any member that touches the database, because Connection throws otherwise.
 * Close drops every cached statement and column list together with the connection.
 */
#include "storage/moduleDatabase.h"

#include "core/mcError.h"
#include "core/uCoreHelper.h"
#include "core/uDateTime.h"
#include "storage/uSqlite.h"

#include <sqlite3.h>

#include <algorithm>

namespace mivo {

// ---- Time stamps ----

namespace {

// Database texts: "yyyy-MM-dd HH:mm:ss".
const TFormatRecord DBFormat = {' ', '.', '-', ':', "yyyy-MM-dd", "yyyy-MM-dd", "HH:mm:ss", "HH:mm:ss"};

} // namespace

// Seconds only: the pattern has no fraction, so two times within one second give the same text and
// therefore the same history key.
std::string DateTimeToDBText(TDateTime t) { return FormatDateTimePattern("yyyy-MM-dd HH:mm:ss", t, DBFormat); }

// Turns a date text in the form TryLabTextToDateTime accepts into the stored form; it gives back
// an empty text when that text cannot be read.
std::string DateTextToDBText(const std::string& text)
{
    // An empty text and "0" both stay "0"; neither is parsed as a date.
    if (text.empty() || text == "0")
        return "0";
    TDateTime t = 0;
    if (!TryLabTextToDateTime(text, t))
        return {};
    return DateTimeToDBText(t);
}

// False for any text that is not exactly 19 characters with its separators at positions 4, 7, 10,
// 13 and 16; result is changed only on success.
bool DBTextToDateTime(std::string_view text, TDateTime& result)
{
    // Exactly the stored form, read without allocating: the trend queries read tens of thousands.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    // Reads len digits starting at position at into v, and stops with false at the first character
    // that is not a decimal digit, so a sign or a blank inside a field fails the whole text.
    auto num = [&](std::size_t at, std::size_t len, int& v) {
        v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            v = v * 10 + (text[i] - '0');
        }
        return true;
    };
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0;
    if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, n) || !num(17, 2, s))
        return false;
    // February gets its 29th day only through leap, which follows the Gregorian rule: 2000 and
    // 2024 are leap years, 1900 is not. So "2023-02-29 00:00:00" is refused.
    static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Hours, minutes and seconds cannot be negative here, because num reads only digits, so only
    // their upper bounds need checking.
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > mdays[m - 1] + (m == 2 && leap) || h > 23 || n > 59 || s > 59)
        return false;
    // Days from 1899-12-30 (civil-from-days in reverse).
    const int yy = y - (m <= 2);
    // Worked example for 1970-01-01: yy=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4*146097+135080-719468 gives days1970=0.
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days1970 = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    // Adds the offset to the 1899-12-30 base and the time as a fraction of a day. For example,
    // 1970-01-01 12:00:00 gives 25569 + 43200000/86400000 = 25569.5.
    result = static_cast<double>(days1970 + 25569) + static_cast<double>((h * 3600 + n * 60 + s) * 1000) / 86400000.0;
    return true;
}

// ---- Schema ----

namespace {

// clang-format off
constexpr TColumnDef kAppListColumns[] = {
    {"ID", "int"}, {"Name", "varchar(100)"}, {"Comment", "varchar(255)"}, {"AppID", "int"},
};
constexpr TColumnDef kProcListColumns[] = {
    {"ID", "int"}, {"AppID", "int"}, {"Name", "varchar(100)"}, {"Comment", "varchar(255)"}, {"ProcID", "int"},
};
constexpr TColumnDef kPVListColumns[] = {
    {"ID", "int"}, {"ProcID", "int"}, {"Name", "varchar(100)"}, {"Comment", "varchar(255)"},
};
constexpr TColumnDef kVSListColumns[] = {
    {"ID", "int"}, {"ProcID", "int"}, {"Name", "varchar(100)"}, {"Comment", "varchar(255)"},
};
constexpr TColumnDef kVShasPVColumns[] = {
    {"VSID", "int"}, {"PVID", "int"},
};
constexpr TColumnDef kRSListColumns[] = {
    {"ID", "int"}, {"ProcID", "int"}, {"Name", "varchar(100)"}, {"Comment", "varchar(255)"},
};
constexpr TColumnDef kRuleListColumns[] = {
    {"ID", "int"}, {"RSID", "int"}, {"Name", "varchar(100)"}, {"Comment", "varchar(255)"},
};
// Only the formula and script lists also declare their ID as UNIQUE; in the other list tables an
// ID may repeat under a different parent and name.
constexpr TColumnDef kEFListColumns[] = {
    {"ID", "int UNIQUE"}, {"ProcID", "int"}, {"Name", "varchar(100)"}, {"Comment", "varchar(255)"},
};
constexpr TColumnDef kScriptListColumns[] = {
    {"ID", "int UNIQUE"}, {"ProcID", "int"}, {"Name", "varchar(100)"}, {"Comment", "varchar(255)"},
};
constexpr TColumnDef kAppColumns[] = {
    {"Times", "timestamp"}, {"ID", "int"}, {"Version", "VARCHAR(255)"}, {"ProcN", "int"}, {"OrderN", "int"},
    {"FileStr", "VARCHAR(255)"}, {"TimeUnit", "VARCHAR(255)"}, {"Status", "byte"}, {"ActMode", "byte"},
    {"ReqMode", "byte"},
};
constexpr TColumnDef kProcColumns[] = {
    {"Times", "timestamp"}, {"ID", "int"}, {"Status", "byte"}, {"Orders", "INT"}, {"ActMode", "byte"},
    {"ReqMode", "byte"}, {"ProcPeriod", "real"}, {"ProcPeriodSteps", "int"}, {"EFN", "int"}, {"VSN", "int"},
    {"TunN", "int"}, {"PVN", "int"}, {"RSN", "int"}, {"MnemoN", "int"}, {"ScriptN", "int"},
    {"InitInnoToZero", "boolean"}, {"VesCV", "real"}, {"Penalty", "real"}, {"KPIPr", "real"},
    {"ReCalcOn", "boolean"}, {"ServerN", "int"}, {"IsAliveTag", "VARCHAR(255)"}, {"ItIsAliveTag", "VARCHAR(255)"},
    {"IsAlive", "int"}, {"HeIsAlive", "int"}, {"AliveTime", "real"}, {"WDServerID", "int"},
    {"CurrentAliveTime", "int"}, {"ControlLimOut", "int"}, {"ControlMode", "byte"},
    {"TimerWaitingActiveVS", "int"},
};
constexpr TColumnDef kEFColumns[] = {
    {"Times", "timestamp"}, {"ID", "int"}, {"Orders", "int"}, {"ActMode", "byte"}, {"ReqMode", "byte"},
    {"Status", "byte"}, {"PVNum", "int"}, {"c", "real"}, {"OutputOrder", "int"}, {"OutputDBid", "int"},
    {"OutputValue", "real"}, {"Typ", "byte"},
};
constexpr TColumnDef kVSColumns[] = {
    {"Times", "timestamp"}, {"ID", "int"}, {"Orders", "int"}, {"ActMode", "byte"}, {"ReqMode", "byte"},
    {"Status", "byte"}, {"KPIVS", "real"}, {"Essential", "byte"}, {"VarN", "int"}, {"CVN", "int"}, {"DVN", "int"},
    {"MVN", "int"}, {"POVN", "int"}, {"UVN", "int"}, {"TimerWaitingVS", "int"},
};
constexpr TColumnDef kPVColumns[] = {
    {"Times", "timestamp"}, {"ID", "int"}, {"UnitStr", "VARCHAR(255)"}, {"Orders", "int"}, {"io", "byte"},
    {"Role", "byte"}, {"EventType", "byte"}, {"Hidden", "boolean"},
    {"ProcValue", "real"}, {"CalcValue", "real"}, {"CorrValue", "real"}, {"InitValue", "real"},
    {"OldProcValue", "real"}, {"OldCalcValue", "real"}, {"OldCorrValue", "real"}, {"SSvalue", "real"},
    {"ValueStatus", "byte"}, {"SV", "real"}, {"EV", "real"}, {"Limited", "boolean"},
    {"LimitMin", "real"}, {"LimitMax", "real"}, {"ValidHL", "real"}, {"ValidLL", "real"}, {"TrendMin", "real"},
    {"TrendMax", "real"}, {"ControlL", "real"}, {"ControlH", "real"}, {"ControlMin", "real"},
    {"ControlMax", "real"}, {"SoftDeltaMin", "real"}, {"SoftDeltaMax", "real"}, {"Move", "real"},
    {"MaxMoveUp", "real"}, {"MaxMoveDown", "real"}, {"MinMove", "real"}, {"MoveControl", "boolean"},
    {"TimeLimit", "real"}, {"TimeLimitLeft", "real"}, {"OptimizationDirect", "byte"}, {"Penalty", "real"},
    {"ProcAverage", "real"}, {"CalcAverage", "real"}, {"CorrAverage", "real"}, {"OldProcAverage", "real"},
    {"OldCalcAverage", "real"}, {"OldCorrAverage", "real"}, {"AverageTime", "real"}, {"AlarmH", "boolean"},
    {"AlarmL", "boolean"}, {"ActMode", "byte"}, {"ReqMode", "byte"}, {"Priority", "int"}, {"PriorityCV", "int"},
    {"XFactor", "real"}, {"tr", "real"}, {"DeviationHi", "real"}, {"DeviationLow", "real"},
    {"ValidateTime", "real"},
    {"LabMode", "boolean"}, {"LabPeriod", "real"}, {"LabLeft", "real"}, {"LabValue", "real"},
    {"LabLastValue", "real"}, {"LabCalibrationOldVal", "real"}, {"LabTime", "TimeStamp"},
    {"LabUpdateTime", "TIMESTAMP"}, {"LabHiLimit", "real"}, {"LabLoLimit", "real"}, {"LabUpdateRequest", "byte"},
    {"LabUpdateStatus", "byte"}, {"LabValidationStatus", "byte"}, {"CalibrationStatus", "byte"},
    {"PredictionValue", "real"}, {"PredictionError", "real"}, {"PredictionRaw", "real"},
    {"SSdetected", "boolean"}, {"CalibrationHiLimitAction", "boolean"}, {"CalibrationLoLimitAction", "boolean"},
    {"CalibrationHiLimit", "real"}, {"CalibrationLoLimit", "real"}, {"Innovation", "real"},
    {"PredictionControl", "boolean"}, {"CalibrationMaxLimit", "real"}, {"KalmanSpeed", "real"},
    {"MaxInnovationSize", "real"}, {"AverageControl", "boolean"}, {"HLcontrol", "boolean"},
    {"LLcontrol", "boolean"},
    {"LimitStatus", "byte"}, {"WDStatus", "byte"}, {"HealthStatus", "boolean"}, {"MVOutput", "real"},
    {"OutputError", "real"}, {"OutputErrorAction", "byte"}, {"VarStatus", "byte"}, {"TimeFilter", "int"},
    {"CalibrationControl", "boolean"}, {"ServiceMode", "boolean"}, {"FlagLimitDev", "boolean"},
    {"WDAction", "byte"}, {"TimerAcceleration", "int"}, {"TimerFreze", "int"},
};
constexpr TColumnDef kRSColumns[] = {
    {"Times", "timestamp"}, {"ID", "int"}, {"Orders", "int"}, {"ActMode", "byte"},
};
constexpr TColumnDef kRuleColumns[] = {
    {"Times", "timestamp"}, {"ID", "int"}, {"ActMode", "byte"}, {"ResultA", "boolean"}, {"ResultC", "boolean"},
};
constexpr TColumnDef kScriptColumns[] = {
    {"Times", "timestamp"}, {"ID", "int"}, {"Orders", "int"}, {"ActMode", "byte"},
};

// The third field of each entry is the primary key text, which SchemaScript copies as written.
// History tables are keyed by Times and ID, so each id holds one row per stored second.
constexpr TTableDef kTables[] = {
    {"AppList", kAppListColumns, "Name"},
    {"ProcList", kProcListColumns, "AppID, Name"},
    {"PVList", kPVListColumns, "ProcID, Name"},
    {"VSList", kVSListColumns, "ProcID, Name"},
    {"VShasPV", kVShasPVColumns, "VSID, PVID"},
    {"RSList", kRSListColumns, "ProcID, Name"},
    {"RuleList", kRuleListColumns, "RSID, Name"},
    {"EFList", kEFListColumns, "ProcID, Name"},
    {"ScriptList", kScriptListColumns, "ProcID, Name"},
    {"App", kAppColumns, "Times, ID"},
    {"Proc", kProcColumns, "Times, ID"},
    {"EF", kEFColumns, "Times, ID"},
    {"VS", kVSColumns, "Times, ID"},
    {"PV", kPVColumns, "Times, ID"},
    {"RS", kRSColumns, "Times, ID"},
    {"Rule", kRuleColumns, "Times, ID"},
    {"Script", kScriptColumns, "Times, ID"},
};
// clang-format on

constexpr std::string_view kHistoryTables[] = {"App", "Proc", "EF", "VS", "PV", "RS", "Rule", "Script"};

// Every table and column name the code writes into SQL passes through here; key texts and the
// hand-written queries below do not.
std::string quoted(std::string_view name) { return sql::quoteIdent(name); }

// "insert or replace": a second row of one id in one second (two mode changes,
// a clock stepped back) replaces the first instead of stopping the writer.
std::string historyInsert(std::string_view table)
{
    // Throws for a table that is not in kTables, so every history insert has a description behind
    // it.
    const TTableDef& t = SchemaTable(table);
    std::string cols;
    std::string params;
    for (const TColumnDef& c : t.Columns) {
        if (!cols.empty()) {
            cols += ',';
            params += ',';
        }
        cols += quoted(c.Name);
        params += ':';
        params += c.Name;
    }
    // Parameter names are the bare column names (":Times", ":ID", ...), so callers bind by column
    // name. The column order follows the order of the description.
    return "INSERT OR REPLACE INTO " + quoted(t.Name) + "(" + cols + ") VALUES (" + params + ");";
}

std::vector<std::string> buildCatalogue()
{
    // One slot for each TQuery id, indexed by its value; an id that no set call below fills keeps
    // an empty text.
    std::vector<std::string> q(static_cast<std::size_t>(TQuery::Count));
    auto set = [&](TQuery id, std::string text) { q[static_cast<std::size_t>(id)] = std::move(text); };
    set(TQuery::InsertApp, historyInsert("App"));
    set(TQuery::InsertProc, historyInsert("Proc"));
    set(TQuery::InsertPV, historyInsert("PV"));
    set(TQuery::InsertVS, historyInsert("VS"));
    set(TQuery::InsertEF, historyInsert("EF"));
    set(TQuery::InsertRS, historyInsert("RS"));
    set(TQuery::InsertRule, historyInsert("Rule"));
    set(TQuery::InsertScript, historyInsert("Script"));

    set(TQuery::InsertAppList, "insert into AppList(id,name,comment,appid) values (:id,:name,:comment,:appid);");
    set(TQuery::InsertProcList,
        "insert into ProcList(id,appid,name,comment,procid) values (:id,:appid,:name,:comment,:procid);");
    set(TQuery::InsertPVList, "insert into PVList(id,procid,name,comment) values (:id,:procid,:name,:comment);");
    set(TQuery::InsertVSList, "insert into VSList(ID,ProcID,Name,Comment) values (:id,:procid,:name,:comment);");
    set(TQuery::InsertVshasPv, "insert into VShasPv(pvid,vsid) values (:pvid,:vsid);");
    set(TQuery::InsertEFList, "insert into EFList(id,procid,name,comment) values (:id,:procid,:name,:comment);");
    set(TQuery::InsertRSList, "insert into RSList(id,procid,name,comment) values (:id,:procid,:name,:comment);");
    set(TQuery::InsertRuleList, "insert into RuleList(ID,RSID,Name,Comment) values (:id,:RSID,:Name,:Comment);");
    set(TQuery::InsertScriptList,
        "insert into ScriptList(id,procid,name,comment) values (:id,:procid,:name,:comment);");

    // The highest id of each kind in its list or in its history: a list
    // lost while its rows stayed never gives out an id that rows carry.
    {
        // Each row pairs a result column name with a list table and the history table of the same
        // kind.
        static const char* const counters[][3] = {
            {"AppN", "AppList", "App"}, {"ProcN", "ProcList", "Proc"}, {"VSN", "VSList", "VS"},
            {"PVN", "PVList", "PV"},    {"EFN", "EFList", "EF"},       {"RSN", "RSList", "RS"},
            {"RuleN", "RuleList", "Rule"}, {"ScriptN", "ScriptList", "Script"}};
        std::string text = "SELECT ";
        const char* sep = "";
        for (const auto& [name, list, history] : counters) {
            text += sep;
            // coalesce turns the MAX of an empty table into 0. For example, AppList's largest ID 3
            // and App's largest ID 5 give AppN=5, and two empty tables give 0. The query yields a
            // single row with one column for each kind.
            text += "max(coalesce((SELECT MAX(ID) FROM " + quoted(list) + "), 0), coalesce((SELECT MAX(ID) FROM " +
                    quoted(history) + "), 0)) AS " + name;
            sep = ", ";
        }
        set(TQuery::GetAll, text + ";");
    }
    set(TQuery::GetAppList, "select * from AppList where name=:name;");
    set(TQuery::GetProcList, "select * from ProcList where appid=:appid order by rowid;");
    set(TQuery::GetPVList, "SELECT * FROM PVList WHERE ProcID=:ProcID order by rowid;");
    set(TQuery::GetVSList, "select * from VSList where procid=:procid order by rowid;");
    set(TQuery::GetEfList, "select * from EFList where procid=:procid order by rowid;");
    set(TQuery::GetRSList, "select * from RSList where procid=:procid order by rowid;");
    set(TQuery::GetRuleList, "select * from RuleList where RSID=:RSID order by rowid;");
    set(TQuery::GetScriptList, "select * from ScriptList where procid=:procid order by rowid;");
    set(TQuery::GetVShasPV, "SELECT * FROM VShasPV WHERE VSID=:vsid;");
    set(TQuery::UpdateAppID, "UPDATE AppList SET AppID=:appid WHERE ID=:id;");
    set(TQuery::UpdateProcID, "UPDATE ProcList SET ProcID=:procid WHERE ID=:id;");
    set(TQuery::FindProc, "select ProcList.Name,ProcList.AppID,AppList.Name as AppName,ProcList.ID,ProcList.ProcID"
                          " from ProcList left outer join AppList on ProcList.AppID=AppList.ID"
                          " where AppList.Name=:appname order by ProcList.rowid;");
    set(TQuery::FindVS, "select VSList.name,VSList.procID, vsList.id from VSList"
                        " where VSList.procID=:procid order by VSList.rowid;");
    // The role is the one of the variable's last history row (none before its first cycle).
    set(TQuery::FindPV, "select PVList.name,VSHasPV.VSID,PVList.ID,"
                        " (select PV.Role from PV where PV.ID=PVList.ID order by PV.Times desc limit 1) as Role"
                        " from pvList left outer join VsHasPV"
                        " on VSHasPV.PVID=PVList.ID where VSHasPV.VSID=:vsid order by PVList.rowid;");
    set(TQuery::FindEF, "select EfList.name,EFList.procID from EFList where EFList.procID=:procid order by rowid;");
    set(TQuery::FindRS, "select RSList.name,RSList.procID from RSList where RSList.procID=:procid order by rowid;");
    set(TQuery::FindScript, "select ScriptList.name,ScriptList.procID from ScriptList"
                            " where ScriptList.procID=:procid order by rowid;");

    set(TQuery::LabHistory, "SELECT LabLastValue, LabCalibrationOldVal, LabUpdateTime FROM PV"
                            " WHERE PV.ID=:id"
                            " AND NOT(DateTime(LabUpdateTime) is Null)"
                            " AND DateTime(LabUpdateTime) > :StartTime"
                            " AND DateTime(LabUpdateTime) <= :EndTime"
                            " GROUP BY LabUpdateTime"
                            " ORDER BY LabUpdateTime;");
    set(TQuery::EFBias, "SELECT c FROM EF WHERE Times=:times AND ID=:id AND OutputDBid=:outputdbid;");
    return q;
}

} // namespace

// The same array in order, so callers see tables as SchemaScript creates them.
std::span<const TTableDef> SchemaTables() { return kTables; }

const TTableDef& SchemaTable(std::string_view name)
{
    // A linear search over the seventeen descriptions with an exact, case-sensitive match: "pv"
    // does not find "PV".
    for (const TTableDef& t : kTables)
        if (t.Name == name)
            return t;
    throw EMivoError("Таблица " + std::string(name) + " не описана в схеме базы данных");
}

std::string SchemaScript()
{
    std::string s;
    for (const TTableDef& t : kTables) {
        // "if not exists" lets the script run on a file that already has some tables; existing
        // tables are left with their own columns.
        s += "CREATE TABLE if not exists " + quoted(t.Name) + " (";
        for (const TColumnDef& c : t.Columns) {
            s += quoted(c.Name);
            s += ' ';
            s += c.Type;
            s += ", ";
        }
        // For VShasPV this yields a table of "VSID" int and "PVID" int with PRIMARY KEY (VSID,
        // PVID). Each statement ends in ";\n" so that the whole script runs in one exec.
        s += "PRIMARY KEY (";
        s += t.Key;
        s += "));\n";
    }
    return s;
}

namespace {

constexpr std::string_view kEarlierTrendIndex = "PV_ID_Times";

// Every history read selects one id over a range of times. The variables'
// index also carries the process value, so their trends are read from it
// alone, never from the wide rows; it takes the place of the plain index
// that a file of an earlier build has.
std::vector<std::pair<std::string, std::string>> historyIndexes()
{
    // One entry for each history table, in the order of kHistoryTables.
    std::vector<std::pair<std::string, std::string>> out; // name, columns
    // PV alone takes the trend index with its extra column; every other table gets
    // "<table>_ID_Times" on ID and Times.
    for (std::string_view t : kHistoryTables)
        if (t == "PV")
            out.emplace_back(kTrendIndex, "ID, Times, " + quoted(std::string(kTrendIndexColumn)));
        else
            out.emplace_back(std::string(t) + "_ID_Times", "ID, Times");
    return out;
}

// The part before the first underscore, so "Rule_ID_Times" names table "Rule". A name without any
// underscore is given back whole.
std::string_view indexTable(std::string_view index) { return index.substr(0, index.find('_')); }

} // namespace

std::string IndexScript()
{
    std::string s;
    // The CREATE statements come before the DROP of the earlier index, so while the script runs
    // there is always an index on the variables' history.
    for (const auto& [name, columns] : historyIndexes())
        s += "CREATE INDEX if not exists " + quoted(name) + " ON " + quoted(indexTable(name)) + "(" + columns +
             ");\n";
    // A file created by this build has no such index; the DROP then does nothing.
    s += "DROP INDEX if exists " + quoted(kEarlierTrendIndex) + ";\n";
    return s;
}

const std::string& QueryText(TQuery q)
{
    // Built on the first call and kept for the program's life; .at throws for an id at or beyond
    // TQuery::Count.
    static const std::vector<std::string> catalogue = buildCatalogue();
    return catalogue.at(static_cast<std::size_t>(q));
}

// ---- TDataModule1 ----

TDataModule1::TDataModule1() = default;
TDataModule1::~TDataModule1() { Close(); }

// Any connection already open is closed first, together with its cached statements and column
// lists.
void TDataModule1::Open(const std::string& path)
{
    Close();
    auto conn = std::make_unique<sql::Connection>(path);
    // Short: a writer that waits holds up the one-second cycle.
    conn->setBusyTimeout(500);
    // WAL: the trend reads never wait for the cycle's writes, nor the writes
    // for the reads. FULL sync puts each commit on the disk before the next
    // write (one sync per held write), so a power loss, like a crash, loses
    // only what was not yet written.
    conn->exec("PRAGMA journal_mode=WAL;");
    conn->exec("PRAGMA synchronous=FULL;");
    // Pages are read, not mapped: a file cut under a mapping ends the
    // program at its next read of a page that is gone, where a read fails
    // with an error the store can act on. The writer reads few pages
    // beside its cache.
    conn->exec("PRAGMA mmap_size=0;");
    // The held history comes in transactions of a few MB at a plant's
    // size: the file takes each page once per ten or so of them.
    conn->exec("PRAGMA wal_autocheckpoint=20000;");
    // Room for the pages a held write touches (an index page of each id),
    // so that the next one finds them here rather than on disk.
    conn->exec("PRAGMA cache_size=-32768;");
    // conn_ is set only once every setting has taken effect.
    conn_ = std::move(conn);
}

void TDataModule1::Close(bool checkpoint)
{
    // Without a checkpoint at close, what the write-ahead log holds stays in the log file and is
    // taken into the database when the file is next opened.
    if (conn_ && !checkpoint)
        sqlite3_db_config(conn_->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Statements first: they belong to the connection.
    for (auto& q : queries_)
        q.reset();
    // Column lists are dropped as well, because the next Open may be of another file with other
    // tables.
    prepared_.clear();
    columns_.clear();
    conn_.reset();
}

sql::Connection& TDataModule1::Connection()
{
    // Every member that touches the database comes through here, so any of them called before
    // Open, or after Close, throws this error.
    if (!conn_)
        throw EMivoError("База данных не открыта");
    return *conn_;
}

bool TDataModule1::IsEmpty()
{
    // True for a file with no table at all; a file holding only some of the schema's tables counts
    // as not empty.
    return Connection().scalarText("SELECT count(*) FROM sqlite_master WHERE type='table';") == "0";
}

void TDataModule1::CreateSchema()
{
    sql::Connection& c = Connection();
    c.exec(SchemaScript());
    c.exec(IndexScript());
}

bool TDataModule1::IndexesComplete()
{
    // Looks only at index names, not at their columns, so an index of the right name on other
    // columns still counts as present.
    sql::Statement st(Connection(), "SELECT name FROM sqlite_master WHERE type='index';");
    std::vector<std::string> have;
    while (st.step())
        have.push_back(st.text(0));
    auto has = [&](std::string_view name) { return std::find(have.begin(), have.end(), name) != have.end(); };
    for (const auto& index : historyIndexes())
        if (!has(index.first))
            return false;
    // False while the index of an earlier build is still there, so that CreateIndexes runs and
    // drops it.
    return !has(kEarlierTrendIndex);
}

bool TDataModule1::Checkpoint(bool truncate)
{
    int frames = -1;
    int copied = -1;
    // nullptr checkpoints every attached database. TRUNCATE also empties the log file; FULL waits
    // for readers and writers but leaves the file at its size.
    const int rc = sqlite3_wal_checkpoint_v2(Connection().handle(), nullptr,
                                             truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_FULL, &frames,
                                             &copied);
    // True only when the log's frames were all copied into the database; a busy database or a
    // partial copy gives false.
    return rc == SQLITE_OK && frames == copied;
}

void TDataModule1::CreateIndexes()
{
    // One transaction: a file is never left without an index on its variables.
    sql::Connection& c = Connection();
    // If the index script throws, tr is destroyed without a commit and the file keeps the indexes
    // it had.
    sql::Transaction tr(c);
    c.exec(IndexScript());
    tr.commit();
}

sql::Statement& TDataModule1::Query(TQuery q)
{
    // queries_ holds one slot for each TQuery id; .at throws for an id outside it.
    auto& slot = queries_.at(static_cast<std::size_t>(q));
    if (!slot)
        slot = std::make_unique<sql::Statement>(Connection(), QueryText(q));
    // Both a statement created just now and one kept from earlier are reset and have their
    // bindings cleared, so a caller never sees the previous caller's values or step.
    slot->reset();
    slot->clearBindings();
    return *slot;
}

sql::Statement& TDataModule1::Prepared(const std::string& text)
{
    // Found by exact text, so two texts that differ only in spacing each get a statement of their
    // own. The list grows with every new text until Close.
    for (auto& [t, st] : prepared_)
        if (t == text) {
            st->reset();
            st->clearBindings();
            return *st;
        }
    // A new statement is returned as prepared; nothing is bound to it yet.
    prepared_.emplace_back(text, std::make_unique<sql::Statement>(Connection(), text));
    return *prepared_.back().second;
}

void TDataModule1::ResetAll()
{
    // Ends any step that is still in progress on every cached statement, so that no statement is
    // left in the middle of its result; bindings are kept.
    for (auto& q : queries_)
        if (q)
            q->reset();
    for (auto& [t, st] : prepared_)
        st->reset();
}

const std::vector<std::string>& TDataModule1::Columns(const std::string& table)
{
    // Columns are read from the file once per table name and are then taken from the cache until
    // Close.
    for (auto& [t, cols] : columns_)
        if (t == table)
            return cols;
    std::vector<std::string> cols;
    sql::Statement st(Connection(), "PRAGMA table_info(" + quoted(table) + ");");
    const int name = st.column("name");
    while (st.step())
        cols.push_back(st.text(name));
    // Column names are kept in the file's own order, the position given by the column "name" of
    // table_info.
    columns_.emplace_back(table, std::move(cols));
    return columns_.back().second;
}

} // namespace mivo
