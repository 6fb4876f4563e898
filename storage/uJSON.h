#pragma once
// The JSON document of the application files: a cursor over a tree made of
// objects, arrays of objects and string members (a number member, as a
// person editing the file may write it, reads as its text in the file). Member
// names are matched without regard to ASCII case: the text is lower-cased in
// its keys before it is parsed, and every lookup lower-cases the name asked
// for.
#include "core/mcError.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mivo {

// A document that cannot be parsed or walked: a syntax error, a duplicate
// member, a value of the wrong kind, an index outside an array, a document
// nested too deeply or too large.
class EJSONError : public EMivoError {
public:
    using EMivoError::EMivoError;
};

// A document whose root is not an object.
class EJSONRootError : public EJSONError {
public:
    using EJSONError::EJSONError;
};

// A read or parse ended by its stop flag.
class EJSONStopped : public EJSONError {
public:
    using EJSONError::EJSONError;
};

// What a member of the current object holds.
enum class TMemberKind { Missing, Text, Number, Objects, Other };

class TJSONDoc {
public:
    using Json = nlohmann::ordered_json;

    // Levels 1 to 10; level 1 is the root object.
    static constexpr std::int32_t MaxLevels = 10;
    // Nesting of objects and arrays accepted by the parser.
    static constexpr std::size_t MaxParseDepth = 64;
    // Largest document text accepted, in bytes.
    static constexpr std::size_t MaxTextSize = 256u * 1024u * 1024u;

    TJSONDoc();
    ~TJSONDoc();
    TJSONDoc(const TJSONDoc&) = delete;
    TJSONDoc& operator=(const TJSONDoc&) = delete;

    // The current object and the open array of each level; index 0 unused.
    std::array<Json*, MaxLevels + 1> Objects{};
    std::array<Json*, MaxLevels + 1> Arrays{};
    std::int32_t Level = 0;
    // Deepest level reached while writing; 0 while the document is closed.
    std::int32_t MaxLevel = 0;
    // Text of the last ReadValue; empty when the member was missing.
    std::string Value;
    // Elements of the array last entered.
    std::int32_t ItemCount = 0;

    // ---- Writing ----
    void Init();
    void Done();
    // A name written twice into one object raises EJSONError.
    void WriteValue(const std::string& name, const std::string& value);
    void BeginArray();
    void BeginObject();
    void CloseArray(const std::string& name);
    // The root object as compact JSON text.
    std::string SaveToText() const;
    // Writes the text and a line end to a temporary file beside fileName,
    // flushes it and renames it into place. A failure raises EMivoError with
    // the reason and leaves an existing file as it was.
    void SaveToFile(const std::string& fileName) const;

    // ---- Reading ----
    // False for an empty text (no root, Level 0); errors raise EJSONError,
    // a root that is not an object EJSONRootError. A read or parse whose
    // stop is set ends within moments, raising EJSONStopped.
    bool LoadFromFile(const std::string& fileName, const std::atomic<bool>* stop = nullptr);
    bool Parse(const std::string& text, const std::atomic<bool>* stop = nullptr);
    bool EnterArray(const std::string& name);
    void SelectItem(std::int32_t i);
    bool Leave();
    // A text member, or a number member as the file writes it; false for a
    // missing member and for any other kind.
    bool ReadValue(const std::string& name);
    // The kind of the member (Objects: an array whose elements are all
    // objects); json, when given, receives the member's JSON text (a
    // number's as the file writes it).
    TMemberKind MemberKind(const std::string& name, std::string* json = nullptr) const;

    // The text with the ASCII letters of every member name lower-cased.
    static std::string LowerCaseKeys(const std::string& text);

private:
    Json root_;
    // Arrays being written, one per level, until CloseArray hands them over.
    std::array<Json, MaxLevels + 1> pending_;
    // An empty array entered in place of a member that is no array.
    Json emptyArray_ = Json::array();
    // BeginArray calls refused at the depth limit, undone by CloseArray.
    std::int32_t refused_ = 0;

    void clear();
};

} // namespace mivo
