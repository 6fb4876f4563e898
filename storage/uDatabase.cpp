#include "storage/uDatabase.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uCoreHelper.h"
#include "core/uUtils.h"
#include "storage/moduleDatabase.h"
#include "storage/uSqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

namespace mivo {

namespace {

constexpr std::size_t NameBytes = 100;
constexpr std::size_t CommentBytes = 255;

std::string dbName(const std::string& name) { return CutUtf8(name, NameBytes); }
std::string dbComment(const std::string& comment) { return CutUtf8(comment, CommentBytes); }

// Errors after which the connection is opened again for the next operation:
// the file may have been damaged, replaced or removed.
bool needsReopen(const std::exception& e)
{
    const auto* s = dynamic_cast<const sql::ESqliteError*>(&e);
    if (!s)
        return false;
    switch (s->PrimaryCode()) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
        return true;
    default:
        return false;
    }
}

} // namespace

// History rows made but not yet written, in the order they were made: per
// row its insert, its id and its values in column order.
class THistoryRows {
public:
    struct Row {
        TQuery Insert;
        std::int32_t ID;
        TDateTime Held; // when it was made (the runtime clock)
        std::uint32_t First;
        std::uint32_t Count;
        bool Written = false; // for a reader of its component, before the others
    };
    enum Kind : std::uint8_t { Int, Real, Text };
    union Value {
        std::int64_t I;
        double D;
    };

    std::vector<Row> Rows;
    std::vector<Kind> Kinds;
    std::vector<Value> Values;
    std::vector<std::string> Texts;

    bool empty() const { return Rows.empty(); }
    // Empty, keeping the room it had.
    void clear()
    {
        Rows.clear();
        Kinds.clear();
        Values.clear();
        Texts.clear();
        textIndex_.clear();
        rowStart_ = 0;
    }
    void addInt(std::int64_t v) { add(Int, Value{.I = v}); }
    void addReal(double v) { add(Real, Value{.D = v}); }
    void addText(const std::string& v)
    {
        // The stamp and the units repeat from row to row.
        auto it = textIndex_.find(v);
        if (it == textIndex_.end()) {
            it = textIndex_.emplace(v, static_cast<std::int64_t>(Texts.size())).first;
            Texts.push_back(v);
        }
        add(Text, Value{.I = it->second});
    }
    void endRow(TQuery insert, std::int32_t id, TDateTime held)
    {
        const std::uint32_t first = rowStart_;
        rowStart_ = static_cast<std::uint32_t>(Kinds.size());
        Rows.push_back({insert, id, held, first, rowStart_ - first, false});
    }
    // A copy of another list's row at the end.
    void append(const THistoryRows& from, const Row& r)
    {
        for (std::uint32_t i = r.First; i < r.First + r.Count; ++i) {
            if (from.Kinds[i] == Text)
                addText(from.Texts[static_cast<std::size_t>(from.Values[i].I)]);
            else
                add(from.Kinds[i], from.Values[i]);
        }
        endRow(r.Insert, r.ID, r.Held);
    }
    // Only the rows the predicate keeps (asked in order), and their texts.
    template <typename Keep> void keep(Keep&& k)
    {
        THistoryRows out;
        for (const Row& r : Rows)
            if (!r.Written && k(r))
                out.append(*this, r);
        *this = std::move(out);
    }
    // Runs the insert of the row at this position.
    void write(TDataModule1& m, std::size_t at) const
    {
        const Row& r = Rows[at];
        sql::Statement& st = m.Query(r.Insert);
        for (std::uint32_t i = 0; i < r.Count; ++i) {
            const std::uint32_t k = r.First + i;
            const int param = static_cast<int>(i + 1);
            switch (Kinds[k]) {
            case Int: st.bind(param, Values[k].I); break;
            case Real: st.bind(param, Values[k].D); break;
            case Text: st.bind(param, Texts[static_cast<std::size_t>(Values[k].I)]); break;
            }
        }
        st.run();
    }

private:
    void add(Kind k, Value v)
    {
        Kinds.push_back(k);
        Values.push_back(v);
    }
    std::uint32_t rowStart_ = 0;
    std::unordered_map<std::string, std::int64_t> textIndex_;
};

// The cycle's rows held in memory. Each component's rows go to one of the
// slots, and each slot is written at its own phase of the hold span, each
// component's rows of a whole span together (so its index pages are met
// once a span): a write carries a slot's share, never everything held.
// Every slot's write also meets the time index over the whole span, so a
// few slots only: four cost the disk no more than one.
class THeldHistory {
public:
    static constexpr std::size_t SlotCount = 4;
    using Mask = std::uint32_t; // slots by bit
    static_assert(SlotCount <= 32);
    static constexpr Mask AllSlots = (Mask{1} << SlotCount) - 1;

    std::array<THistoryRows, SlotCount> Slots;
    THistoryRows Batch; // a processor's batch while it is made

    // A component's slot: a table's consecutive ids go to consecutive
    // slots, so that every slot has its share of each table's components.
    static std::size_t SlotOf(TQuery insert, std::int32_t id)
    {
        const auto key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) + static_cast<std::uint64_t>(insert);
        return static_cast<std::size_t>(key % SlotCount);
    }
    // The batch made, into the slots of its components.
    void TakeBatch()
    {
        for (const THistoryRows::Row& r : Batch.Rows)
            Slots[SlotOf(r.Insert, r.ID)].append(Batch, r);
        Batch.clear();
    }
    bool empty() const
    {
        return std::all_of(Slots.begin(), Slots.end(), [](const THistoryRows& s) { return s.empty(); });
    }
    // The slots whose rows are due at now (runtime clock): a slot's phase
    // point (every span seconds, the slot's share of it later than the
    // previous slot's) has passed since its oldest row was made. Every slot
    // that holds rows when the clock went back (back is then set), or
    // when the span is 0.
    Mask Due(TDateTime now, double span, bool& back) const
    {
        const double nowSeconds = now * 86400.0;
        // Half a millisecond short still counts: the clock's seconds are doubles.
        constexpr double early = 5e-4;
        Mask due = 0;
        back = false;
        for (std::size_t k = 0; k < SlotCount; ++k) {
            const THistoryRows& slot = Slots[k];
            if (slot.empty())
                continue;
            const TDateTime oldest = slot.Rows.front().Held;
            back = back || now < oldest;
            const double phase = span * static_cast<double>(k) / SlotCount;
            if (span <= 0 || std::floor((nowSeconds - phase + early) / span) >
                                 std::floor((oldest * 86400.0 - phase + early) / span))
                due |= Mask{1} << k;
        }
        return back ? held() : due;
    }
    // The slots that hold rows.
    Mask held() const
    {
        Mask m = 0;
        for (std::size_t k = 0; k < SlotCount; ++k)
            if (!Slots[k].empty())
                m |= Mask{1} << k;
        return m;
    }
};

namespace {

// Makes one history row in the table's column order; each value names its
// column so that a row that drifts from the schema fails at once.
class RowBinder {
public:
    RowBinder(THistoryRows& rows, TQuery insert, const TTableDef& table, TDateTime held)
        : rows_(rows), insert_(insert), table_(table), held_(held)
    {
    }

    void operator()(std::string_view column, std::int64_t v) { next(column); rows_.addInt(v); }
    void operator()(std::string_view column, std::int32_t v) { next(column); rows_.addInt(v); }
    void operator()(std::string_view column, std::uint8_t v) { next(column); rows_.addInt(v); }
    void operator()(std::string_view column, bool v) { next(column); rows_.addInt(v ? 1 : 0); }
    void operator()(std::string_view column, double v) { next(column); rows_.addReal(v); }
    void operator()(std::string_view column, const std::string& v) { next(column); rows_.addText(v); }

    // The row, once every column has its value.
    void run(std::int32_t id)
    {
        if (pos_ != table_.Columns.size())
            throw EMivoError("Строка таблицы " + std::string(table_.Name) + " заполнена не полностью");
        rows_.endRow(insert_, id, held_);
    }

private:
    void next(std::string_view column)
    {
        if (pos_ >= table_.Columns.size() || table_.Columns[pos_].Name != column)
            throw EMivoError("Столбец " + std::string(column) + " не на своем месте в таблице " +
                             std::string(table_.Name));
        ++pos_;
    }

