#pragma once
// Application files: writes a loaded application to one JSON file and reads a
// file into a new application of the application list.
#include "core/uUtils.h"
#include "storage/uJSON.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mivo {

class TApp;
struct TAttrForm;
class TExpression;
class TMivoComponent;
class TMivoLink;
class TProc;
class TScript;
struct TETF;
class TTune;
class TWDLink;

// A load refused for what the file holds (a value that is not read as
// written, an element of the wrong kind): the load stops and leaves nothing.
// Its message names the file and the place itself, so no guard of an element,
// a processor or a section takes it for an error of that part alone.
class ELoadRefused : public EMivoError {
public:
    using EMivoError::EMivoError;
};

// The Order a link names that its application does not hold: its component,
// or the source of a cross link; -1 when both are there.
std::int32_t MissingLinkOrder(const TMivoLink& link);
// The Order a watchdog watches when no variable of its application has it; -1 otherwise.
std::int32_t MissingWatchdogOrder(const TWDLink& wd);

// An application file read and parsed into a document of its own, apart
// from the application list and every other state of the runtime, so that
// it may be done on a thread of its own; TMivoAppFile::LoadFromRead then
// builds the application from it.
struct TAppFileRead {
    std::unique_ptr<TJSONDoc> Doc;
    bool HasRoot = false;     // false for a file without any JSON value
    std::exception_ptr Error; // what the read or the parse raised
};
// Never raises: an error is kept in the result. A stop set meanwhile ends
// the read within moments (EJSONStopped).
TAppFileRead ReadAppFile(const std::string& fileName, const std::atomic<bool>* stop = nullptr);

class TMivoAppFile {
public:
    TMivoAppFile();
    virtual ~TMivoAppFile();
    TMivoAppFile(const TMivoAppFile&) = delete;
    TMivoAppFile& operator=(const TMivoAppFile&) = delete;

    // The document of every save and load; closed between them.
    std::unique_ptr<TJSONDoc> Doc;
    std::int32_t AppIndex = -1;
    std::int32_t ProcIndex = -1;
    std::int32_t PVIndex = -1;
    std::int32_t ItemIndex = -1;
    std::int32_t ServerIndex = -1;
    std::int32_t LinkIndex = -1;
    std::int32_t WDIndex = -1;

    // Why the last save or load failed; empty after a success.
    std::string LastError;
    // What the last load could not place or read and left out or changed,
    // one line each, naming the file, the processor and the section.
    std::vector<std::string> LoadMessages;
    // The check made before each save, and whether every processor passed it.
    std::string Report;
    bool ReportPassed = false;

    // Writes the application at that index of the application list. The name
    // takes the extension ".json". False, with LastError, when the file could
    // not be written; an existing file is then left as it was.
    bool SaveToFile(std::int32_t appIndex, const std::string& fileName);
    // The text SaveToFile writes, without writing it; empty, with LastError,
    // when the application cannot be written.
    std::string SaveToText(std::int32_t appIndex);
    // Reads a file into a new application appended to the application list;
    // its index, or -1 with nothing left behind.
    std::int32_t LoadFromFile(const std::string& fileName);
    // As LoadFromFile, from the file's text; fileName becomes the
    // application's file name.
    std::int32_t LoadFromText(const std::string& text, const std::string& fileName);
    // As LoadFromFile, from the file as ReadAppFile read it (its document is
    // taken); the same application, or the same LastError.
    std::int32_t LoadFromRead(TAppFileRead& read, const std::string& fileName);

    // The file name with its extension made ".json".
    static std::string JsonFileName(const std::string& fileName);
    // Cycle period in ticks of a period in minutes: 60 x minutes, halves to even.
    static std::int32_t PeriodSteps(double procPeriod);

protected:
    // Sections of the processor at ProcIndex.
    virtual void WriteProcSections();
    virtual void ReadProcSections();
    // Called before a load starts and after it failed, so that descendants
    // drop what they added for it.
    virtual void BeginLoad();
    virtual void RollbackLoad();

    TApp& CurApp() const;
    TProc& CurProc() const;

