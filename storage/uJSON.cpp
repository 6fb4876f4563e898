#include "storage/uJSON.h"

#include "storage/uFileReplace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mivo {

namespace {

std::string lowerKey(const std::string& name)
{
    std::string r = name;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Where the parser stopped, as a person counts: line and character from 1.
std::string parseErrorText(const std::string& text, std::size_t byte)
{
    if (byte == 0 || byte > text.size())
        return "Ошибка разбора JSON: текст кончился раньше времени";
    const std::size_t at = byte - 1;
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t k = 0; k < at; ++k)
        if (text[k] == '\n') {
            ++line;
            lineStart = k + 1;
        }
    std::size_t column = 0;
    for (std::size_t k = lineStart; k <= at; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
            ++column;
    return "Ошибка разбора JSON в строке " + std::to_string(line) + ", столбце " + std::to_string(column);
}

bool blankText(const std::string& text)
{
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

std::string systemReason(int err) { return std::strerror(err); }

} // namespace

TJSONDoc::TJSONDoc() = default;
TJSONDoc::~TJSONDoc() = default;

void TJSONDoc::clear()
{
    root_ = Json();
    for (auto& a : pending_)
        a = Json();
    Objects.fill(nullptr);
    Arrays.fill(nullptr);
    refused_ = 0;
}

void TJSONDoc::Init()
{
    clear();
    root_ = Json::object();
    Objects[1] = &root_;
    Level = 1;
    MaxLevel = 1;
    Value.clear();
    ItemCount = 0;
}

void TJSONDoc::Done()
{
    if (MaxLevel > 0)
        clear();
    MaxLevel = 0;
    Level = 0;
}

void TJSONDoc::WriteValue(const std::string& name, const std::string& value)
{
    if (Level < 1 || Level > MaxLevels || !Objects[static_cast<std::size_t>(Level)])
        throw EJSONError("Документ JSON не открыт для записи");
    Json& obj = *Objects[static_cast<std::size_t>(Level)];
    if (!obj.emplace(name, value).second)
        throw EJSONError("Duplicate object member: \"" + name + "\"");
}

void TJSONDoc::BeginArray()
{
    if (MaxLevel == 0 || Level >= MaxLevels) {
        ++refused_;
        return;
    }
    const auto l = static_cast<std::size_t>(Level);
    pending_[l] = Json::array();
    Arrays[l] = &pending_[l];
    ++Level;
    if (MaxLevel < Level)
        MaxLevel = Level;
}

void TJSONDoc::BeginObject()
{
    if (refused_ > 0)
        return;
    if (Level < 2 || !Arrays[static_cast<std::size_t>(Level - 1)])
        throw EJSONError("Документ JSON: объект вне массива");
    Json& arr = *Arrays[static_cast<std::size_t>(Level - 1)];
    arr.push_back(Json::object());
    Objects[static_cast<std::size_t>(Level)] = &arr.back();
}

void TJSONDoc::CloseArray(const std::string& name)
{
    if (refused_ > 0) {
        --refused_;
        return;
    }
    if (Level < 2)
        return;
    --Level;
    const auto l = static_cast<std::size_t>(Level);
    Json arr = std::move(pending_[l]);
    pending_[l] = Json();
    Arrays[l] = nullptr;
    Objects[l + 1] = nullptr;
    Json& obj = *Objects[l];
    if (!obj.emplace(name, std::move(arr)).second)
        throw EJSONError("Duplicate object member: \"" + name + "\"");
}

std::string TJSONDoc::SaveToText() const
{
    try {
        return root_.dump();
    } catch (const nlohmann::json::exception& e) {
        throw EJSONError(std::string("Ошибка записи JSON: ") + e.what());
    }
}

void TJSONDoc::SaveToFile(const std::string& fileName) const
{
    std::string text = SaveToText();
    text += '\n';
    const std::string temp = fileName + ".tmp";
    const TFileReplaceResult r = ReplaceFileContents(fileName, temp, text, 0644);
    switch (r.step) {
    case TFileReplaceResult::Done:
        return;
    case TFileReplaceResult::Create:
        throw EMivoError("Не удалось создать файл " + temp + ": " + systemReason(r.err));
    case TFileReplaceResult::Write:
        throw EMivoError("Не удалось записать файл " + temp + ": " + systemReason(r.err));
    case TFileReplaceResult::Rename:
        throw EMivoError("Не удалось заменить файл " + fileName + ": " + systemReason(r.err));
    }
}

bool TJSONDoc::LoadFromFile(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EMivoError("Не удалось открыть файл " + fileName + ": " + systemReason(errno));
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= MaxTextSize)
        text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw EMivoError("Не удалось прочитать файл " + fileName + ": " + systemReason(err));
        }
        if (r == 0)
            break;
        if (text.size() + static_cast<std::size_t>(r) > MaxTextSize) {
            ::close(fd);
            throw EJSONError("Файл " + fileName + " слишком велик");
        }
        text.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return Parse(LowerCaseKeys(text));
}