    THistoryRows& rows_;
    TQuery insert_;
    const TTableDef& table_;
    TDateTime held_;
    std::size_t pos_ = 0;
};

// A value of a history column as text: numbers with full precision, "" for NULL.
std::string columnText(const sql::Statement& st, int col)
{
    switch (st.type(col)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return std::to_string(st.int64(col));
    case SQLITE_FLOAT:
        return FloatToValueText(st.real(col));
    default:
        return st.text(col);
    }
}

TDateTime columnTime(const sql::Statement& st, int col)
{
    const std::string_view text = st.textView(col);
    TDateTime t = 0;
    if (!DBTextToDateTime(text, t))
        throw EConvertError("\"" + std::string(text) + "\" не является правильным значением даты и времени");
    return t;
}

// Every operation leaves its statements reset, also when it fails halfway
// through a read: a statement left in a row would hold its snapshot open.
struct ResetStatements {
    TDataModule1& module;
    ~ResetStatements() { module.ResetAll(); }
};

// Stored rows of one owner: name -> (id, extra column).
struct StoredRow {
    std::int32_t id;
    std::int32_t extra;
};
using StoredRows = std::map<std::string, StoredRow>;

StoredRows readRows(sql::Statement& st, const char* extraColumn = nullptr)
{
    StoredRows rows;
    const int name = st.column("Name");
    const int id = st.column("ID");
    const int extra = extraColumn ? st.column(extraColumn) : -1;
    while (st.step()) {
        const std::int32_t extraValue = extra >= 0 ? static_cast<std::int32_t>(st.int64(extra)) : 0;
        // The first row of a name wins.
        rows.emplace(st.text(name), StoredRow{static_cast<std::int32_t>(st.int64(id)), extraValue});
    }
    return rows;
}

} // namespace

// ---- Opening ----

namespace {

// The main file as its length and first bytes tell.
struct TMainFile {
    bool There = false;
    std::uint64_t Dev = 0;
    std::uint64_t Ino = 0;
    std::uint64_t Bytes = 0;
    bool Header = false;          // begins as an SQLite database
    std::uint64_t HeaderBytes = 0; // the length its header gives; 0 when it gives none
};

// Read through the open connection's own handle, or through SQLite's file
// layer where none is open: a handle of our own, once closed, would drop
// every lock SQLite holds on the file for this process.
TMainFile mainFile(const std::string& path, sqlite3* conn)
{
    TMainFile f;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return f;
    sqlite3_file* file = nullptr;
    std::vector<std::max_align_t> own;
    if (conn) {
        sqlite3_file_control(conn, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    } else {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        own.resize(static_cast<std::size_t>(vfs->szOsFile) / sizeof(std::max_align_t) + 1);
        file = reinterpret_cast<sqlite3_file*>(own.data());
        int opened = 0;
        if (vfs->xOpen(vfs, path.c_str(), file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &opened) != SQLITE_OK) {
            if (file->pMethods)
                file->pMethods->xClose(file);
            return f;
        }
    }
    if (!file || !file->pMethods)
        return f;
    sqlite3_int64 bytes = 0;
    unsigned char h[100] = {};
    const bool sized = file->pMethods->xFileSize(file, &bytes) == SQLITE_OK;
    const bool read = file->pMethods->xRead(file, h, sizeof h, 0) == SQLITE_OK;
    if (!conn)
        file->pMethods->xClose(file);
    if (!sized)
        return f;
    f.There = true;
    f.Dev = static_cast<std::uint64_t>(st.st_dev);
    f.Ino = static_cast<std::uint64_t>(st.st_ino);
    f.Bytes = static_cast<std::uint64_t>(bytes);
    f.Header = read && std::memcmp(h, "SQLite format 3", 16) == 0;
    // The page count is valid where the change counter and its copy agree.
    if (f.Header && std::memcmp(h + 24, h + 92, 4) == 0) {
        const std::uint64_t pageSize = h[16] == 0 && h[17] == 1 ? 65536u : (std::uint64_t{h[16]} << 8) | h[17];
        const std::uint64_t pages = (std::uint64_t{h[28]} << 24) | (std::uint64_t{h[29]} << 16) |
                                    (std::uint64_t{h[30]} << 8) | std::uint64_t{h[31]};
        f.HeaderBytes = pageSize * pages;
    }
    return f;
}

// What happened to the file since it was last found sound: every page it
// had stays until the next checkpoint, so it never gets shorter by itself.
struct TMainFault {
    std::string What;   // "усечён", ...; empty for nothing
    std::string Detail; // "0 байт вместо 1032192"
    explicit operator bool() const { return !What.empty(); }
    std::string Text(const std::string& when) const { return What + when + " (" + Detail + ")"; }
};

TMainFault mainFileFault(const TMainFile& now, std::uint64_t wasBytes, bool wasHeader)
{
    if (!now.There)
        return {}; // gone: the connection's own check tells
    const std::uint64_t expected = std::max(wasBytes, now.HeaderBytes);
    if (now.Bytes < expected)
        return {"усечён", std::to_string(now.Bytes) + " байт вместо " + std::to_string(expected)};
    if (wasHeader && !now.Header)
        return {"перестал быть базой данных", "его начало переписано"};
    return {};
}

// What to do about a store that cannot be opened.
std::string openRemedy(const std::exception& e, const std::string& folder)
{
    const auto* s = dynamic_cast<const sql::ESqliteError*>(&e);
    switch (s ? s->PrimaryCode() : SQLITE_ERROR) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return "Файл повреждён: закройте программу и переименуйте его (он останется для разбора) или верните на "
               "его место резервную копию; при следующем запуске программа создаст новый файл истории.";
    case SQLITE_FULL:
        return "На диске нет места: освободите место на диске с папкой " + folder +
               " и запустите программу снова.";
    case SQLITE_IOERR:
        return "Ошибка чтения или записи: проверьте диск и свободное место в папке " + folder +
               " и запустите программу снова.";
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "Проверьте, что папка " + folder +
               " и файлы в ней доступны программе для чтения и записи, и запустите программу снова.";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "Файл занят другой программой: закройте её и запустите программу снова.";
    default:
        return "Проверьте файл и папку " + folder + " и запустите программу снова.";
    }
}

} // namespace

TMivoDatabase::TMivoDatabase(const std::string& folder, const std::string& fileName)
    : folder_(folder), fileName_(fileName), module_(std::make_unique<TDataModule1>()),
      held_(std::make_unique<THeldHistory>())
{
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
    try {
        openDatabase();
        readCounters();
    } catch (const std::exception& e) {
        std::string what = e.what();
        // The connection's own text may end with the path, which the refusal names anyway.
        if (const std::string tail = ": " + Path(); what.ends_with(tail))
            what.resize(what.size() - tail.size());
        throw EMivoError("Не удалось открыть базу данных истории " + Path() + ": " + what + ". " +
                         openRemedy(e, folder_));
    }
}

TMivoDatabase::~TMivoDatabase() { WriteHeldOnClose(); }

void TMivoDatabase::WriteHeldOnClose()
{
    if (WriteHeldHistory())
        return;
    // Nothing more is tried: the rows held are lost with those dropped before.
    for (THistoryRows& slot : held_->Slots) {
        for (const THistoryRows::Row& r : slot.Rows)
            if (!r.Written)
                lost_.add(1, r.Held);
        slot.clear();
    }
    if (lost_.Rows > 0 && runtime().addLog)
        runtime().addLog("Ошибка записи в базу данных: при закрытии программы история не записана, потеряно " +
                         lost_.text());
    lost_ = {};
}

std::vector<std::string> TMivoDatabase::HeldFiles() const
{
    const std::string store = Path();
    return {store, store + "-journal", store + "-wal", store + "-shm", folder_ + DataFolderLockName};
}

namespace {

// A name by its folder's identity and its base name; Ok false when the
// folder cannot be reached. A link at the name is followed (a bounded
// number of times), the folder's own links and ".." by the system.
struct TNameId {
    bool Ok = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    std::string Base;
    bool operator==(const TNameId&) const = default;
};

TNameId nameId(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path p(path);
    for (int links = 0; links < 40; ++links) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    std::string base = p.filename().string();
    if (base.empty() || base == "." || base == "..")
        return {}; // a folder
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return {true, st.st_dev, st.st_ino, std::move(base)};
}

} // namespace

