#pragma once
// Script of a processor: source lines compiled into a program whose names are
// bound to the processor's components or live in the script as local variables.
#include "calc/uScriptLang.h"
#include "core/mcComponent.h"

#include <string>
#include <vector>

namespace mivo {

class TProc;

// The desktop's multi-line text control showing a script.
class IScriptMemo {
public:
    virtual ~IScriptMemo() = default;
    virtual void Clear() = 0;
    virtual void AddLine(const std::string& line) = 0;
    virtual std::vector<std::string> Lines() const = 0;
};

class TScript : public TMivoComponent {
public:
    explicit TScript(TProc* parent);
    ~TScript() override;

    TProc* GetProc() const;

    bool ScriptRunMemoOn = true;
    std::vector<std::string> Source;
    // Dump of the variables after each run, while a memo is attached.
    std::vector<std::string> Output;
    // Receives the compile message at each compile-and-bind.
    std::vector<std::string> Report;
    TScriptProgram Program;

    // Cleared by the processor's preparation so the script compiles and binds again at its next run.
    bool Compiled = false;
    bool CompileOk = false;

    const std::string& CompileMessage() const { return Program.Message; }
    const std::string& RunMessage() const { return Program.RunMessage; }

    // One run: compile and bind when needed, read the bound values, execute,
    // dump, and write back the bound values the run assigned, as writes from
    // outside (a setting keeps its value when the run gives no number). A
    // run stopped by the operation budget writes nothing back.
    void Run();
    void CompileAndBind();
    void Compile();
    // The refusal a check of the source at the current time step gives that
    // the loader names (a tf block, a name outside ASCII), naming this
    // script; empty when there is none. The script's own program stays as
    // it is.
    std::string LoadRefusal() const;
    void Execute();
    void ResetTables();
    void DumpVariables();

    void AttachMemo(IScriptMemo* memo);
    bool MemoAttached() const { return memoAttached_; }
    void ShowSource();
    void ApplyMemo();
    // One source line per text line. A failed read or save raises EMivoError;
    // a failed save leaves the old file as it was.
    void LoadSource(const std::string& fileName);
    void SaveSource(const std::string& fileName) const;

    void OnReqModeChanged(TComponentMode mode) override;

private:
    IScriptMemo* memo_ = nullptr;
    bool memoAttached_ = false;

    // A bound entry whose component still stands in the processor's list.
    bool reachable(const TScriptVariable& v) const;
    TRefusalLog refusals_;

protected:
    const TAttrKeysBase* AttrKeys() const override;
};

} // namespace mivo
