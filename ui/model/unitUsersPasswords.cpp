/*
 * Keeps login records in a fixed-layout binary file, with passwords stored as salted
 * PBKDF2-HMAC-SHA256 digests written as "$1$" plus base64. LoadFromFile reads whole records and
 * gives each damaged, duplicate or misplaced record a lock reason. It logs notes and rewrites the
 * file when it held clear passwords. SetUser adds or resets a record, SaveToFile writes Count
 * records, and CheckUser and Login match only unlocked records. The first record is the editing
 * account.
 */
#include "ui/model/unitUsersPasswords.h"

#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/uFileReplace.h"
#include "core/uUtils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mivo {

namespace {

const std::string kDigestMark = "$1$";
constexpr std::size_t kSaltBytes = 8;
constexpr std::size_t kDigestBytes = 13; // 8 + 13 bytes make 28 base64 characters
constexpr std::size_t kDigestText = 28;
constexpr int kIterations = 60000;
const char* const kEditor = "Инженер";
const char* const kOperator = "Оператор";

std::string base64(const unsigned char* data, std::size_t n)
{
    // Room for 4 characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock
    // writes. For the 21-byte salt and digest that is 29; the returned length of 28 trims the NUL.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

bool unbase64(const std::string& text, std::vector<unsigned char>& out, std::size_t expected)
{
    // EVP_DecodeBlock takes only whole groups of 4 characters.
    if (text.size() % 4 != 0)
        return false;
    out.assign(text.size() / 4 * 3 + 1, 0);
    const int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
    // EVP_DecodeBlock returns 3 bytes per group and counts padding as zero bytes, so 28 characters
    // give 21. Fewer than expected means too short, and any extra bytes are cut off by the resize.
    if (len < static_cast<int>(expected))
        return false;
    out.resize(expected);
    return true;
}

bool derive(const std::string& password, const unsigned char* salt, unsigned char* digest)
{
    // The salt is kSaltBytes long and the output kDigestBytes; returns false when OpenSSL reports
    // failure.
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, kSaltBytes, kIterations,
                             EVP_sha256(), kDigestBytes, digest) == 1;
}

void setField(std::array<char, UserFieldSize>& field, std::uint8_t& length, const std::string& text)
{
    const std::string cut = CutUtf8(text, UserFieldSize);
    // Zero-filled first, so no byte of a longer previous value stays after the new text.
    field.fill('\0');
    std::memcpy(field.data(), cut.data(), cut.size());
    length = static_cast<std::uint8_t>(cut.size());
}

std::string ioMessage(const std::string& action, const std::string& fileName)
{
    // Reads errno when called, so it must run right after the failing call or after errno is set,
    // as SaveToFile does.
    return action + " " + fileName + ": " + std::strerror(errno);
}

std::string number(std::size_t n)
{
    return IntToText(static_cast<std::int32_t>(n));
}

// "$1$" and 28 base64 characters, as HashPassword writes it.
bool wellFormedDigest(const std::string& field)
{
    // Exactly 31 characters: the 3-character mark and 28 base64 characters. 21 bytes need no '='
    // padding, so '=' is refused along with any other character.
    if (field.size() != kDigestMark.size() + kDigestText || !IsPasswordDigest(field))
        return false;
    for (std::size_t i = kDigestMark.size(); i < field.size(); ++i) {
        const char c = field[i];
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (!base64)
            return false;
    }
    return true;
}

// Why a record's password part would let in more than its password; empty
// when it holds a well-formed digest, an older clear password, or (for a
// viewing account) no password at all.
std::string passwordDamage(const TUserLogin& u, bool editor)
{
    // Checks run in order and the first failure is the reason; for example, a noPassword of 2 is
    // damage whatever the password field holds.
    if (u.noPassword > 1)
        return "ее признак \"без пароля\" равен " + number(u.noPassword) + " (файл поврежден)";
    if (u.passwordLength > UserFieldSize)
        return "длина ее пароля " + number(u.passwordLength) + " больше " + number(UserFieldSize) + " (файл поврежден)";
    const std::string field = u.PasswordField();
    if (u.noPassword == 1) {
        // The editing account may never be passwordless, since passes() lets any password through
        // when noPassword is set.
        if (editor)
            return "записана без пароля";
        return field.empty() ? std::string() : "она записана без пароля, но поле пароля не пусто (файл поврежден)";
    }
    if (field.empty())
        return "ее пароль пуст";
    // The digest pads the password with zeros: "\0" would open to "".
    for (const char c : field)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "ее пароль содержит нулевые или управляющие байты (файл поврежден)";
    // A digest cut by its length byte ("$", "$1", "$1$…") is no clear password.
    const bool digestLike = IsPasswordDigest(field) || kDigestMark.compare(0, field.size(), field) == 0;
    if (digestLike && !wellFormedDigest(field))
        return "свертка ее пароля повреждена";
    return {};
}

// The name as far as its first NUL byte, for messages.
std::string shownName(const TUserLogin& u)
{
    const std::string name = u.Name();
    return name.substr(0, name.find('\0'));
}

// Why the file's record i must not log in; empty when it may.
std::string recordLock(const std::array<TUserLogin, MaxUsers>& users, std::size_t i, const std::string& fileName)
{
    const TUserLogin& u = users[i];
    const std::string name = u.Name();
    std::string why;
    // Name checks come first: a length beyond the field, the editing name anywhere but first, then
    // a name already used by an earlier record.
    if (u.nameLength > UserFieldSize)
        why = "длина ее имени " + number(u.nameLength) + " больше " + number(UserFieldSize) + " (файл поврежден)";
    else if (i > 0 && name == kEditor)
        why = "она стоит на месте " + number(i + 1) +
              ", а это имя носит только первая запись — учетная запись с правом изменений";
    // Only earlier records are compared, so the first record of a name stays usable and each later
    // duplicate is locked.
    for (std::size_t j = 0; j < i && why.empty(); ++j)
        if (users[j].Name() == name)
            why = "ее имя уже носит запись " + number(j + 1);
    const bool byName = !why.empty();
    // The password is judged only when the name is sound, and the first record is judged as the
    // editing account.
    if (!byName)
        why = passwordDamage(u, i == 0);
    if (why.empty())
        return {};
    // Whatever its name, the first record is the one that edits.
    if (i == 0)
        why = "она первая, то есть с правом изменений, и " + why;
    // A name problem cannot be mended from inside the program, so only a password problem on a
    // later record is pointed to the editing account.
    const char* fix = i == 0   ? "Чтобы задать ей пароль, удалите файл и запустите программу с установленным паролем"
                      : byName ? "Чтобы убрать ее, удалите файл и запустите программу с установленным паролем"
                               : "Пароль ей может задать заново учетная запись с правом изменений";
    return "Учетная запись \"" + shownName(u) + "\" заблокирована: в файле " + fileName + " " + why + ". " + fix;
}

// What the file's size says beyond its records; nothing for a sound file.
std::vector<std::string> sizeNotes(off_t size, std::int32_t count, const std::string& fileName)
{
    std::vector<std::string> notes;
    const auto bytes = static_cast<std::size_t>(size);
    // A tail shorter than a record is not read by LoadFromFile, and records beyond MaxUsers are
    // ignored; each case gets a note.
    if (bytes % UserRecordSize != 0)
        notes.push_back("Файл " + fileName + " поврежден: его длина " + number(bytes) + " не кратна " +
                        number(UserRecordSize) + ", конец файла не прочитан");
    if (bytes / UserRecordSize > MaxUsers)
        notes.push_back("В файле " + fileName + " больше трех учетных записей: прочитаны только первые три");
    if (count == 0)
        notes.push_back("В файле " + fileName +
                        " нет учетных записей: войти нельзя. Чтобы начать заново, удалите файл и запустите "
                        "программу с установленным паролем");
    return notes;
}

} // namespace