std::string TMivoDatabase::HeldFileAt(const std::string& path) const
{
    const TNameId named = nameId(path);
    struct stat ts;
    const bool there = ::stat(path.c_str(), &ts) == 0;
    for (const std::string& h : HeldFiles()) {
        struct stat hs;
        if ((named.Ok && named == nameId(h)) ||
            (there && ::stat(h.c_str(), &hs) == 0 && hs.st_dev == ts.st_dev && hs.st_ino == ts.st_ino))
            return std::filesystem::path(h).filename().string();
    }
    return {};
}

void TMivoDatabase::openDatabase()
{
    std::error_code ec;
    // A failure shows when the file is opened.
    if (!folder_.empty())
        std::filesystem::create_directories(folder_, ec);
    std::string registered;
    bool made = false;
    try {
        // A file shorter than its header (or than it was) says lost pages while it was not open.
        const TMainFile found = mainFile(Path(), nullptr);
        const bool same = main_.Is(found.Dev, found.Ino);
        if (const TMainFault fault = mainFileFault(found, same ? main_.Bytes : 0, same && main_.Header)) {
            if (!opened_)
                throw sql::ESqliteError("файл " + fault.Text(""), SQLITE_CORRUPT);
            setAside(fault.Text(" при работе программы"));
        }
        module_->Open(Path());
        // A file without tables (new, or left empty by a crash while it was made) gets the schema,
        // in the main file at once. Made anew under the program, it gets the registration of
        // every loaded application too, in the same transaction: no row goes in before it.
        if (module_->IsEmpty()) {
            sql::Transaction tr(module_->Connection());
            module_->CreateSchema();
            if (opened_)
                registered = restoreRegistry();
            tr.commit();
            module_->Checkpoint(false);
            made = true;
        } else if (!module_->IndexesComplete()) {
            buildIndexes();
        }
    } catch (const std::exception& e) {
        module_->Close();
        if (!remade_.empty() && !remadeLogged_ && runtime().addLog)
            runtime().addLog("База данных: файл " + FileName() + " " + remade_ + "; новый файл не создан (" +
                             e.what() + "), повтор при следующей записи");
        remadeLogged_ = !remade_.empty();
        throw;
    }
    wal_ = {};
    walMoved();
    const TMainFile now = mainFile(Path(), module_->Connection().handle());
    main_ = {now.There, now.Dev, now.Ino, now.Bytes, now.Header};
    if (opened_ && (made || !remade_.empty()) && runtime().addLog) {
        std::string line = "База данных: файл " + FileName() + " " +
                           (remade_.empty() ? std::string("не найден при повторном открытии или пуст") : remade_);
        if (made) {
            line += ": история, записанная в него";
            if (lastWrite_ > 0)
                line += " по " + LabDateTimeText(lastWrite_);
            line += aside_.empty()
                        ? ", в новом файле отсутствует"
                        : ", утрачена полностью или частично, то, что от него осталось, сохранено как " + aside_;
            line += "; файл создан заново";
            if (!registered.empty())
                line += ", в него записана регистрация приложений " + registered + " под прежними номерами";
        } else {
            line += "; на его месте найден другой файл базы данных, запись продолжается в него";
        }
        runtime().addLog(line);
    }
    remade_.clear();
    aside_.clear();
    remadeLogged_ = false;
    opened_ = true;
}

void TMivoDatabase::buildIndexes()
{
    // The indexes only speed the reads up, and every read works without
    // them: a file that cannot take them now (a full disk, a read-only file,
    // another writer) opens with the ones it has.
    try {
        module_->CreateIndexes();
    } catch (const std::exception& e) {
        if (indexLogged_)
            return;
        indexLogged_ = true;
        if (runtime().addLog)
            runtime().addLog(std::string("База данных: индексы истории не обновлены (") + e.what() +
                             "), история читается по прежним индексам");
    }
}

sql::Connection& TMivoDatabase::Connection()
{
    WriteHeldHistory();
    return open();
}

sql::Connection& TMivoDatabase::ConnectionFor(const std::vector<THistoryKey>& components)
{
    WriteHeldHistory(components);
    return open();
}

sql::Connection& TMivoDatabase::open()
{
    // A file removed, replaced, cut or overwritten under the open connection
    // would swallow every row written to it.
    if (!fileLost() && module_->IsOpen() && walMoved())
        rescueWal();
    if (!module_->IsOpen())
        openDatabase();
    return module_->Connection();
}

bool TMivoDatabase::fileLost()
{
    if (!module_->IsOpen())
        return false;
    if (module_->Connection().fileMoved()) {
        // What the write-ahead file holds goes into the file wherever it is now.
        module_->Close();
        remade_ = "удалён или переименован при работе программы";
        return true;
    }
    const TMainFile now = mainFile(Path(), module_->Connection().handle());
    const bool same = main_.Is(now.Dev, now.Ino);
    const TMainFault fault = mainFileFault(now, same ? main_.Bytes : 0, same && main_.Header);
    if (!fault) {
        if (now.There)
            main_ = {true, now.Dev, now.Ino, std::max(main_.Bytes, now.Bytes), main_.Header || now.Header};
        return false;
    }
    setAside(fault.Text(" при работе программы"));
    return true;
}

void TMivoDatabase::closeAfterError()
{
    // A damaged file is set aside as it is found; a file that cannot be now
    // is by the next open.
    try {
        if (fileLost())
            return;
    } catch (const std::exception&) {
    }
    module_->Close();
}

void TMivoDatabase::setAside(const std::string& event)
{
    // Nothing more goes into the damaged file, not even the write-ahead
    // file's pages: it is kept as it is, with its write-ahead file, for
    // whoever wants to read what is left of it.
    module_->Close(false);
    remade_ = event;
    std::string stamp = DateTimeToDBText(runtime().now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    std::replace(stamp.begin(), stamp.end(), ' ', '-');
    const std::string base = Path() + ".damaged-" + stamp;
    std::string aside = base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(aside, ec) || std::filesystem::exists(aside + "-wal", ec); ++n)
        aside = base + "-" + std::to_string(n);
    std::filesystem::rename(Path(), aside, ec);
    if (ec)
        throw EMivoError("Файл " + FileName() + " " + remade_ + " и не переименован: " + ec.message());
    aside_ = std::filesystem::path(aside).filename().string();
    if (std::filesystem::exists(Path() + "-wal", ec))
        std::filesystem::rename(Path() + "-wal", aside + "-wal", ec);
    // Left at its name, the old write-ahead file would bring its pages into the file made anew.
    std::filesystem::remove(Path() + "-wal", ec);
    std::filesystem::remove(Path() + "-shm", ec);
}

bool TMivoDatabase::walMoved()
{
    struct stat st;
    if (::stat((Path() + "-wal").c_str(), &st) != 0) {
        // Made with the connection's first read: gone since, it was removed.
        return wal_.Known;
    }
    if (!wal_.Known) {
        wal_ = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return false;
    }
    return wal_.Dev != static_cast<std::uint64_t>(st.st_dev) || wal_.Ino != static_cast<std::uint64_t>(st.st_ino);
}

void TMivoDatabase::rescueWal()
{
    // The commits not yet in the main file live only in the write-ahead file
    // this connection still has open: the next start would not find them.
    // Written into the main file, the connection opens again and makes the
    // write-ahead file anew. While a reader of another program keeps them
    // out of the main file, the next operation tries again.
    const std::string wal = FileName() + "-wal";
    if (module_->Checkpoint(true)) {
        module_->Close();
        walLogged_ = false;
        if (runtime().addLog)
            runtime().addLog("База данных: файл " + wal + " удалён или заменён при работе программы; история из него "
                             "записана в " + FileName() + ", файл " + wal + " создан заново");
        return;
    }
    if (!walLogged_ && runtime().addLog)
        runtime().addLog("База данных: файл " + wal + " удалён или заменён при работе программы; история из него "
                         "пока не записана в " + FileName() + ", повтор при следующей записи");
    walLogged_ = true;
}

