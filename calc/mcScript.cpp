/*
 * Runs a processor's script component: source lines are compiled into a TScriptProgram, its
 * variables are bound by name to the processor's components, and each run copies the bound values
 * in, executes, and writes the assigned ones back. Compile state is cached in Compiled, so Run and
 * Execute compile only while it is false, and ResetTables clears it. An optional memo shows the
 * source and supplies edited lines, and after each run the variable values are dumped into Output.
 * Source files are read line by line and saved by way of a file named after the target plus
 * ".tmp".
 */
#include "calc/mcScript.h"

#include "core/uAttrTable.h"

#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/uFileReplace.h"
#include "core/uUtils.h"

#include <fstream>

namespace mivo {

namespace {

// The names _end, _if, _for, _tf and _null, in any ASCII case, are left out of the variable dump.
bool isHiddenName(const std::string& name)
{
    const std::string key = asciiLower(name);
    return key == "_end" || key == "_if" || key == "_for" || key == "_tf" || key == "_null";
}

} // namespace

TScript::TScript(TProc* parent) : TMivoComponent(ctScript, parent)
{
    ResetTables();
    LoadDecimalSeparator();
}

TScript::~TScript() = default;

TProc* TScript::GetProc() const { return static_cast<TProc*>(Parent); }

void TScript::ResetTables()
{
    Program.Reset();
    Compiled = false;
    CompileOk = false;
}

void TScript::Compile()
{
    Program.ScriptName = Name;
    Program.Compile(Source);
    Compiled = Program.Compiled;
    CompileOk = Program.CompileOk;
}

// Compiles into a throwaway program, so Program, Compiled and CompileOk keep their present state.
std::string TScript::LoadRefusal() const
{
    TScriptProgram check;
    check.ScriptName = Name;
    check.Compile(Source);
    return check.LoadRefusal;
}

void TScript::CompileAndBind()
{
    Report.clear();
    Compile();
    if (TProc* p = GetProc())
        for (std::size_t i = 1; i < Program.Vars.size(); ++i) {
            TScriptVariable& v = Program.Vars[i];
            p->ResolveOperand(v.Name, v.Kind, v.Index, v.Attr);
        }
    Report.push_back(Program.Message);
}

void TScript::Execute()
{
    if (!Compiled)
        Compile();
    Program.Execute();
}

bool TScript::reachable(const TScriptVariable& v) const
{
    const TProc* p = GetProc();
    // A negative index, which the dump shows as a script-local variable, and any index past the
    // current child count of its kind never read or write the processor.
    return p && v.Index >= 0 && v.Index < p->GetChildCount(v.Kind);
}

void TScript::Run()
{
    if (!Compiled)
        CompileAndBind();
    TProc* p = GetProc();
    for (std::size_t i = 1; i < Program.Vars.size(); ++i) {
        TScriptVariable& v = Program.Vars[i];
        // A variable that is not reachable keeps whatever value the program last gave it.
        if (reachable(v))
            v.Value = p->GetChildAttrFloat(v.Kind, v.Index, v.Attr);
    }
    // The dump still runs after an incomplete run, so the memo shows the values the program
    // reached before it stopped.
    const bool complete = Program.Execute();
    DumpVariables();
    if (!complete)
        return;
    // Only what the run assigned goes back, at full precision.
    for (std::size_t i = 1; i < Program.Vars.size(); ++i) {
        const TScriptVariable& v = Program.Vars[i];
        if (!v.Assigned || !reachable(v))
            continue;
        TMivoComponent* c = p->ChildAt(v.Kind, v.Index);
        if (!c)
            continue;
        // Each write goes through the component's attribute table like a write from outside; its
        // result goes to the refusal log under a label built only when the log asks for it.
        refusals_.Note([&] { return "Скрипт «" + Name + "»"; }, *c, v.Attr, c->SetAttrFloatByTable(v.Attr, v.Value));
    }
}

void TScript::DumpVariables()
{
    if (!memoAttached_)
        return;
    Output.clear();
    for (std::size_t i = 1; i < Program.Vars.size(); ++i) {
        const TScriptVariable& v = Program.Vars[i];
        if (isHiddenName(v.Name))
            continue;
        // Bound variables get a leading underscore, and local ones are shown bare.
        Output.push_back((v.Index >= 0 ? "_" : "") + v.Name + " = " + FloatToText(v.Value));
    }
}

void TScript::AttachMemo(IScriptMemo* memo)
{
    memo_ = memo;
    memoAttached_ = true;
}

void TScript::ShowSource()
{
    if (!memoAttached_ || !memo_)
        return;
    memo_->Clear();
    for (const auto& line : Source)
        memo_->AddLine(line);
}

void TScript::ApplyMemo()
{
    if (memoAttached_ && memo_)
        Source = memo_->Lines();
}

void TScript::LoadSource(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw EMivoError("Не удалось открыть файл скрипта: " + fileName);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // A trailing carriage return is dropped, so a file with CRLF line ends loads the same as
        // one with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // getline stopping at end of file is normal; only bad() marks a read error.
    if (in.bad())
        throw EMivoError("Не удалось прочитать файл скрипта: " + fileName);
    // Source is replaced only once the whole file has been read, so a failed load keeps the old
    // lines.
    Source = std::move(lines);
}

void TScript::SaveSource(const std::string& fileName) const
{
    std::string text;
    for (const auto& line : Source)
        text += line + '\n';
    // Every line, the last included, ends in a newline, and the file is written with mode 0644.
    if (!ReplaceFileContents(fileName, fileName + ".tmp", text, 0644).ok())
        throw EMivoError("Не удалось сохранить файл скрипта: " + fileName);
}

void TScript::OnReqModeChanged(TComponentMode mode) { SetActMode(mode); }

namespace {

const TAttrKeys<TScript>& scriptKeys()
{
    using namespace attrkeys;
    static const TAttrKeys<TScript> keys{
        {
            Name<TScript>(),
            Comment<TScript>(),
            Order<TScript>(),
            Bool<TScript>("scriptrunmemoon", &TScript::ScriptRunMemoOn),
        },
        FollowingModes<TScript>({"active", "actmode", "reqmode"}, false),
    };
    return keys;
}

} // namespace

const TAttrKeysBase* TScript::AttrKeys() const { return &scriptKeys(); }

} // namespace mivo