std::string TUserLogin::Name() const
{
    // Capped at the field size, so a damaged length byte cannot read past the array. Bytes after a
    // NUL are kept, which is why messages use shownName.
    return std::string(name.data(), std::min<std::size_t>(nameLength, UserFieldSize));
}

std::string TUserLogin::PasswordField() const
{
    return std::string(password.data(), std::min<std::size_t>(passwordLength, UserFieldSize));
}

std::string HashPassword(const std::string& password)
{
    // Salt and digest share one buffer: the random salt fills the first kSaltBytes and the derived
    // digest follows, then all 21 bytes are encoded together.
    unsigned char buf[kSaltBytes + kDigestBytes];
    if (RAND_bytes(buf, kSaltBytes) != 1 || !derive(password, buf, buf + kSaltBytes))
        throw EMivoError("Не удалось вычислить свертку пароля");
    return kDigestMark + base64(buf, sizeof buf);
}

bool IsPasswordDigest(const std::string& field)
{
    return field.compare(0, kDigestMark.size(), kDigestMark) == 0;
}

bool VerifyPassword(const std::string& field, const std::string& typed)
{
    // HMAC pads its key with zero bytes, so a typed "a\0" would derive the same digest as "a"; a
    // typed NUL is therefore refused outright.
    if (typed.find('\0') != std::string::npos)
        return false;
    if (!IsPasswordDigest(field)) {
        // An older file kept the password itself.
        return field.size() == typed.size() && CRYPTO_memcmp(field.data(), typed.data(), field.size()) == 0;
    }
    std::vector<unsigned char> stored;
    if (!unbase64(field.substr(kDigestMark.size()), stored, kSaltBytes + kDigestBytes))
        return false; // also the locked mark: nothing matches it
    unsigned char digest[kDigestBytes];
    // Derived with the stored salt, so the right password reproduces the digest it was hashed to.
    if (!derive(typed, stored.data(), digest))
        return false;
    // Compares only the digest bytes after the salt, in constant time.
    return CRYPTO_memcmp(digest, stored.data() + kSaltBytes, kDigestBytes) == 0;
}