void TMivoDatabase::readCounters()
{
    open();
    sql::Statement& st = module_->Query(TQuery::GetAll);
    std::int32_t* counters[] = {&AppN, &ProcN, &VSN, &PVN, &EFN, &RSN, &RuleN, &ScriptN};
    const char* names[] = {"AppN", "ProcN", "VSN", "PVN", "EFN", "RSN", "RuleN", "ScriptN"};
    const bool row = st.step();
    for (std::size_t i = 0; i < std::size(counters); ++i) {
        const int col = st.column(names[i]);
        std::int64_t v = row && !st.isNull(col) && st.type(col) == SQLITE_INTEGER ? st.int64(col) : 0;
        *counters[i] = v < 0 || v > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(v);
    }
    st.reset();
}

// ---- Registry ----

std::string HistoryKeyAgreement(const std::string& first, const std::string& second)
{
    if (first == second)
        return "их имена совпадают";
    return "история ведётся по имени, обрезанному до " + IntToText(NameBytes) +
           " байт по целой букве, а так обрезанные их имена совпадают";
}

std::string THistoryKeyClash::Text() const
{
    return Kinds + " № " + IntToText(First + 1) + " «" + FirstName + "» и № " + IntToText(Second + 1) + " «" +
           SecondName + "» получили бы одну историю: " + HistoryKeyAgreement(FirstName, SecondName) +
           "; дайте им разные имена";
}

namespace {

// The first two names of the list with one history key.
template <typename List> THistoryKeyClash firstClash(const List& list, const char* section, const char* kinds)
{
    std::unordered_map<std::string, std::int32_t> seen;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const auto [it, fresh] = seen.emplace(dbName(list[k]->Name), static_cast<std::int32_t>(k));
        if (!fresh) {
            const std::string& first = list[static_cast<std::size_t>(it->second)]->Name;
            return {section, kinds, it->second, static_cast<std::int32_t>(k), first, list[k]->Name};
        }
    }
    return {};
}

} // namespace

THistoryKeyClash FindHistoryKeyClash(const TProc& p)
{
    for (THistoryKeyClash c :
         {firstClash(p.Vars, "PVs", "переменные"), firstClash(p.VarSets, "VarSets", "наборы переменных"),
          firstClash(p.EFs, "EFs", "формулы"), firstClash(p.RuleSets, "RuleSets", "наборы правил"),
          firstClash(p.Scripts, "Scripts", "скрипты")})
        if (c)
            return c;
    for (std::size_t k = 0; k < p.RuleSets.size(); ++k)
        if (THistoryKeyClash c = firstClash(p.RuleSets[k]->Rules, "RuleSets", "правила")) {
            c.RuleSet = static_cast<std::int32_t>(k);
            c.RuleSetItem = p.RuleSets[k].get();
            return c;
        }
    return {};
}

THistoryKeyClash FindHistoryKeyClash(const TApp& app) { return firstClash(app.Procs, "Procs", "процессоры"); }

const TApp* FindLoadedAppClash(const TApp& app)
{
    for (std::int32_t i = 0; i < AppCount(); ++i) {
        const TApp& other = AppAt(i);
        if (&other != &app && dbName(other.Name) == dbName(app.Name))
            return &other;
    }
    return nullptr;
}

namespace {

// Why the application cannot be registered as it stands; "" when it can.
std::string registryClash(const TApp& app)
{
    const std::string head = "Приложение «" + app.Name + "»";
    if (const TApp* other = FindLoadedAppClash(app))
        return head + " и загруженное приложение «" + other->Name + "» получили бы одну историю: " +
               HistoryKeyAgreement(app.Name, other->Name) + "; дайте загружаемому приложению другое имя";
    if (const THistoryKeyClash c = FindHistoryKeyClash(app))
        return head + ": " + c.Text();
    for (const auto& p : app.Procs)
        if (const THistoryKeyClash c = FindHistoryKeyClash(*p))
            return head + ", процессор «" + p->Name + "»" +
                   (c.RuleSetItem ? ", набор правил «" + c.RuleSetItem->Name + "»" : std::string()) + ": " + c.Text();
    return {};
}

// Ids given during a registration, applied to the components only once it is committed.
struct IdAssignments {
    std::vector<std::pair<TMivoComponent*, std::int32_t>> components;
    std::vector<std::pair<TRule*, std::int32_t>> rules;
};

// The list rows of the application, in the open transaction: each
// component found by name among the stored rows of its owner, or given a
// row. A new row takes the next id of its counter or, with keep, the id the
// component already has (a store made anew under the program: its rows
// carry it); with keep, a component without an id, which writes no rows, gets none.
void registryRows(TDataModule1& m, TMivoDatabase& db, TApp& app, bool keep, IdAssignments& ids)
{
    // The stored rows of one owner in a list table, read once per owner.
    auto stored = [&](TQuery get, const char* ownerParam, std::int32_t owner, const char* extra = nullptr) {
        sql::Statement& st = m.Query(get);
        st.bind(ownerParam, owner);
        StoredRows rows = readRows(st, extra);
        st.reset();
        return rows;
    };
    // The id of a new row; -1 for none.
    auto newId = [keep](std::int32_t& counter, std::int32_t current) {
        if (!keep)
            return ++counter;
        counter = std::max(counter, current);
        return current;
    };
    // The id of a component: its stored row, or a new row. No two components
    // of one owner meet here with one name (registryClash).
    auto listId = [&](StoredRows& rows, TQuery insert, std::int32_t owner, std::int32_t& counter,
                      std::int32_t current, const std::string& name, const std::string& comment) {
        const std::string key = dbName(name);
        auto it = rows.find(key);
        if (it != rows.end())
            return it->second.id;
        const std::int32_t id = newId(counter, current);
        if (id < 0)
            return id;
        sql::Statement& ins = m.Query(insert);
        ins.bind("id", id);
        ins.bind(insert == TQuery::InsertRuleList ? "RSID" : "procid", owner);
        ins.bind("name", key);
        ins.bind("comment", dbComment(comment));
        ins.run();
        rows.emplace(key, StoredRow{id, 0});
        return id;
    };

    // The application.
    std::int32_t appId = 0;
    {
        sql::Statement& st = m.Query(TQuery::GetAppList);
        st.bind("name", dbName(app.Name));
        StoredRows rows = readRows(st, "AppID");
        st.reset();
        if (!rows.empty()) {
            appId = rows.begin()->second.id;
            if (rows.begin()->second.extra != app.appid) {
                sql::Statement& up = m.Query(TQuery::UpdateAppID);
                up.bind("appid", app.appid);
                up.bind("id", appId);
                up.run();
            }
        } else {
            appId = newId(db.AppN, app.DBOrder);
            sql::Statement& ins = m.Query(TQuery::InsertAppList);
            ins.bind("id", appId);
            ins.bind("name", dbName(app.Name));
            ins.bind("comment", dbComment(app.Comment));
            ins.bind("appid", app.appid);
            ins.run();
        }
        ids.components.emplace_back(&app, appId);
    }

    for (auto& pp : app.Procs) {
        TProc& p = *pp;
        std::int32_t procId = 0;
        {
            StoredRows rows = stored(TQuery::GetProcList, "appid", appId, "ProcID");
            auto it = rows.find(dbName(p.Name));
            if (it != rows.end()) {
                procId = it->second.id;
                if (it->second.extra != p.procid) {
                    sql::Statement& up = m.Query(TQuery::UpdateProcID);
                    up.bind("procid", p.procid);
                    up.bind("id", procId);
                    up.run();
                }
            } else {
                procId = newId(db.ProcN, p.DBOrder);
                if (procId < 0)
                    continue;
                sql::Statement& ins = m.Query(TQuery::InsertProcList);
                ins.bind("id", procId);
                ins.bind("appid", appId);
                ins.bind("name", dbName(p.Name));
                ins.bind("comment", dbComment(p.Comment));
                ins.bind("procid", p.procid);
                ins.run();
            }
            ids.components.emplace_back(&p, procId);
        }

        // Variables before the sets, so that the memberships have both ids.
        std::vector<std::int32_t> varIds;
        StoredRows pvRows = stored(TQuery::GetPVList, "ProcID", procId);
        for (auto& v : p.Vars) {
            varIds.push_back(listId(pvRows, TQuery::InsertPVList, procId, db.PVN, v->DBOrder, v->Name, v->Comment));
            ids.components.emplace_back(v.get(), varIds.back());
        }
        StoredRows vsRows = stored(TQuery::GetVSList, "procid", procId);
        for (auto& s : p.VarSets) {
            const std::int32_t setId =
                listId(vsRows, TQuery::InsertVSList, procId, db.VSN, s->DBOrder, s->Name, s->Comment);
            ids.components.emplace_back(s.get(), setId);
            std::set<std::int32_t> members;
            sql::Statement& st = m.Query(TQuery::GetVShasPV);
            st.bind("vsid", setId);
            const int pvCol = st.column("PVID");
            while (st.step())
                members.insert(static_cast<std::int32_t>(st.int64(pvCol)));
            st.reset();
            for (std::int32_t k = 1; k <= s->varn && k <= MaxSetMembers; ++k) {
                const std::int32_t index = s->MemberIndex[static_cast<std::size_t>(k)];
                if (index < 0 || static_cast<std::size_t>(index) >= varIds.size())
                    continue;
                const std::int32_t pvId = varIds[static_cast<std::size_t>(index)];
                if (pvId < 0 || setId < 0 || !members.insert(pvId).second)
                    continue;
                sql::Statement& ins = m.Query(TQuery::InsertVshasPv);
                ins.bind("pvid", pvId);
                ins.bind("vsid", setId);
                ins.run();
            }
        }
        StoredRows efRows = stored(TQuery::GetEfList, "procid", procId);
        for (auto& f : p.EFs)
            ids.components.emplace_back(
                f.get(), listId(efRows, TQuery::InsertEFList, procId, db.EFN, f->DBOrder, f->Name, f->Comment));
        StoredRows rsRows = stored(TQuery::GetRSList, "procid", procId);
        for (auto& r : p.RuleSets) {
            const std::int32_t rsId =
                listId(rsRows, TQuery::InsertRSList, procId, db.RSN, r->DBOrder, r->Name, r->Comment);
            ids.components.emplace_back(r.get(), rsId);
            StoredRows ruleRows = stored(TQuery::GetRuleList, "RSID", rsId);
            // Rule ids given by the registry start at 1.
            for (auto& u : r->Rules)
                ids.rules.emplace_back(u.get(), listId(ruleRows, TQuery::InsertRuleList, rsId, db.RuleN,
                                                       u->ID >= 1 ? u->ID : -1, u->Name, u->Comment));
        }
        StoredRows scriptRows = stored(TQuery::GetScriptList, "procid", procId);
        for (auto& sc : p.Scripts)
            ids.components.emplace_back(sc.get(), listId(scriptRows, TQuery::InsertScriptList, procId, db.ScriptN,
                                                         sc->DBOrder, sc->Name, sc->Comment));
    }
}

} // namespace

