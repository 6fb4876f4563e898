#pragma once
// Built-in descriptions of the attributes of every component kind, and the
// lists that pick rows out of them for the link editor, the variable page and
// the export masks. Row numbers in all lists start at 1.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mivo {

// Value types of an attribute.
enum : std::uint8_t { avtText = 0, avtInteger = 1, avtFloat = 2, avtEnum = 3, avtBool = 4, avtArray = 5 };
// Access classes: internal attributes are never shown nor linked.
enum : std::uint8_t { aacInternal = 0, aacReadOnly = 1, aacReadWrite = 2 };

struct TAttrRecord {
    std::string_view Name;
    std::string_view Caption;
    std::string_view DefaultValue;
    std::uint8_t ValueType = avtText;
    std::uint8_t Access = aacInternal;

    // May be sent to a server.
    constexpr bool IsReadable() const { return Access == aacReadOnly || Access == aacReadWrite; }
    // May receive a value from a server.
    constexpr bool IsWritable() const { return Access == aacReadWrite; }
};
using TPAttrRecord = const TAttrRecord*;

// Roles codes: 0 MV, 1 CV, 2 DV, 3 MV and CV, 4 CV and DV, 5 MV and DV, 6 all roles.
struct TAttrRecordVar : TAttrRecord {
    std::uint8_t Roles = 6;

    constexpr bool ForAllRoles() const { return Roles == 6; }
    constexpr bool ForCV() const { return Roles == 1 || Roles == 3 || Roles == 4 || Roles == 6; }
    constexpr bool ForMV() const { return Roles == 0 || Roles == 3 || Roles == 5 || Roles == 6; }
    constexpr bool ForDV() const { return Roles == 2 || Roles == 4 || Roles == 5 || Roles == 6; }
};

// Name, caption, default, kind letter, access letter, roles digit.
using TAttrTexts = std::array<std::string_view, 6>;

extern const std::array<TAttrRecord, 5> AppAttrs;
extern const std::array<int, 23> ProcLinkAttrs;
extern const std::array<TAttrRecord, 38> ProcAttrs;
extern const std::array<int, 14> VSLinkAttrs;
extern const std::array<TAttrRecord, 16> VSAttrs;
extern const std::array<int, 9> EFLinkAttrs;
extern const std::array<TAttrRecord, 11> EFAttrs;
extern const std::array<int, 4> RSLinkAttrs;
extern const std::array<TAttrRecord, 5> RSAttrs;
extern const std::array<int, 2> ScriptLinkAttrs;
extern const std::array<TAttrRecord, 3> ScriptAttrs;
extern const std::array<int, 85> VarLinkAttrs;
extern const std::array<std::string_view, 11> VarReadNames;
extern const std::array<std::string_view, 6> VarWriteNames;
// Rows of VarAttrTexts shown in the five attribute grids of the variable page.
extern const std::array<int, 13> PVReviewAttrs;
extern const std::array<int, 12> PVCheckAttrs;
extern const std::array<int, 11> PVTunAttrs;
extern const std::array<int, 9> PVCalibrationAttrs;
extern const std::array<int, 10> PVLabAttrs;
// Bit k set: roles code k is shown. Entries for CV, MV, DV, and POV or UV.
extern const std::array<std::uint8_t, 4> PVRoleSets;
extern const std::array<TAttrRecordVar, 108> VarAttrs;
extern const std::array<TAttrTexts, 108> VarAttrTexts;
extern const std::array<std::string_view, 28> MaskProcNames;
extern const std::array<std::string_view, 12> MaskVSNames;
extern const std::array<std::string_view, 9> MaskEFNames;
extern const std::array<std::string_view, 1> MaskRSNames;
extern const std::array<std::string_view, 3> MaskRuleNames;
extern const std::array<std::string_view, 101> MaskPVNames;

// Records by name, compared after lower-casing Latin letters; nullptr when absent.
TPAttrRecord FindAppAttr(std::string_view name);
TPAttrRecord FindProcAttr(std::string_view name);
TPAttrRecord FindVSAttr(std::string_view name);
TPAttrRecord FindEFAttr(std::string_view name);
TPAttrRecord FindRSAttr(std::string_view name);
TPAttrRecord FindScriptAttr(std::string_view name);
const TAttrRecordVar* FindVarAttr(std::string_view name);

// Records offered by the link editor for a component type (0 processor,
// 1 variable set, 2 formula, 3 rule set, 4 variable, 5 application, 6 script),
// in list order; an application takes the processor's. Empty for other types.
std::vector<TPAttrRecord> LinkAttrRecords(std::uint8_t componentType);

// Whether a variable of the role (0 POV, 1 CV, 2 MV, 3 DV, 4 UV) is shown
// rows of the roles code.
bool PVRoleShows(std::uint8_t role, int rolesCode);
// Rows of a variable-page list shown for a variable of the role: rows whose
// access letter is "r" or "a" and whose roles digit the role shows.
std::vector<int> PVGridRows(std::span<const int> list, std::uint8_t role);

} // namespace mivo
