#include "storage/uJSON.h"

#include "core/uFileReplace.h"
#include "core/uUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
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

using Json = TJSONDoc::Json;

// Bytes of this subtype hold a number member as the file writes it.
constexpr std::uint8_t NumberTextKind = 0x4e;

// The text of a number member; false for any other member.
bool numberText(const Json& j, std::string& text)
{
    if (!j.is_binary() || !j.get_binary().has_subtype() || j.get_binary().subtype() != NumberTextKind)
        return false;
    text.assign(j.get_binary().begin(), j.get_binary().end());
    return true;
}

// The JSON text of a member as the file writes it, numbers included.
std::string jsonText(const Json& j)
{
    std::string text;
    if (numberText(j, text))
        return text;
    if (j.is_array()) {
        text = "[";
        for (const Json& e : j)
            text += (text.size() > 1 ? "," : "") + jsonText(e);
        return text + "]";
    }
    if (j.is_object()) {
        text = "{";
        for (const auto& [key, value] : j.items())
            text += (text.size() > 1 ? "," : "") + Json(key).dump() + ":" + jsonText(value);
        return text + "}";
    }
    return j.dump();
}

// A number beyond the double, which the parser refuses before it gives its
// text: its place among the numbers of the text, where it ends, its text.
struct NumberBeyond {
    std::size_t ordinal;
    std::size_t end;
    std::string text;
};

// The numbers beyond the double taken as their texts, by their place among
// the numbers of the text; at most this many.
using BeyondTexts = std::map<std::size_t, std::string>;
constexpr std::size_t MaxNumbersBeyond = 64;

// Builds the tree from the parser's events. A number member keeps the text
// the file gives it, since its double is not that text ("1e-400" parses to
// 0, "20.0" to 20): it is held as bytes of the kind NumberTextKind, which
// no JSON text parses to. A number beyond the double is met as NumberBeyond;
// the text parsed again with a 0 in its place gives that number the text of
// beyond. A name repeated in one object, and nesting deeper than the document
// takes, refuse the text.
class TreeBuilder : public nlohmann::json_sax<Json> {
public:
    TreeBuilder(const std::string& text, Json& root, const BeyondTexts& beyond, const std::atomic<bool>* stop)
        : text_(text), root_(root), beyond_(beyond), stop_(stop)
    {
    }

    bool null() override { return put(nullptr); }
    bool boolean(bool b) override { return put(b); }
    bool number_integer(number_integer_t n) override { return number(std::to_string(n)); }
    bool number_unsigned(number_unsigned_t n) override { return number(std::to_string(n)); }
    bool number_float(number_float_t, const string_t& s) override
    {
        // The lexer puts the locale's decimal point in place of the file's.
        std::string t = s;
        for (char& c : t)
            if ((c < '0' || c > '9') && c != '-' && c != '+' && c != 'e' && c != 'E')
                c = '.';
        return number(t);
    }
    bool string(string_t& s) override { return put(std::move(s)); }
    bool binary(binary_t& b) override { return put(Json::binary(std::move(b))); }
    bool start_object(std::size_t) override
    {
        open(Json::object());
        names_.emplace_back();
        return true;
    }
    bool key(string_t& k) override
    {
        if (!names_.back().insert(k).second)
            throw EJSONError("Duplicate object member: \"" + ShownUtf8(k) + "\""); // a NUL would cut the message
        member_ = &(*open_.back())[k];
        return true;
    }
    bool end_object() override
    {
        names_.pop_back();
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        open(Json::array());
        return true;
    }
    bool end_array() override
    {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception& e) override
    {
        // A number beyond the double.
        if (e.id == 406)
            throw NumberBeyond{numbers_, position, token};
        if (dynamic_cast<const nlohmann::json::parse_error*>(&e))
            throw EJSONError(parseErrorText(text_, position));
        throw EJSONError(std::string("Ошибка разбора JSON: ") + e.what());
    }

private:
    const std::string& text_;
    Json& root_;
    const BeyondTexts& beyond_;
    const std::atomic<bool>* stop_;
    // The numbers met so far.
    std::size_t numbers_ = 0;
    // The open objects and arrays, innermost last; each stays where it is
    // while it is open, as nothing is added to its own container meanwhile.
    std::vector<Json*> open_;
    // The names of each open object.
    std::vector<std::set<std::string, std::less<>>> names_;
    // The member a name just read gives the next value to.
    Json* member_ = nullptr;