void TMivoDatabase::RegisterApp(TApp& app)
{
    if (const std::string clash = registryClash(app); !clash.empty())
        throw EMivoError(clash);
    ResetStatements done{*module_};
    readCounters();
    sql::Connection& c = open();
    IdAssignments ids;
    try {
        sql::Transaction tr(c);
        registryRows(*module_, *this, app, false, ids);
        tr.commit();
    } catch (const std::exception& e) {
        if (needsReopen(e))
            closeAfterError();
        // The counters advanced for rows that were rolled back.
        try {
            readCounters();
        } catch (...) {
        }
        throw;
    }

    for (auto& [comp, id] : ids.components)
        comp->SetDBOrder(id);
    for (auto& [rule, id] : ids.rules)
        rule->ID = id;
    // The registration belongs in the main file, whatever becomes of the write-ahead file.
    module_->Checkpoint(false);
    readCounters();
}

std::string TMivoDatabase::restoreRegistry()
{
    AppN = ProcN = VSN = PVN = EFN = RSN = RuleN = ScriptN = 0;
    std::string names;
    for (std::int32_t i = 0; i < AppCount(); ++i) {
        TApp& app = AppAt(i);
        if (app.DBOrder < 0)
            continue;
        IdAssignments ids;
        registryRows(*module_, *this, app, true, ids);
        names += (names.empty() ? "«" : ", «") + app.Name + "»";
    }
    return names;
}

std::unique_ptr<TApp> TMivoDatabase::FindStoredApp(const TApp& app)
{
    ResetStatements done{*module_};
    sql::Connection& c = Connection();
    TDataModule1& m = *module_;
    try {
        // One read transaction: the outline comes from one state of the file.
        sql::Transaction tr(c, false);
        sql::Statement& st = m.Query(TQuery::GetAppList);
        st.bind("name", dbName(app.Name));
        if (!st.step())
            return nullptr;
        auto out = std::make_unique<TApp>();
        out->SetName(app.Name);
        out->appid = static_cast<std::int32_t>(st.int64(st.column("AppID")));
        // The outline carries the ids and roles the database holds, so that the
        // compare dialog can show them beside the loaded application.
        out->SetDBOrder(static_cast<std::int32_t>(st.int64(st.column("ID"))));
        st.reset();

        sql::Statement& procs = m.Query(TQuery::FindProc);
        procs.bind("appname", dbName(app.Name));
        const int pName = procs.column("Name");
        const int pId = procs.column("ID");
        const int pProcId = procs.column("ProcID");
        while (procs.step()) {
            TProc& p = out->AddProcessor();
            p.SetName(procs.text(pName));
            p.procid = static_cast<std::int32_t>(procs.int64(pProcId));
            const std::int32_t procDb = static_cast<std::int32_t>(procs.int64(pId));
            p.SetDBOrder(procDb);

            sql::Statement& sets = m.Query(TQuery::FindVS);
            sets.bind("procid", procDb);
            while (sets.step()) {
                auto* s = static_cast<TVarSet*>(p.AddRegisteredComponent(ctVarSet));
                s->SetName(sets.text(sets.column("name")));
                const std::int32_t setDb = static_cast<std::int32_t>(sets.int64(sets.column("id")));
                s->SetDBOrder(setDb);
                sql::Statement& pvs = m.Query(TQuery::FindPV);
                pvs.bind("vsid", setDb);
                const int roleCol = pvs.column("Role");
                while (pvs.step()) {
                    auto* v = static_cast<TVar*>(p.AddRegisteredComponent(ctVar));
                    v->SetName(pvs.text(pvs.column("name")));
                    v->SetDBOrder(static_cast<std::int32_t>(pvs.int64(pvs.column("ID"))));
                    // A variable without history has no stored role: a value outside the roles.
                    v->role = pvs.isNull(roleCol) ? TVarRole{0xFF} : static_cast<TVarRole>(pvs.int64(roleCol));
                    s->AddMember(p.IndexOfOrder(v->Order));
                }
            }
            const std::pair<TQuery, TComponentType> kinds[] = {
                {TQuery::FindEF, ctEF}, {TQuery::FindRS, ctRuleSet}, {TQuery::FindScript, ctScript}};
            for (auto [q, type] : kinds) {
                sql::Statement& rows = m.Query(q);
                rows.bind("procid", procDb);
                while (rows.step())
                    p.AddRegisteredComponent(type)->SetName(rows.text(rows.column("name")));
            }
        }
        tr.commit();
        return out;
    } catch (const std::exception& e) {
        if (needsReopen(e))
            closeAfterError();
        throw;
    }
}

// ---- History rows ----

void TMivoDatabase::writeFailed(const std::string& message, bool reopen)
{
    if (reopen)
        closeAfterError();
    lastWriteError_ = message;
    if (message == lastLoggedError_)
        return;
    lastLoggedError_ = message;
    if (runtime().addLog)
        runtime().addLog("Ошибка записи в базу данных: " + message);
}

void TMivoDatabase::writeSucceeded()
{
    lastWriteError_.clear();
    lastLoggedError_.clear();
    lastWrite_ = runtime().now();
}