bool TJSONDoc::Parse(const std::string& text)
{
    root_ = Json();
    Objects.fill(nullptr);
    Arrays.fill(nullptr);
    if (text.size() > MaxTextSize)
        throw EJSONError("Документ JSON слишком велик");
    if (blankText(text)) {
        Level = 0;
        return false;
    }
    // The parser keeps the last of two equal names: each object's names are
    // collected here so that a repeated one refuses the document.
    std::vector<std::set<std::string, std::less<>>> names;
    auto check = [&names](int depth, Json::parse_event_t event, Json& parsed) {
        if (static_cast<std::size_t>(depth) > MaxParseDepth)
            throw EJSONError("Документ JSON вложен слишком глубоко");
        switch (event) {
        case Json::parse_event_t::object_start:
            names.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!names.empty())
                names.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!names.empty()) {
                const auto& key = parsed.get_ref<const std::string&>();
                if (!names.back().insert(key).second)
                    throw EJSONError("Duplicate object member: \"" + key + "\"");
            }
            break;
        default:
            break;
        }
        return true;
    };
    Json parsed;
    try {
        parsed = Json::parse(text, check);
    } catch (const nlohmann::json::parse_error& e) {
        Level = 0;
        throw EJSONError(parseErrorText(text, e.byte));
    } catch (const nlohmann::json::out_of_range& e) {
        // A number beyond the double: the parser quotes it.
        Level = 0;
        const std::string what = e.what();
        const std::size_t open = what.find('\'');
        const std::size_t close = what.rfind('\'');
        if (e.id != 406 || open == close)
            throw EJSONError("Ошибка разбора JSON: " + what);
        throw EJSONError("Ошибка разбора JSON: число " + what.substr(open + 1, close - open - 1) +
                         " вне пределов double");
    } catch (const nlohmann::json::exception& e) {
        Level = 0;
        throw EJSONError(std::string("Ошибка разбора JSON: ") + e.what());
    }
    if (!parsed.is_object()) {
        Level = 0;
        throw EJSONError("Invalid type cast: корень документа JSON не объект");
    }
    root_ = std::move(parsed);
    Objects[1] = &root_;
    Level = 1;
    return true;
}

bool TJSONDoc::EnterArray(const std::string& name)
{
    if (Level < 1 || Level >= MaxLevels)
        return false;
    Json* obj = Objects[static_cast<std::size_t>(Level)];
    if (!obj || !obj->is_object())
        return false;
    auto it = obj->find(lowerKey(name));
    if (it == obj->end())
        return false;
    Json* arr = it->is_array() ? &*it : &emptyArray_;
    Arrays[static_cast<std::size_t>(Level)] = arr;
    ItemCount = static_cast<std::int32_t>(arr->size());
    ++Level;
    Objects[static_cast<std::size_t>(Level)] = nullptr;
    return true;
}

void TJSONDoc::SelectItem(std::int32_t i)
{
    Json* arr = Level >= 2 ? Arrays[static_cast<std::size_t>(Level - 1)] : nullptr;
    if (!arr || i < 0 || static_cast<std::size_t>(i) >= arr->size())
        throw EListIndexError("List index (" + std::to_string(i) + ") out of bounds");
    Json& item = (*arr)[static_cast<std::size_t>(i)];
    if (!item.is_object())
        throw EJSONError("Invalid type cast: элемент массива JSON не объект");
    Objects[static_cast<std::size_t>(Level)] = &item;
}

bool TJSONDoc::Leave()
{
    if (Level <= 1)
        return false;
    Objects[static_cast<std::size_t>(Level)] = nullptr;
    --Level;
    return true;
}

bool TJSONDoc::ReadValue(const std::string& name)
{
    Value.clear();
    try {
        if (Level < 1 || Level > MaxLevels)
            return false;
        const Json* obj = Objects[static_cast<std::size_t>(Level)];
        if (!obj || !obj->is_object())
            return false;
        auto it = obj->find(lowerKey(name));
        if (it == obj->end())
            return false;
        if (it->is_number()) {
            Value = it->dump();
            return true;
        }
        if (!it->is_string())
            return false;
        Value = it->get_ref<const std::string&>();
        return true;
    } catch (...) {
        Value.clear();
        return false;
    }
}

TMemberKind TJSONDoc::MemberKind(const std::string& name, std::string* json) const
{
    if (Level < 1 || Level > MaxLevels)
        return TMemberKind::Missing;
    const Json* obj = Objects[static_cast<std::size_t>(Level)];
    if (!obj || !obj->is_object())
        return TMemberKind::Missing;
    const auto it = obj->find(lowerKey(name));
    if (it == obj->end())
        return TMemberKind::Missing;
    if (json)
        *json = it->dump();
    if (it->is_string())
        return TMemberKind::Text;
    if (it->is_number())
        return TMemberKind::Number;
    if (it->is_array() && std::all_of(it->begin(), it->end(), [](const Json& e) { return e.is_object(); }))
        return TMemberKind::Objects;
    return TMemberKind::Other;
}

std::string TJSONDoc::LowerCaseKeys(const std::string& text)
{
    constexpr std::size_t Top = 10;
    std::string out;
    out.resize(text.size());
    bool inString = false;
    bool keyMode = true;
    std::size_t arrayLevel = 0;
    std::array<bool, Top + 1> isArray{};
    std::array<bool, Top + 1> objectInArray{};
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (inString && c == '\\') {
            out[i] = c;
            if (i + 1 < n) {
                ++i;
                out[i] = text[i];
            }
            continue;
        }
        if (c == '"')
            inString = !inString;
        if (inString) {
            if (keyMode && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        } else {
            switch (c) {
            case ':':
                keyMode = false;
                break;
            case '[':
                // Deeper arrays than the flags hold share the last level.
                if (isArray[arrayLevel] && arrayLevel < Top)
                    ++arrayLevel;
                isArray[arrayLevel] = true;
                break;
            case ']':
                isArray[arrayLevel] = false;
                if (arrayLevel > 0)
                    --arrayLevel;
                break;
            case '{':
                keyMode = true;
                objectInArray[arrayLevel] = isArray[arrayLevel];
                break;
            case '}':
                keyMode = false;
                if (isArray[arrayLevel])
                    objectInArray[arrayLevel] = false;
                break;
            case ',':
                keyMode = isArray[arrayLevel] ? objectInArray[arrayLevel] : true;
                break;
            default:
                break;
            }
        }
        out[i] = c;
    }
    return out;
}

} // namespace mivo