    // Places a value where the parser stands: the root, the next element
    // of the open array or the member just named.
    Json& place(Json&& value)
    {
        if (open_.empty())
            return root_ = std::move(value);
        Json& top = *open_.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return top.back();
        }
        return *member_ = std::move(value);
    }
    bool put(Json&& value)
    {
        place(std::move(value));
        return true;
    }
    bool number(const std::string& text)
    {
        const auto beyond = beyond_.find(numbers_++);
        const std::string& t = beyond == beyond_.end() ? text : beyond->second;
        return put(Json::binary(Json::binary_t::container_type(t.begin(), t.end()), NumberTextKind));
    }
    void open(Json&& container)
    {
        if (stop_ && stop_->load(std::memory_order_relaxed))
            throw EJSONStopped("Чтение документа JSON прервано");
        if (open_.size() >= TJSONDoc::MaxParseDepth)
            throw EJSONError("Документ JSON вложен слишком глубоко");
        open_.push_back(&place(std::move(container)));
    }
};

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
        throw EJSONError("Duplicate object member: \"" + ShownUtf8(name) + "\"");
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
        throw EJSONError("Duplicate object member: \"" + ShownUtf8(name) + "\"");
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

bool TJSONDoc::LoadFromFile(const std::string& fileName, const std::atomic<bool>* stop)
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
        if (stop && stop->load(std::memory_order_relaxed)) {
            ::close(fd);
            throw EJSONStopped("Чтение файла " + fileName + " прервано");
        }
        if (text.size() + static_cast<std::size_t>(r) > MaxTextSize) {
            ::close(fd);
            throw EJSONError("Файл " + fileName + " слишком велик");
        }
        text.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return Parse(LowerCaseKeys(text), stop);
}

bool TJSONDoc::Parse(const std::string& text, const std::atomic<bool>* stop)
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
    Json parsed;
    // A number beyond the double reads as its text, as one below it does
    // ("1e400" as "1e-400"): the reader refuses it naming its key. The text
    // is parsed again with a 0 of the same length in its place.
    BeyondTexts beyond;
    std::string patched;
    const std::string* input = &text;
    try {
        for (;;) {
            TreeBuilder builder(*input, parsed, beyond, stop);
            try {
                if (!Json::sax_parse(*input, &builder))
                    throw EJSONError("Ошибка разбора JSON");
                break;
            } catch (const NumberBeyond& b) {
                const std::size_t n = b.text.size();
                if (beyond.size() >= MaxNumbersBeyond || n == 0 || b.end < n || input->compare(b.end - n, n, b.text) != 0)
                    throw EJSONError("Ошибка разбора JSON: число " + b.text + " вне пределов double");
                if (input == &text) {
                    patched = text;
                    input = &patched;
                }
                patched.replace(b.end - n, n, "0" + std::string(n - 1, ' '));
                beyond[b.ordinal] = b.text;
                parsed = Json();
            }
        }
    } catch (const nlohmann::json::exception& e) {
        Level = 0;
        throw EJSONError(std::string("Ошибка разбора JSON: ") + e.what());
    } catch (...) {
        Level = 0;
        throw;
    }
    if (!parsed.is_object()) {
        Level = 0;
        throw EJSONRootError("Invalid type cast: корень документа JSON не объект");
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
        if (numberText(*it, Value))
            return true;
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
        *json = jsonText(*it);
    std::string number;
    if (numberText(*it, number))
        return TMemberKind::Number;
    if (it->is_string())
        return TMemberKind::Text;
    if (it->is_array() && std::all_of(it->begin(), it->end(), [](const Json& e) { return e.is_object(); }))
        return TMemberKind::Objects;
    return TMemberKind::Other;
}

std::string TJSONDoc::LowerCaseKeys(const std::string& text)
{
    std::string out;
    out.resize(text.size());
    bool inString = false;
    // The next text is a member name: after "{", and after "," in an object.
    bool keyMode = true;
    // The open objects ('{') and arrays ('['), innermost last.
    std::string open;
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
            case '{':
            case '[':
                open.push_back(c);
                keyMode = c == '{';
                break;
            case '}':
            case ']':
                if (!open.empty())
                    open.pop_back();
                keyMode = false;
                break;
            case ':':
                keyMode = false;
                break;
            case ',':
                keyMode = !open.empty() && open.back() == '{';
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