void TMivoDatabase::writeTransaction(const std::function<void()>& writes)
{
    // Rows committed into a file that was lost under them are not stored:
    // they go again into the one made anew.
    for (bool again = false;; again = true) {
        sql::Transaction tr(open());
        writes();
        tr.commit();
        if (!fileLost())
            return;
        if (again)
            throw EMivoError("файл " + FileName() + " " + remade_ + " во время записи");
    }
}

bool TMivoDatabase::WriteAppHistory(TApp& app)
{
    ResetStatements done{*module_};
    if (app.DBOrder < 0)
        return true;
    try {
        const std::string stamp = DateTimeToDBText(runtime().now());
        if (stamp.empty())
            throw EMivoError("Неверное текущее время");
        THistoryRows row;
        RowBinder b(row, TQuery::InsertApp, SchemaTable("App"), 0);
        b("Times", stamp);
        b("ID", app.DBOrder);
        b("Version", IntToText(app.Version));
        b("ProcN", app.ProcCount());
        b("OrderN", app.OrderN);
        b("FileStr", app.filestr);
        b("TimeUnit", app.TimeUnit);
        b("Status", app.Status);
        b("ActMode", app.ActMode);
        b("ReqMode", app.ReqMode);
        b.run(app.DBOrder);
        writeTransaction([&] { row.write(*module_, 0); });
    } catch (const std::exception& e) {
        writeFailed(e.what(), needsReopen(e));
        return false;
    }
    writeSucceeded();
    return true;
}

namespace {

// The processor's batch, every row stamped with its last cycle time: Proc,
// then PV, VS, EF, RS with its Rule rows, Script; components without a
// database id make no row.
void makeBatch(THistoryRows& rows, TProc& p, TDateTime held)
{
    const std::string stamp = DateTimeToDBText(p.LastCycleTime);
    if (stamp.empty())
        throw EMivoError("Неверное время цикла процессора " + p.Name);


    if (p.DBOrder >= 0) {
        RowBinder b(rows, TQuery::InsertProc, SchemaTable("Proc"), held);
        b("Times", stamp);
        b("ID", p.DBOrder);
        b("Status", p.Status);
        b("Orders", p.Order);
        b("ActMode", p.ActMode);
        b("ReqMode", p.ReqMode);
        b("ProcPeriod", p.procperiod);
        b("ProcPeriodSteps", p.procperiodsteps);
        b("EFN", p.GetEFCount());
        b("VSN", p.GetVarSetCount());
        b("TunN", p.GetTuneCount());
        b("PVN", p.GetVarCount());
        b("RSN", p.GetRuleSetCount());
        b("MnemoN", p.GetMnemoCount());
        b("ScriptN", p.GetScriptCount());
        b("InitInnoToZero", p.initinnotozero);
        b("VesCV", p.vescv);
        b("Penalty", p.penalty);
        b("KPIPr", p.kpipr);
        b("ReCalcOn", p.recalcon);
        b("ServerN", p.GetServerCount());
        b("IsAliveTag", p.GetIsAliveTag());
        b("ItIsAliveTag", p.GetItIsAliveTag());
        b("IsAlive", p.isalive);
        b("HeIsAlive", p.heisalive);
        b("AliveTime", p.alivetime);
        b("WDServerID", p.GetWDServerID());
        b("CurrentAliveTime", p.AliveDifference());
        b("ControlLimOut", p.ControlLimOut);
        b("ControlMode", p.controlmode);
        b("TimerWaitingActiveVS", p.TimerWaitingActiveVS);
        b.run(p.DBOrder);
    }

    if (!p.Vars.empty()) {
        const TTableDef& table = SchemaTable("PV");
        // Laboratory times repeat from variable to variable and cycle to cycle: convert each text once.
        std::string labIn[2], labOut[2];
        auto labText = [&](int slot, const std::string& text) -> const std::string& {
            if (labOut[slot].empty() || labIn[slot] != text) {
                labIn[slot] = text;
                labOut[slot] = DateTextToDBText(text);
            }
            return labOut[slot];
        };
        for (auto& vp : p.Vars) {
            const TVar& v = *vp;
            if (v.DBOrder < 0)
                continue;
            RowBinder b(rows, TQuery::InsertPV, table, held);
            b("Times", stamp);
            b("ID", v.DBOrder);
            b("UnitStr", v.unitstr);
            b("Orders", v.Order);
            b("io", v.io);
            b("Role", v.role);
            b("EventType", v.eventtype);
            b("Hidden", v.hidden);
            b("ProcValue", v.procvalue);
            b("CalcValue", v.calcvalue);
            b("CorrValue", v.corrvalue);
            b("InitValue", v.initvalue);
            b("OldProcValue", v.oldvalue);
            b("OldCalcValue", v.OldCalcValue);
            b("OldCorrValue", v.oldcorrvalue);
            b("SSvalue", v.ssvalue);
            b("ValueStatus", v.valuestatus);
            b("SV", v.sv);
            b("EV", v.ev);
            b("Limited", v.limited);
            b("LimitMin", v.limitmin);
            b("LimitMax", v.limitmax);
            b("ValidHL", v.validhl);
            b("ValidLL", v.validll);
            b("TrendMin", v.trendmin);
            b("TrendMax", v.trendmax);
            b("ControlL", v.controll);
            b("ControlH", v.controlh);
            b("ControlMin", v.controlmin);
            b("ControlMax", v.controlmax);
            b("SoftDeltaMin", v.softdeltamin);
            b("SoftDeltaMax", v.softdeltamax);
            b("Move", v.move);
            b("MaxMoveUp", v.maxmoveup);
            b("MaxMoveDown", v.maxmovedown);
            b("MinMove", v.minmove);
            b("MoveControl", v.movecontrol);
            b("TimeLimit", v.timelimit);
            b("TimeLimitLeft", v.timelimitleft);
            b("OptimizationDirect", v.optimizationdirect);
            b("Penalty", v.penalty);
            b("ProcAverage", v.procaverage);
            b("CalcAverage", v.calcaverage);
            b("CorrAverage", v.corraverage);
            b("OldProcAverage", v.oldprocaverage);
            b("OldCalcAverage", v.oldcalcaverage);
            b("OldCorrAverage", v.oldcorraverage);
            b("AverageTime", v.averagetime);
            b("AlarmH", v.alarmh);
            b("AlarmL", v.alarml);
            b("ActMode", v.ActMode);
            b("ReqMode", v.ReqMode);
            b("Priority", v.priority);
            b("PriorityCV", v.prioritycv);
            b("XFactor", v.xfactor);
            b("tr", v.tr);
            b("DeviationHi", v.deviationhi);
            b("DeviationLow", v.deviationlow);
            b("ValidateTime", v.validatetime);
            b("LabMode", v.labmode);
            b("LabPeriod", v.labperiod);
            b("LabLeft", v.lableft);
            b("LabValue", v.labvalue);
            b("LabLastValue", v.lablastvalue);
            b("LabCalibrationOldVal", v.labcalibrationoldval);
            b("LabTime", labText(0, v.labtime));
            b("LabUpdateTime", labText(1, v.labupdatetime));
            b("LabHiLimit", v.labhilimit);
            b("LabLoLimit", v.lablolimit);
            b("LabUpdateRequest", v.labupdaterequest);
            b("LabUpdateStatus", v.labupdatestatus);
            b("LabValidationStatus", v.labvalidationstatus);
            b("CalibrationStatus", v.calibrationstatus);
            b("PredictionValue", v.predictionvalue);
            b("PredictionError", v.predictionerror);
            b("PredictionRaw", v.predictionraw);
            b("SSdetected", v.ssdetected);
            b("CalibrationHiLimitAction", v.calibrationhilimitaction);
            b("CalibrationLoLimitAction", v.calibrationlolimitaction);
            b("CalibrationHiLimit", v.calibrationhilimit);
            b("CalibrationLoLimit", v.calibrationlolimit);
            b("Innovation", v.innovation);
            b("PredictionControl", v.predictioncontrol);
            b("CalibrationMaxLimit", v.calibrationmaxlimit);
            // The filter gain, without the side effect of GetKalman on a short averaging time.
            b("KalmanSpeed", 1.0 / (v.averagetime < 1 ? 1.0 : v.averagetime));
            b("MaxInnovationSize", v.maxinnovationsize);
            b("AverageControl", v.averagecontrol);
            b("HLcontrol", v.hlcontrol);
            b("LLcontrol", v.llcontrol);
            b("LimitStatus", v.limitstatus);
            b("WDStatus", v.wdstatus);
            b("HealthStatus", v.healthstatus);
            b("MVOutput", v.mvoutput);
            b("OutputError", v.outputerror);
            b("OutputErrorAction", v.outputerroraction);
            b("VarStatus", v.Status);
            b("TimeFilter", v.timefilter);
            b("CalibrationControl", v.calibrationcontrol);
            b("ServiceMode", v.servicemode);
            b("FlagLimitDev", v.flaglimitdev);
            b("WDAction", v.GetWDAction());
            b("TimerAcceleration", v.timeracceleration);
            b("TimerFreze", v.timerfreze);
            b.run(v.DBOrder);
        }
    }

    for (auto& sp : p.VarSets) {
        const TVarSet& s = *sp;
        if (s.DBOrder < 0)
            continue;
        RowBinder b(rows, TQuery::InsertVS, SchemaTable("VS"), held);
        b("Times", stamp);
        b("ID", s.DBOrder);
        b("Orders", s.Order);
        b("ActMode", s.ActMode);
        b("ReqMode", s.ReqMode);
        b("Status", s.Status);
        b("KPIVS", s.kpivs);
        b("Essential", s.vsessential);
        b("VarN", s.varn);
        b("CVN", s.cvn);
        b("DVN", s.dvn);
        b("MVN", s.mvn);
        b("POVN", s.povn);
        b("UVN", s.uvn);
        b("TimerWaitingVS", s.TimerWaitingVS);
        b.run(s.DBOrder);
    }

    for (auto& fp : p.EFs) {
        const TEF& f = *fp;
        if (f.DBOrder < 0)
            continue;
        const TMivoComponent* out = p.ComponentByOrder(f.outputorder);
        RowBinder b(rows, TQuery::InsertEF, SchemaTable("EF"), held);
        b("Times", stamp);
        b("ID", f.DBOrder);
        b("Orders", f.Order);
        b("ActMode", f.ActMode);
        b("ReqMode", f.ReqMode);
        b("Status", f.Status);
        b("PVNum", f.pvnum);
        b("c", f.c);
        b("OutputOrder", f.outputorder);
        b("OutputDBid", out ? out->DBOrder : -1);
        b("OutputValue", f.output);
        b("Typ", f.EFtyp);
        b.run(f.DBOrder);
    }

    for (auto& rp : p.RuleSets) {
        const TRuleSet& r = *rp;
        if (r.DBOrder >= 0) {
            RowBinder b(rows, TQuery::InsertRS, SchemaTable("RS"), held);
            b("Times", stamp);
            b("ID", r.DBOrder);
            b("Orders", r.Order);
            b("ActMode", r.ActMode);
            b.run(r.DBOrder);
        }
        for (auto& up : r.Rules) {
            // Rule ids given by the registry start at 1.
            if (up->ID < 1)
                continue;
            RowBinder b(rows, TQuery::InsertRule, SchemaTable("Rule"), held);
            b("Times", stamp);
            b("ID", up->ID);
            b("ActMode", up->Active);
            b("ResultA", up->ResultA);
            b("ResultC", up->ResultC);
            b.run(up->ID);
        }
    }

    for (auto& cp : p.Scripts) {
        const TScript& c = *cp;
        if (c.DBOrder < 0)
            continue;
        RowBinder b(rows, TQuery::InsertScript, SchemaTable("Script"), held);
        b("Times", stamp);
        b("ID", c.DBOrder);
        b("Orders", c.Order);
        b("ActMode", c.ActMode);
        b.run(c.DBOrder);
    }
}

TQuery historyInsert(const std::string& table)
{
    static const std::pair<const char*, TQuery> inserts[] = {
        {"App", TQuery::InsertApp}, {"Proc", TQuery::InsertProc}, {"PV", TQuery::InsertPV},
        {"VS", TQuery::InsertVS},   {"EF", TQuery::InsertEF},     {"RS", TQuery::InsertRS},
        {"Rule", TQuery::InsertRule}, {"Script", TQuery::InsertScript}};
    for (const auto& [name, q] : inserts)
        if (table == name)
            return q;
    return TQuery::Count;
}

// A held row to write.
struct TRowRef {
    THistoryRows* Rows;
    std::size_t At;
    const THistoryRows::Row& row() const { return Rows->Rows[At]; }
};

// The rows of the slots (of the components, or all) in the order they are
// written: by table, then by id, each id's in the order they were made, so
// that each id's index pages are met once.
std::vector<TRowRef> writingOrder(THeldHistory& held, THeldHistory::Mask slots,
                                  const std::vector<THistoryKey>* only)
{
    std::vector<std::pair<TQuery, std::int32_t>> keys;
    if (only)
        for (const THistoryKey& k : *only)
            keys.emplace_back(historyInsert(k.Table), k.ID);
    std::vector<TRowRef> order;
    for (std::size_t k = 0; k < THeldHistory::SlotCount; ++k) {
        if (!(slots & (THeldHistory::Mask{1} << k)))
            continue;
        THistoryRows& rows = held.Slots[k];
        for (std::size_t i = 0; i < rows.Rows.size(); ++i) {
            const THistoryRows::Row& r = rows.Rows[i];
            if (!r.Written &&
                (!only || std::find(keys.begin(), keys.end(), std::pair{r.Insert, r.ID}) != keys.end()))
                order.push_back({&rows, i});
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const TRowRef& a, const TRowRef& b) {
        const THistoryRows::Row& x = a.row();
        const THistoryRows::Row& y = b.row();
        if (x.Insert != y.Insert)
            return x.Insert < y.Insert;
        return x.ID != y.ID ? x.ID < y.ID : x.Held < y.Held;
    });
    return order;
}

} // namespace

