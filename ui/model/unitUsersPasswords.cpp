#include "ui/model/unitUsersPasswords.h"

#include "storage/uFileReplace.h"

#include "core/mcCreate.h"
#include "core/mcError.h"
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
constexpr int kIterations = 60000;
const char* const kEditor = "Инженер";
const char* const kOperator = "Оператор";

std::string base64(const unsigned char* data, std::size_t n)
{
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

bool unbase64(const std::string& text, std::vector<unsigned char>& out, std::size_t expected)
{
    if (text.size() % 4 != 0)
        return false;
    out.assign(text.size() / 4 * 3 + 1, 0);
    const int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
    if (len < static_cast<int>(expected))
        return false;
    out.resize(expected);
    return true;
}

bool derive(const std::string& password, const unsigned char* salt, unsigned char* digest)
{
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, kSaltBytes, kIterations,
                             EVP_sha256(), kDigestBytes, digest) == 1;
}

void setField(std::array<char, UserFieldSize>& field, std::uint8_t& length, const std::string& text)
{
    const std::string cut = CutUtf8(text, UserFieldSize);
    field.fill('\0');
    std::memcpy(field.data(), cut.data(), cut.size());
    length = static_cast<std::uint8_t>(cut.size());
}

std::string ioMessage(const std::string& action, const std::string& fileName)
{
    return action + " " + fileName + ": " + std::strerror(errno);
}

// Why the editing account's record would let any password in; empty when it
// holds a password (a digest, the locked mark or an older clear text).
std::string editorLockReason(const TUserLogin& u, const std::string& fileName)
{
    std::string why;
    if (u.noPassword > 1)
        why = "ее признак \"без пароля\" равен " + IntToText(u.noPassword) + " (файл поврежден)";
    else if (u.noPassword == 1)
        why = "она записана без пароля";
    else if (u.PasswordField().empty())
        why = "ее пароль пуст";
    else
        return {};
    return "Учетная запись \"" + u.Name() + "\" заблокирована: в файле " + fileName + " " + why +
           ". Чтобы задать ей пароль, удалите файл и запустите программу с установленным паролем";
}

} // namespace

std::string TUserLogin::Name() const
{
    return std::string(name.data(), std::min<std::size_t>(nameLength, UserFieldSize));
}

std::string TUserLogin::PasswordField() const
{
    return std::string(password.data(), std::min<std::size_t>(passwordLength, UserFieldSize));
}

std::string HashPassword(const std::string& password)
{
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
    if (!IsPasswordDigest(field)) {
        // An older file kept the password itself.
        return field.size() == typed.size() && CRYPTO_memcmp(field.data(), typed.data(), field.size()) == 0;
    }
    std::vector<unsigned char> stored;
    if (!unbase64(field.substr(kDigestMark.size()), stored, kSaltBytes + kDigestBytes))
        return false; // also the locked mark: nothing matches it
    unsigned char digest[kDigestBytes];
    if (!derive(typed, stored.data(), digest))
        return false;
    return CRYPTO_memcmp(digest, stored.data() + kSaltBytes, kDigestBytes) == 0;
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
    lockReason_.clear();
}

void TMivoUserBase::SaveToFile(const std::string& fileName) const
{
    std::string bytes;
    for (std::int32_t i = 0; i < Count; ++i) {
        const TUserLogin& u = Users[static_cast<std::size_t>(i)];
        bytes.push_back(static_cast<char>(u.nameLength));
        bytes.append(u.name.data(), UserFieldSize);
        bytes.push_back(static_cast<char>(u.passwordLength));
        bytes.append(u.password.data(), UserFieldSize);
        bytes.push_back(static_cast<char>(u.noPassword));
    }
    const TFileReplaceResult r = ReplaceFileContents(fileName, fileName + ".tmp", bytes, 0600);
    if (!r.ok()) {
        errno = r.err;
        throw EInOutError(ioMessage("Не удалось записать файл", fileName));
    }
}

