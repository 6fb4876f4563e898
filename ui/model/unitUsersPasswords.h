#pragma once
// Desktop accounts: at most three fixed records in "data/ulp.dll". Account 1
// edits, the others view. Passwords are kept only as salted digests.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace mivo {

constexpr std::int32_t MaxUsers = 3;
constexpr std::size_t UserFieldSize = 32;
constexpr std::size_t UserRecordSize = 67;
constexpr const char* UsersFileName = "data/ulp.dll";
// The installation setting that holds the editing account's first password.
constexpr const char* EditorPasswordVariable = "MIVO_EDITOR_PASSWORD";

struct TUserLogin {
    std::uint8_t nameLength = 0;
    std::array<char, UserFieldSize> name{};
    std::uint8_t passwordLength = 0;
    std::array<char, UserFieldSize> password{};
    std::uint8_t noPassword = 1;

    std::string Name() const;
    std::string PasswordField() const;
};

// Stored form of a password: "$1$" and 28 base64 characters of a salt and
// a PBKDF2-HMAC-SHA256 digest; fits the 32-byte field.
std::string HashPassword(const std::string& password);
// True when a field holds the stored form (or the locked mark), not a clear text.
bool IsPasswordDigest(const std::string& field);
// Typed password against a stored field; a clear-text field from an older file
// is compared directly. Constant time over the compared bytes. A typed
// password holding a NUL byte never matches: the digest pads with zeros.
bool VerifyPassword(const std::string& field, const std::string& typed);
// An account name fits its field: at most 32 bytes (a Cyrillic letter takes two).
bool UserNameFits(const std::string& name);

class TMivoUserBase {
public:
    TMivoUserBase() { Clear(); }

    std::int32_t Count = 0;
    std::array<TUserLogin, MaxUsers> Users{};
    // 0 until a login succeeds; 1 is the editing account.
    std::int32_t CurrentUserIndex = 0;

    void Clear();
    // Written to a temporary file with owner-only rights and renamed into place.
    // Raises EInOutError on failure; the old file stays.
    void SaveToFile(const std::string& fileName) const;
    // Reads up to three records. Passwords still in clear are turned into
    // digests and the file is rewritten at once, unless it holds bytes past
    // its records. A record that would let in more than its password loads
    // locked: nothing logs in to it, the reason goes to the log, and it is
    // written back as it was. Locked are the editing account (record 1)
    // without a well-formed digest or older clear password, a viewing account
    // with a damaged password field, a name over 32 bytes, a name an earlier
    // record holds, and "Инженер" anywhere but in record 1. Raises EInOutError.
    void LoadFromFile(const std::string& fileName);
    // Account number 1..3 (the first record of that name), or 0 when the list
    // is full and the name new, the name does not fit, the password holds a
    // NUL byte, "Инженер" would be a viewing account, or the editing account
    // would get an empty password. A new password lifts the record's lock.
    std::int32_t SetUser(const std::string& name, const std::string& password);
    bool CheckUser(const std::string& name, const std::string& password) const;
    bool Login(const std::string& name, const std::string& password);
    // Why nothing logs in to the account of this name; empty unless the first
    // record of that name is locked by the file.
    std::string LockedReason(const std::string& name) const;
    bool CanEdit() const { return CurrentUserIndex == 1; }
    std::string CurrentUserName() const;

    // Start-up: the file when it exists, else "Инженер" with the installation's
    // password (locked while none is set) and "Оператор" without one.
    void LoadOrDefault(const std::string& fileName, const std::optional<std::string>& editorPassword);
    // The installation setting, or nothing when it is unset or empty.
    static std::optional<std::string> InstalledEditorPassword();

private:
    void setPassword(TUserLogin& user, const std::string& password) const;
    bool passes(std::int32_t index, const std::string& name, const std::string& password) const;

    // Per record: why the file's record is locked; empty when it may log in.
    std::array<std::string, MaxUsers> lockReasons_{};
};

} // namespace mivo