    // ---- Application and processors ----
    void WriteApp();
    void WriteProcs();
    void WriteProc();
    std::int32_t ReadApp();
    void ReadProcs();
    void ReadProc();
    void FixOrders();
    void ResetAfterLoad();
    bool ValidateApp();
    void AddReportLine(const std::string& line);
    // A line of the load's log about the current processor.
    void AddLoadMessage(const std::string& text);
    // "процессор № n «name»" of the current processor, for messages.
    std::string ProcPlace() const;
    // Where the reader is inside the current processor, for the load's log:
    // a section, the element's number from 1 and its component, and a
    // record inside that element. Cleared when a section is left.
    struct TReadPlace {
        std::string Section;
        std::int32_t Element = 0;
        const TMivoComponent* Item = nullptr;
        std::string Record;
    };
    TReadPlace Place;
    // "Файл …, процессор …, раздел …, элемент …" of the current place, for
    // messages about one key.
    std::string KeyPlace() const;
    // Whether the document's root is an application: "Procs" a list of
    // processor objects, or a whole number in "Version".
    bool holdsApplication();
    // The whole load is refused, naming the place and what is wrong there.
    [[noreturn]] void RefuseLoad(const std::string& what);
    // The key's value is not read as written: refused, naming the place, the
    // key, the value (a text in quotes) and the verdict ("не число", ...).
    [[noreturn]] void RefuseValue(const std::string& key, const std::string& text, const std::string& verdict);
    // Runs a reader; an error of its own (an element of the wrong kind, an
    // index outside its list) refuses the load naming the place.
    void refusing(const std::function<void()>& body);
    // Logs, once each, the expressions of the application that use a name
    // that is both a variable of their processor and a word of the evaluator.
    void NoteSharedNames();
    // Logs every link and watchdog of the application whose component is
    // not there.
    void CheckLinkEnds();
    // Logs every set member whose Order is no variable of the set's own
    // processor, and every set, input, output and cell end of a
    // configuration that is not of its own processor; none of them binds.
    void CheckOwnReferences();
    void CheckTuneReferences(TProc& p, TTune& t, std::int32_t element);
    // Prepares the processors of the loaded application; a configuration
    // left without its own set or variables is left out by its preparation.
    void PrepareLoaded();
    // Logs every script whose tf block cannot run as written (checked on the
    // time step the preparation set) or that names something outside ASCII;
    // such a script is refused at its check and does not run.
    void CheckScripts();
    // Settles the run state of the processor's configuration outputs after
    // the reset, so that a save loads back to the same state.
    void settleOutputs(TProc& p);

    // ---- Component sections ----
    void WriteVarSets();
    void WriteVarSet();
    void WriteEFs();
    void WriteEF();
    void WriteTunes();
    void WriteTune();
    void WriteRuleSets();
    void WriteRuleSet();
    void WriteScripts();
    void WriteScript();
    void WritePVs();
    void ReadPVs();
    void ReadPV();
    void ReadVarSets();
    void ReadVarSet();
    void ReadVarSetOld();
    void ReadEFs();
    void ReadEF();
    void ReadTunes();
    void ReadTune();
    void ReadRuleSets();
    void ReadRuleSet();
    void ReadScripts();
    void ReadScript();
    void ReadScriptOld();

    // ---- Servers and links ----
    void WriteServers();
    void WriteServer();
    void WriteLink();
    void WriteWatchdog();
    void WriteProcWatchdog();
    void ReadServers();
    void ReadServer();
    void ReadLink();
    void ReadWatchdog();
    void ReadProcWatchdog();