bool TMivoDatabase::WriteProcHistory(TProc& p)
{
    ResetStatements done{*module_};
    try {
        THistoryRows rows;
        makeBatch(rows, p, 0);
        writeTransaction([&] {
            for (std::size_t i = 0; i < rows.Rows.size(); ++i)
                rows.write(*module_, i);
        });
    } catch (const std::exception& e) {
        writeFailed(e.what(), needsReopen(e));
        return false;
    }
    writeSucceeded();
    return true;
}

// ---- Held history ----

bool TMivoDatabase::HoldProcHistory(TProc& p)
{
    held_->Batch.clear();
    try {
        makeBatch(held_->Batch, p, runtime().now());
    } catch (const std::exception& e) {
        held_->Batch.clear();
        writeFailed(e.what(), false);
        return false;
    }
    held_->TakeBatch();
    return true;
}

std::size_t TMivoDatabase::HeldRows() const
{
    std::size_t n = 0;
    for (const THistoryRows& slot : held_->Slots)
        n += static_cast<std::size_t>(std::count_if(slot.Rows.begin(), slot.Rows.end(),
                                                    [](const THistoryRows::Row& r) { return !r.Written; }));
    return n;
}

void TMivoDatabase::WriteDueHistory()
{
    const TDateTime now = runtime().now();
    bool back = false;
    const THeldHistory::Mask due = held_->Due(now, HoldSeconds, back);
    // After a failed write only the clock going back brings the next try forward.
    if (!due || (now < nextTry_ && !back))
        return;
    writeHeld(due, nullptr);
}

bool TMivoDatabase::WriteHeldHistory() { return writeHeld(THeldHistory::AllSlots, nullptr); }

bool TMivoDatabase::WriteHeldHistory(const std::vector<THistoryKey>& components)
{
    return writeHeld(THeldHistory::AllSlots, &components);
}

