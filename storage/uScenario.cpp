/*
 * Reads and writes the scenario table as a text file of one value per line: two header lines, the
 * entry count, then for each entry eleven field lines and a separator line. SaveScenario and
 * LoadScenario walk the fields in the same order, so a field added to one must be added to the
 * other at the same place. The forms without arguments work on one process-wide scenario and on
 * the file pointer that the caller stores through ScenarioFile.
 */
#include "storage/uScenario.h"

#include "core/mcError.h"
#include "core/uUtils.h"

namespace mivo {

namespace {

const char* const kSeparator = "-------";

void writeLine(std::FILE* f, const std::string& text)
{
    // The reader takes a CR before the line end as part of the line end: a
    // text ending in CR keeps it only when one more is written.
    if (text.find('\n') != std::string::npos)
        throw EMivoError("Текст сценария с переводом строки не может быть записан: \"" + CutUtf8(text, 40) + "\"");
    // Example: "ab\r" is written as "ab\r\r\n"; readLine drops one CR and gives back "ab\r".
    const bool endsInCR = !text.empty() && text.back() == '\r';
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || (endsInCR && std::fputc('\r', f) == EOF) ||
        std::fputc('\n', f) == EOF)
        throw EMivoError("Ошибка записи файла сценария");
}

std::string readLine(std::FILE* f)
{
    std::string line;
    int c = 0;
    bool any = false;
    // A last line without a line end is still returned; only a read that gets no character at all
    // raises.
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!any) {
        if (std::ferror(f))
            throw EMivoError("Ошибка чтения файла сценария");
        throw EMivoError("Файл сценария кончился раньше времени");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::int32_t readInt(std::FILE* f)
{
    const std::string line = readLine(f);
    try {
        return TextToInt(line);
    } catch (const EConvertError&) {
        // The new error quotes the line so the failing value can be found in the file.
        throw EConvertError("\"" + line + "\" — не целое число");
    }
}

void checkCount(std::int32_t count)
{
    // Both bounds are allowed: 0 writes no entries, 100 fills Actions[1] to Actions[100].
    if (count < 0 || count > TScenario::MaxActions)
        throw EMivoError("В сценарии может быть от 0 до " + IntToText(TScenario::MaxActions) + " действий, а не " +
                         IntToText(count));
}

} // namespace

TScenario& GlobalScenario()
{
    static TScenario scenario;
    return scenario;
}

std::FILE*& ScenarioFile()
{
    // Null until the caller assigns a file through the returned reference.
    static std::FILE* file = nullptr;
    return file;
}

void SaveScenario(std::FILE* f, const TScenario& s)
{
    // Checked before any line is written, so a bad count writes nothing.
    checkCount(s.Count);
    writeLine(f, s.Header1);
    writeLine(f, s.Header2);
    writeLine(f, IntToText(s.Count));
    // Only Actions is written; Actions2 is not part of the file.
    for (std::int32_t i = 1; i <= s.Count; ++i) {
        const TAction& a = s.Actions[static_cast<std::size_t>(i)];
        writeLine(f, IntToText(a.Int1));
        writeLine(f, a.Text2);
        writeLine(f, a.Text3);
        writeLine(f, a.Text4);
        writeLine(f, IntToText(a.Int5));
        writeLine(f, a.Text6);
        writeLine(f, a.Flag7 ? "True" : "False");
        writeLine(f, FloatToValueText(a.Real8));
        writeLine(f, IntToText(a.Int9));
        writeLine(f, IntToText(a.Int10));
        writeLine(f, IntToText(a.Int11));
        writeLine(f, kSeparator);
    }
    if (std::fflush(f) != 0)
        throw EMivoError("Ошибка записи файла сценария");
}

void LoadScenario(std::FILE* f, TScenario& s)
{
    s.Header1 = readLine(f);
    s.Header2 = readLine(f);
    const std::int32_t count = readInt(f);
    checkCount(count);
    // Count takes the new value before any entry is read, so an entry that fails leaves the
    // entries after it with their earlier contents.
    s.Count = count;
    for (std::int32_t i = 1; i <= count; ++i) {
        TAction& a = s.Actions[static_cast<std::size_t>(i)];
        a.Int1 = readInt(f);
        a.Text2 = readLine(f);
        a.Text3 = readLine(f);
        a.Text4 = readLine(f);
        a.Int5 = readInt(f);
        a.Text6 = readLine(f);
        // Any text other than exactly True reads as false.
        a.Flag7 = readLine(f) == "True";
        a.Real8 = TextToFloat(readLine(f));
        a.Int9 = readInt(f);
        a.Int10 = readInt(f);
        a.Int11 = readInt(f);
        // The separator line is read and not checked.
        readLine(f);
    }
}

void SaveScenario()
{
    if (!ScenarioFile())
        throw EMivoError("Файл сценария не открыт");
    SaveScenario(ScenarioFile(), GlobalScenario());
}

void LoadScenario()
{
    if (!ScenarioFile())
        throw EMivoError("Файл сценария не открыт");
    LoadScenario(ScenarioFile(), GlobalScenario());
}

} // namespace mivo