void TMivoUserBase::LoadFromFile(const std::string& fileName)
{
    Clear();
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        throw EInOutError(ioMessage("Не удалось прочитать файл", fileName));
    unsigned char rec[UserRecordSize];
    bool clearText = false;
    while (Count < MaxUsers && std::fread(rec, 1, UserRecordSize, f) == UserRecordSize) {
        TUserLogin& u = Users[static_cast<std::size_t>(Count)];
        u.nameLength = std::min<std::uint8_t>(rec[0], UserFieldSize);
        std::memcpy(u.name.data(), rec + 1, UserFieldSize);
        u.passwordLength = std::min<std::uint8_t>(rec[33], UserFieldSize);
        std::memcpy(u.password.data(), rec + 34, UserFieldSize);
        u.noPassword = rec[66];
        // The editing account never opens for want of a password; its record
        // stays as it is, so that a save does not open it either.
        if (Count == 0)
            lockReason_ = editorLockReason(u, fileName);
        const bool locked = Count == 0 && !lockReason_.empty();
        if (!locked && !u.noPassword && !IsPasswordDigest(u.PasswordField())) {
            setPassword(u, u.PasswordField());
            clearText = true;
        }
        ++Count;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        throw EInOutError(ioMessage("Не удалось прочитать файл", fileName));
    if (!lockReason_.empty() && runtime().addLog)
        runtime().addLog(lockReason_);
    // No clear password stays on disk longer than it takes to read it.
    if (clearText)
        SaveToFile(fileName);
}

void TMivoUserBase::setPassword(TUserLogin& user, const std::string& password) const
{
    std::string stored = password.empty() ? std::string() : HashPassword(password);
    setField(user.password, user.passwordLength, stored);
    user.noPassword = password.empty() ? 1 : 0;
}

std::int32_t TMivoUserBase::SetUser(const std::string& name, const std::string& password)
{
    const std::string cut = CutUtf8(name, UserFieldSize);
    std::int32_t found = 0;
    for (std::int32_t i = 0; i < Count; ++i)
        if (Users[static_cast<std::size_t>(i)].Name() == cut)
            found = i + 1;
    if (found == 0) {
        if (Count >= MaxUsers)
            return 0;
        found = Count + 1;
    }
    // An empty password would let any password in to the editing account.
    if (found == 1 && password.empty())
        return 0;
    if (found == 1)
        lockReason_.clear();
    if (found > Count)
        ++Count;
    TUserLogin& u = Users[static_cast<std::size_t>(found - 1)];
    setField(u.name, u.nameLength, cut);
    setPassword(u, password);
    return found;
}

bool TMivoUserBase::passes(std::int32_t index, const std::string& name, const std::string& password) const
{
    if (index == 0 && !lockReason_.empty())
        return false;
    const TUserLogin& u = Users[static_cast<std::size_t>(index)];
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
    for (std::int32_t i = 0; i < Count; ++i)
        if (passes(i, name, password))
            passed = i + 1;
    if (passed == 0)
        return false;
    CurrentUserIndex = passed;
    return true;
}

std::string TMivoUserBase::LockedReason(const std::string& name) const
{
    if (lockReason_.empty() || Count < 1 || Users[0].Name() != name)
        return {};
    return lockReason_;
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
    if (::stat(fileName.c_str(), &st) == 0) {
        LoadFromFile(fileName);
        return;
    }
    Clear();
    if (editorPassword && !editorPassword->empty()) {
        SetUser(kEditor, *editorPassword);
    } else {
        // No password installed: the editing account exists but nothing logs in to it.
        TUserLogin& u = Users[0];
        setField(u.name, u.nameLength, kEditor);
        setField(u.password, u.passwordLength, kDigestMark);
        u.noPassword = 0;
        Count = 1;
    }
    SetUser(kOperator, "");
}

std::optional<std::string> TMivoUserBase::InstalledEditorPassword()
{
    const char* value = std::getenv(EditorPasswordVariable);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

} // namespace mivo