bool TMivoDatabase::writeHeld(std::uint32_t slots, const std::vector<THistoryKey>* components)
{
    const std::vector<TRowRef> order = writingOrder(*held_, slots, components);
    // Slots whose rows all went to their readers empty whole.
    auto clearSlots = [&] {
        for (std::size_t k = 0; k < THeldHistory::SlotCount; ++k)
            if (slots & (THeldHistory::Mask{1} << k))
                held_->Slots[k].clear();
    };
    if (order.empty()) {
        if (!components)
            clearSlots();
        return true;
    }
    ResetStatements done{*module_};
    try {
        writeTransaction([&] {
            for (const TRowRef& r : order)
                r.Rows->write(*module_, r.At);
        });
    } catch (const std::exception& e) {
        writeFailed(e.what(), needsReopen(e));
        nextTry_ = runtime().now() + HoldSeconds / 86400.0;
        dropExpired();
        return false;
    }
    // Rows written for a reader are only marked: their slot empties whole.
    if (components)
        for (const TRowRef& r : order)
            r.Rows->Rows[r.At].Written = true;
    else
        clearSlots();
    nextTry_ = 0;
    dropLogged_ = false;
    writeSucceeded();
    if (lost_.Rows > 0 && runtime().addLog)
        runtime().addLog("Запись в базу данных возобновлена; история не записана и отброшена, всего " + lost_.text());
    lost_ = {};
    return true;
}

void TMivoDatabase::TLostRows::add(std::size_t rows, TDateTime held)
{
    From = Rows == 0 ? held : std::min(From, held);
    To = Rows == 0 ? held : std::max(To, held);
    Rows += rows;
}

std::string TMivoDatabase::TLostRows::text() const
{
    return std::to_string(Rows) + " строк истории циклов с " + LabDateTimeText(From) + " по " + LabDateTimeText(To);
}

void TMivoDatabase::dropExpired()
{
    const TDateTime limit = runtime().now() - KeepSeconds / 86400.0;
    std::size_t dropped = 0;
    for (THistoryRows& slot : held_->Slots) {
        if (slot.empty() || slot.Rows.front().Held >= limit)
            continue;
        slot.keep([&](const THistoryRows::Row& r) {
            if (r.Held >= limit)
                return true;
            ++dropped;
            lost_.add(1, r.Held);
            return false;
        });
    }
    // The first drop is said at once; the total when the writes go on again or the program closes.
    if (dropped == 0 || dropLogged_)
        return;
    dropLogged_ = true;
    if (runtime().addLog)
        runtime().addLog("Ошибка записи в базу данных: история старше " + FloatToText(KeepSeconds) + " с (" +
                         std::to_string(dropped) + " строк) не записана и отброшена");
}

// ---- History queries ----

std::string TMivoDatabase::HistoryTable(TComponentType kind)
{
    switch (kind) {
    case ctProc: return "Proc";
    case ctVarSet: return "VS";
    case ctEF: return "EF";
    case ctRuleSet: return "RS";
    case ctVar: return "PV";
    case ctApp: return "App";
    case ctScript: return "Script";
    default: return {};
    }
}

std::string TMivoDatabase::CheckedColumn(TComponentType kind, const std::string& name)
{
    const std::string table = HistoryTable(kind);
    if (table.empty())
        throw EMivoError("Нет таблицы истории для компонента типа " + ComponentTypeText(kind));
    return CheckedColumn(table, name);
}

std::string TMivoDatabase::CheckedColumn(const std::string& table, const std::string& name)
{
    static const char* const tables[] = {"App", "Proc", "PV", "VS", "EF", "RS", "Rule", "Script"};
    if (std::find(std::begin(tables), std::end(tables), table) == std::end(tables))
        throw EMivoError("Нет таблицы истории " + table);
    open();
    const std::string key = asciiLower(name);
    for (const std::string& col : module_->Columns(table))
        if (asciiLower(col) == key)
            return col;
    throw EMivoError("Столбец \"" + name + "\" не найден в таблице истории " + table);
}

std::unique_ptr<TTimeValueList> TMivoDatabase::QueryHistory(std::int32_t id, const std::string& attribute,
                                                             std::uint8_t kind, TDateTime from, TDateTime to)
{
    WriteHeldHistory();
    ResetStatements done{*module_};
    try {
        const std::string col = CheckedColumn(ctVar, attribute);
        std::string text = "SELECT Times, " + sql::quoteIdent(col) +
                           " FROM PV WHERE ID=:id AND Times>=:timesStart AND Times<=:timesEnd ORDER BY Times";
        text += kind == 1 ? " ASC LIMIT 1;" : kind == 2 ? " DESC LIMIT 1;" : ";";
        sql::Statement& st = module_->Prepared(text);
        st.bind("id", id);
        st.bind("timesStart", DateTimeToDBText(from));
        st.bind("timesEnd", DateTimeToDBText(to));
        auto out = std::make_unique<TTimeValueList>();
        while (st.step())
            out->push_back(std::make_unique<TTimeValueRecord>(columnText(st, 1), columnTime(st, 0)));
        st.reset();
        return out;
    } catch (const std::exception& e) {
        if (needsReopen(e))
            closeAfterError();
        throw;
    }
}

std::unique_ptr<TTimeValueArrayList> TMivoDatabase::GetLabHistory(std::int32_t id, TDateTime from, TDateTime to)
{
    ResetStatements done{*module_};
    try {
        Connection();
        sql::Statement& st = module_->Query(TQuery::LabHistory);
        st.bind("id", id);
        st.bind("StartTime", DateTimeToDBText(from));
        st.bind("EndTime", DateTimeToDBText(to));
        auto out = std::make_unique<TTimeValueArrayList>();
        while (st.step()) {
            std::vector<std::string> values;
            for (int col : {0, 1})
                values.push_back(st.isNull(col) ? std::string("NONE") : columnText(st, col));
            out->push_back(std::make_unique<TTimeValueArrayRecord>(std::move(values), columnTime(st, 2)));
        }
        st.reset();
        return out;
    } catch (const std::exception& e) {
        if (needsReopen(e))
            closeAfterError();
        throw;
    }
}

double TMivoDatabase::GetEFBias(std::int32_t efId, std::int32_t outputId, TDateTime time)
{
    ResetStatements done{*module_};
    int rows = 0;
    double c = 0;
    try {
        Connection();
        sql::Statement& st = module_->Query(TQuery::EFBias);
        st.bind("times", DateTimeToDBText(time));
        st.bind("id", efId);
        st.bind("outputdbid", outputId);
        while (st.step() && rows < 2) {
            c = st.real(0);
            ++rows;
        }
        st.reset();
    } catch (const std::exception& e) {
        if (needsReopen(e))
            closeAfterError();
        throw;
    }
    if (rows != 1)
        throw EMivoError("Калибровка не проведена. Не найдено значение bias на дату " + LabDateTimeText(time));
    return c;
}

TTrendSeries TMivoDatabase::QueryTrend(TComponentType kind, std::int32_t id, const std::string& attribute,
                                       TDateTime from, TDateTime to)
{
    TTrendColumns cols = QueryTrendColumns(kind, id, {attribute}, from, to);
    TTrendSeries out;
    out.Times = std::move(cols.Times);
    out.Values = std::move(cols.Values.front());
    return out;
}

TTrendColumns TMivoDatabase::QueryTrendColumns(TComponentType kind, std::int32_t id,
                                               const std::vector<std::string>& attributes, TDateTime from,
                                               TDateTime to)
{
    WriteHeldHistory();
    ResetStatements done{*module_};
    try {
        if (attributes.empty())
            throw EMivoError("Не заданы атрибуты тренда");
        TTrendColumns out;
        std::string text = "SELECT Times";
        for (const std::string& a : attributes) {
            out.Columns.push_back(CheckedColumn(kind, a));
            text += ", " + sql::quoteIdent(out.Columns.back());
        }
        text += " FROM " + sql::quoteIdent(HistoryTable(kind)) +
                " WHERE ID=:id AND Times>=:timesStart AND Times<=:timesEnd ORDER BY Times;";
        sql::Statement& st = module_->Prepared(text);
        st.bind("id", id);
        st.bind("timesStart", DateTimeToDBText(from));
        st.bind("timesEnd", DateTimeToDBText(to));
        out.Values.resize(attributes.size());
        const int n = static_cast<int>(attributes.size());
        while (st.step()) {
            out.Times.push_back(columnTime(st, 0));
            for (int k = 0; k < n; ++k)
                out.Values[static_cast<std::size_t>(k)].push_back(st.number(k + 1));
        }
        st.reset();
        return out;
    } catch (const std::exception& e) {
        if (needsReopen(e))
            closeAfterError();
        throw;
    }
}

} // namespace mivo