bool UserNameFits(const std::string& name)
{
    // Counts bytes, not characters: a longer name would be cut when stored and would then never
    // match itself.
    return name.size() <= UserFieldSize;
}

void TMivoUserBase::Clear()
{
    for (TUserLogin& u : Users) {
        u.name.fill('\0');
        u.password.fill('\0');
        u.nameLength = 0;
        u.passwordLength = 0;
        u.noPassword = 1;
    }
    Count = 0;
    // Lock reasons are cleared too, so nothing locked carries over into the next load.
    lockReasons_.fill({});
}

void TMivoUserBase::SaveToFile(const std::string& fileName) const
{
    std::string bytes;
    for (std::int32_t i = 0; i < Count; ++i) {
        const TUserLogin& u = Users[static_cast<std::size_t>(i)];
        // Each record is written as: the name length byte, the whole name field, the password
        // length byte, the whole password field, then the noPassword byte. Fields are written in
        // full, zeros included.
        bytes.push_back(static_cast<char>(u.nameLength));
        bytes.append(u.name.data(), UserFieldSize);
        bytes.push_back(static_cast<char>(u.passwordLength));
        bytes.append(u.password.data(), UserFieldSize);
        bytes.push_back(static_cast<char>(u.noPassword));
    }
    // Written through a temporary file with owner-only mode 0600. On failure, errno is set from
    // the result so that ioMessage reports the real error.
    const TFileReplaceResult r = ReplaceFileContents(fileName, fileName + ".tmp", bytes, 0600);
    if (!r.ok()) {
        errno = r.err;
        throw EInOutError(ioMessage("Не удалось записать файл", fileName));
    }
}

void TMivoUserBase::LoadFromFile(const std::string& fileName)
{
    // Cleared first, so no record from an earlier load survives this one.
    Clear();
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        throw EInOutError(ioMessage("Не удалось прочитать файл", fileName));
    struct stat st {};
    bool failed = ::fstat(::fileno(f), &st) != 0;
    unsigned char rec[UserRecordSize];
    // Lengths are kept as read, so that a locked record is written back unchanged.
    while (!failed && Count < MaxUsers && std::fread(rec, 1, UserRecordSize, f) == UserRecordSize) {
        TUserLogin& u = Users[static_cast<std::size_t>(Count)];
        // These offsets match SaveToFile's layout only when the field size is 32: length at 0,
        // name at 1, password length at 33, password at 34, noPassword at 66.
        u.nameLength = rec[0];
        std::memcpy(u.name.data(), rec + 1, UserFieldSize);
        u.passwordLength = rec[33];
        std::memcpy(u.password.data(), rec + 34, UserFieldSize);
        u.noPassword = rec[66];
        ++Count;
    }
    // A short final read only ends the loop; only a failed fstat or ferror counts as failure.
    failed = failed || std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        throw EInOutError(ioMessage("Не удалось прочитать файл", fileName));
    std::vector<std::string> notes = sizeNotes(st.st_size, Count, fileName);
    bool clearText = false;
    // Lock reasons come first, so a damaged record is never rehashed; only sound records holding
    // clear passwords get a digest.
    for (std::size_t i = 0; i < static_cast<std::size_t>(Count); ++i) {
        lockReasons_[i] = recordLock(Users, i, fileName);
        TUserLogin& u = Users[i];
        if (!lockReasons_[i].empty()) {
            notes.push_back(lockReasons_[i]);
        } else if (!u.noPassword && !IsPasswordDigest(u.PasswordField())) {
            setPassword(u, u.PasswordField());
            clearText = true;
        }
    }
    // Notes are dropped when no log sink is set.
    if (runtime().addLog)
        for (const std::string& note : notes)
            runtime().addLog(note);
    // No clear password stays on disk longer than it takes to read it; a file
    // with bytes past its records is left as it is until the next save.
    if (clearText && st.st_size == static_cast<off_t>(Count * UserRecordSize))
        SaveToFile(fileName);
}

