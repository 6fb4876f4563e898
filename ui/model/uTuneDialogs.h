#pragma once
// What the tune cell, variable dynamics and priority dialogs edit, their
// checks and how an accepted entry is applied. The forms are thin over these.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

struct TETF;
class TTune;
class TVar;

// ---- Tune cell ----

struct TTuneCellPage {
    std::string Title;
    std::string Subtitle;
    int Width;
    int Height;
};

// Page of a cell kind: 0 none, 1 linear, 2 transfer function, 3 equal, 5 function.
TTuneCellPage TuneCellPage(std::int32_t kind);

class TTuneCellEdit {
public:
    TTuneCellEdit();
    ~TTuneCellEdit();

    // Works on a private copy of the cell.
    void Prepare(const TETF& cell, bool useInControl);
    const TETF& Copy() const { return *copy_; }
    std::int32_t Kind() const;

    std::string InputName;
    std::string OutputName;
    bool UseInControl = false;
    // Kind 1: K and a. Kind 2: the gain (or gain function), c and t.
    std::string K;
    std::string A;
    std::string C;
    std::string T;
    bool KFunction = false;
    // Row 1 of the coefficient grids with their headings "b<n>" and "a<n>".
    std::vector<std::string> NumHeadings;
    std::vector<std::string> Num;
    std::vector<std::string> DenHeadings;
    std::vector<std::string> Den;
    // Kind 5.
    std::string Expression;
    std::string CheckMemo;

    // "Проверка": compiles the text in the copy and evaluates it at the
    // present values; "OK!" only when it gives a number, else why not.
    std::string Check(const std::string& text);
    // "Подстановка имени Х".
    void InsertInputName();
    std::vector<std::string> Validate();
    // Into the copy; call only after Validate gave no message.
    void Apply();
    // The accepted copy back into the configuration's cell.
    void CopyTo(TETF& cell) const;

private:
    std::unique_ptr<TETF> copy_;
};

// Grid columns of a coefficient text: headings prefix + power, values as texts.
void CoefficientColumns(const std::string& text, char prefix, std::vector<std::string>& headings,
                        std::vector<std::string>& values);

// ---- Variable dynamics ----

class TPVDynamicEdit {
public:
    // False (nothing prepared) unless all are given and the index is not negative.
    bool Prepare(TTune* tune, TVar* var, std::int32_t index);

    std::string Caption;
    // 1 CV page, 2 MV page, 0 none.
    int Page = 0;
    int Height = 0;
    // CV: KI, KK, penalty, I-regulator. MV: T, max move up, max move down, min move, move control.
    std::string KI, KK, Penalty;
    std::string T, MaxMoveUp, MaxMoveDown, MinMove;
    bool Check = false;

    // The KK edit after a change: kept within -10..10.
    static std::string ClampKK(const std::string& text);
    // Empty when applied; otherwise the message to show. A move limit or time
    // constant that the variable would not keep as typed (negative, or a move
    // limit below a minimum move that is not zero), or a move limit below
    // 1E-6 with the move control on, which the MV's next preparation would
    // switch off, is refused and nothing is stored.
    std::string Save();

private:
    TTune* tune_ = nullptr;
    TVar* var_ = nullptr;
    std::int32_t index_ = -1;
};

// ---- Priority ----

std::string PriorityHeading(const std::string& name);
// "Ошибка ввода значения!" unless the text is a whole number of digits; one
// beyond the 32-bit range is refused naming the range.
bool ReadPriority(const std::string& text, std::int32_t& priority, std::string& message);

} // namespace mivo