    // ---- Member helpers of the current object ----
    void writeText(const std::string& name, const std::string& value);
    void writeInt(const std::string& name, std::int64_t value);
    void writeFloat(const std::string& name, double value);
    void writeBool(const std::string& name, bool value);
    // Every read of a value goes through readValue: a text or a number
    // member into Doc->Value; a member of any other kind refuses the load.
    bool readValue(const std::string& name);
    // The member's JSON text, cut for a message; made only for one, as a
    // section's text is the whole section.
    std::string memberJson(const std::string& name) const;
    // The value just read as an integer key reads it: a JSON number of a
    // whole value (20, 20.0, 2e1) as its decimal digits, any other as written.
    std::string integerText() const;
    // Enters the named list of objects; a member that is no such list
    // refuses the load.
    bool enterArray(const std::string& name);
    // The member's text when present, cut to maxBytes (a cut is a load message).
    bool readText(const std::string& name, std::string& value, std::size_t maxBytes = 255);
    // A text of a model (a formula's or a cell's expression, a cell's
    // coefficients): one longer than a model keeps refuses the load, as cut
    // it would be another.
    bool readModelText(const std::string& name, std::string& value);
    // An expression the model runs that gives no number whatever its
    // variables hold ("9O") refuses the load, naming the key.
    void checkExpression(const std::string& name, TExpression& expression);
    // An integer key within [lo, hi]: decimal digits, a sign and blanks
    // around allowed, or a JSON number of a whole value; any other value
    // refuses the load.
    bool readInt(const std::string& name, std::int32_t& value, std::int64_t lo = INT32_MIN,
                 std::int64_t hi = INT32_MAX);
    // A component's Order: -1 for none, or a whole number from 0.
    bool readOrder(const std::string& name, std::int32_t& value);
    // A float key: a text that is no number (TryNumberText) refuses the load.
    // NaN and the infinities read back as written only in the run state
    // (runState); in a setting they are no number.
    bool readFloat(const std::string& name, double& value, bool runState = false);
    // A list of gains or times into positions 1 and on: every entry a
    // number, at least one, or the load is refused. With entries > 0,
    // exactly positions 1 to entries, 0 where the text holds fewer.
    void readGainList(const std::string& name, NumVector& dst, std::int32_t entries = 0);
    // A yes/no key: a JSON true or false, or a text the flag's form takes
    // ("true" or "false" in any letter case, 1, -1 or 0, and the form's own
    // words); any other value refuses the load.
    bool readBool(const std::string& name, bool& value);
    bool readBool(const std::string& name, bool& value, const TAttrForm& form);
    // An integer key that names one of the codes; any other refuses the load.
    bool readCode(const std::string& name, std::int32_t& value, std::span<const std::int32_t> codes);
    // A list of numbers (an empty one holds none); a piece that is no number,
    // or more numbers than positions 1 to 100, refuse the load.
    bool readList(const std::string& name, std::string& value);
    // The entries of a list text of whole numbers into positions 1 and on;
    // one that is not whole, or that the list's type cannot hold, refuses
    // the load. With entries > 0, exactly positions 1 to entries, 0
    // where the text holds fewer; otherwise as many as the text holds.
    template <typename V>
    void readWholeList(const std::string& name, const std::string& text, V& dst, std::int32_t entries = 0);
    // The numbers of a list text into positions 0 and on, held as readList holds them.
    void listNumbers(const std::string& name, const std::string& text, NumVector& numbers, std::int32_t& count);
    // The name and the comment, each when present; older sections spell
    // their keys in lower case.
    template <typename C>
    void readNameAndComment(C& c, bool lowerCaseKeys = false);
    // A script's members before its lines; the number of lines to read.
    std::int32_t readScriptHead(TScript& s);
    // The members of one transfer-function record of a configuration.
    void readRecord(TETF& r);
    // The node id members of one link.
    void readNodeId(TMivoLink& l, const char* typeKey, const char* nsKey, const char* iKey, const char* sKey);

private:
    // An array of the current processor's components of one kind.
    void writeSection(const std::string& name, std::int32_t count, void (TMivoAppFile::*writer)());
    void readSection(const std::string& name, std::uint8_t type, void (TMivoAppFile::*reader)());
    bool save(std::int32_t appIndex, const std::string& fileName, std::string* text);
    std::int32_t loadWith(const std::function<bool()>& parse, const std::string& fileName);
    // Moves a link just read to where its direction belongs, or drops it
    // with a message; inServer tells the section it was read from.
    void PlaceLink(bool inServer);

    // A link repeated after an earlier one of its processor: two read links
    // on one component attribute, or two write links on one tag.
    struct TLinkRepeat {
        std::int32_t Later;
        std::int32_t Earlier;
    };
    // Each repeated link against the nearest earlier one, the latest first.
    static std::vector<TLinkRepeat> RepeatedLinks(const TProc& p);

    // What the writers of a processor's servers look up, gathered once per
    // processor so that a save costs what its file holds: the links (cross
    // links aside) and the watchdogs of each server in list order, and the
    // list position of each component.
    struct TWriteIndex;
    std::unique_ptr<TWriteIndex> written_;
    TWriteIndex& writeIndex();
    // The list position of the component of that Order, as
    // TProc::IndexOfOrder gives it.
    std::int32_t indexOfOrder(const TProc* proc, std::int32_t order);

    std::string loadFile_;
    // What the member readValue read last holds: a text or a JSON number.
    TMemberKind valueKind_ = TMemberKind::Missing;
    // Tells which texts a variable's choice and integer rows take as
    // written; made when a load first needs it, kept for that load.
    struct TRowProbe;
    std::unique_ptr<TRowProbe> rows_;
    TRowProbe& rowProbe();
};

} // namespace mivo