void TMivoUserBase::setPassword(TUserLogin& user, const std::string& password) const
{
    // A new random salt is used each time, so setting the same password twice stores different
    // fields.
    std::string stored = password.empty() ? std::string() : HashPassword(password);
    setField(user.password, user.passwordLength, stored);
    user.noPassword = password.empty() ? 1 : 0;
}

std::int32_t TMivoUserBase::SetUser(const std::string& name, const std::string& password)
{
    // A password containing a NUL could never be matched, since VerifyPassword refuses typed NULs.
    if (!UserNameFits(name) || password.find('\0') != std::string::npos)
        return 0;
    // A later record of the same name is locked and never counts.
    std::int32_t found = 0;
    // Finds the first record of the name; found is 1-based, with 0 meaning none.
    for (std::int32_t i = 0; i < Count && found == 0; ++i)
        if (Users[static_cast<std::size_t>(i)].Name() == name)
            found = i + 1;
    if (found == 0) {
        if (Count >= MaxUsers)
            return 0;
        // Appends after the last record; for example, with Count 2 a new name becomes record 3.
        found = Count + 1;
    }
    // "Инженер" with viewing rights would show the editing name in the header.
    if (found > 1 && name == kEditor)
        return 0;
    // An empty password would let any password in to the editing account.
    if (found == 1 && password.empty())
        return 0;
    if (found > Count)
        ++Count;
    const auto index = static_cast<std::size_t>(found - 1);
    // Resetting a record through SetUser unlocks it, which is how a locked password is mended.
    lockReasons_[index].clear();
    TUserLogin& u = Users[index];
    setField(u.name, u.nameLength, name);
    setPassword(u, password);
    return found;
}

bool TMivoUserBase::passes(std::int32_t index, const std::string& name, const std::string& password) const
{
    if (!lockReasons_[static_cast<std::size_t>(index)].empty())
        return false;
    const TUserLogin& u = Users[static_cast<std::size_t>(index)];
    // Any nonzero noPassword lets any password in; for loaded records, values above 1 are already
    // locked by recordLock.
    return u.Name() == name && (u.noPassword || VerifyPassword(u.PasswordField(), password));
}

bool TMivoUserBase::CheckUser(const std::string& name, const std::string& password) const
{
    for (std::int32_t i = 0; i < Count; ++i)
        if (passes(i, name, password))
            return true;
    return false;
}

bool TMivoUserBase::Login(const std::string& name, const std::string& password)
{
    std::int32_t passed = 0;
    // Unlocked records have distinct names, so at most one can pass, and the loop's last match is
    // that one.
    for (std::int32_t i = 0; i < Count; ++i)
        if (passes(i, name, password))
            passed = i + 1;
    if (passed == 0)
        return false;
    // 1-based, like SetUser's result; left unchanged when the login fails.
    CurrentUserIndex = passed;
    return true;
}

std::string TMivoUserBase::LockedReason(const std::string& name) const
{
    // Compared by the name up to its first NUL, as messages show it. Returns the first such
    // record's reason, or empty when none matches.
    for (std::size_t i = 0; i < static_cast<std::size_t>(Count); ++i)
        if (shownName(Users[i]) == name)
            return lockReasons_[i];
    return {};
}

std::string TMivoUserBase::CurrentUserName() const
{
    if (CurrentUserIndex < 1 || CurrentUserIndex > Count)
        return {};
    return Users[static_cast<std::size_t>(CurrentUserIndex - 1)].Name();
}

void TMivoUserBase::LoadOrDefault(const std::string& fileName, const std::optional<std::string>& editorPassword)
{
    struct stat st {};
    // Any existing file is loaded and its read errors propagate; defaults are built only when stat
    // fails.
    if (::stat(fileName.c_str(), &st) == 0) {
        LoadFromFile(fileName);
        return;
    }
    Clear();
    if (editorPassword && !editorPassword->empty()) {
        // Count is 0 here, so this becomes record 1, the editing account.
        SetUser(kEditor, *editorPassword);
    } else {
        // No password installed: the editing account exists but nothing logs in to it.
        TUserLogin& u = Users[0];
        setField(u.name, u.nameLength, kEditor);
        // The bare mark with noPassword 0 fails VerifyPassword for every password, since no salt
        // and digest decode from it.
        setField(u.password, u.passwordLength, kDigestMark);
        u.noPassword = 0;
        Count = 1;
    }
    // Becomes the next record, a viewing account with no password. The defaults are kept in memory
    // only; nothing is saved here.
    SetUser(kOperator, "");
}

std::optional<std::string> TMivoUserBase::InstalledEditorPassword()
{
    const char* value = std::getenv(EditorPasswordVariable);
    // An empty variable counts as no password, as LoadOrDefault also treats an empty editor
    // password.
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

} // namespace mivo
