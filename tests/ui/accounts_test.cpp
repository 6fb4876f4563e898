// Accounts: the fixed-record file, stored digests, the account table and login.
#include "core/mcError.h"
#include "ui/model/unitUsersPasswords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace mivo::test {
namespace {

namespace fs = std::filesystem;

class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("mivo-accounts-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "ulp.dll").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string readAll() const
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void writeAll(const std::string& bytes) const
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // One record as an older version wrote it: the password in clear.
    static std::string clearRecord(const std::string& name, const std::string& password, bool noPassword)
    {
        std::string r(UserRecordSize, '\0');
        r[0] = static_cast<char>(name.size());
        r.replace(1, name.size(), name);
        r[33] = static_cast<char>(password.size());
        r.replace(34, password.size(), password);
        r[66] = noPassword ? 1 : 0;
        return r;
    }

    fs::path dir;
    std::string file;
};

TEST_F(AccountsTest, RecordCountFollowsTheFileSize)
{
    const std::string a = clearRecord("Инженер", "", true);
    const std::string b = clearRecord("Оператор", "", true);
    const std::string c = clearRecord("C", "", true);
    const std::string d = clearRecord("D", "", true);
    struct Case {
        const char* title;
        std::string bytes;
        std::int32_t count;
    };
    const Case cases[] = {
        {"empty file", "", 0},
        {"two records", a + b, 2},
        {"two records and a rest", a + b + std::string(200 - 134, 'x'), 2},
        {"four records", a + b + c + d, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title);
        writeAll(k.bytes);
        TMivoUserBase users;
        users.LoadFromFile(file);
        EXPECT_EQ(users.Count, k.count);
    }
}

TEST_F(AccountsTest, SavedFileHoldsNoPasswordInClear)
{
    TMivoUserBase users;
    ASSERT_EQ(users.SetUser("Инженер", "Secret-42"), 1);
    ASSERT_EQ(users.SetUser("Оператор", ""), 2);
    users.SaveToFile(file);
    const std::string bytes = readAll();
    ASSERT_EQ(bytes.size(), 2 * UserRecordSize);
    EXPECT_EQ(bytes.find("Secret-42"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TMivoUserBase again;
    again.LoadFromFile(file);
    EXPECT_EQ(again.Count, 2);
    EXPECT_FALSE(again.Login("Инженер", "secret-42"));
    EXPECT_TRUE(again.Login("Инженер", "Secret-42"));
    EXPECT_EQ(again.CurrentUserIndex, 1);
}

TEST_F(AccountsTest, ClearTextFileLogsInAndIsConvertedAtOnce)
{
    writeAll(clearRecord("Инженер", "old-pass", false) + clearRecord("Оператор", "", true));
    TMivoUserBase users;
    users.LoadFromFile(file);
    EXPECT_TRUE(users.Login("Инженер", "old-pass"));
    EXPECT_EQ(users.CurrentUserIndex, 1);
    const std::string bytes = readAll();
    EXPECT_EQ(bytes.size(), 2 * UserRecordSize);
    EXPECT_EQ(bytes.find("old-pass"), std::string::npos);
    EXPECT_TRUE(IsPasswordDigest(users.Users[0].PasswordField()));

    TMivoUserBase again;
    again.LoadFromFile(file);
    EXPECT_TRUE(again.Login("Инженер", "old-pass"));
    EXPECT_FALSE(again.Login("Инженер", "old-pas"));
}

TEST_F(AccountsTest, SetUserTable)
{
    TMivoUserBase users;
    EXPECT_EQ(users.SetUser("Инженер", "a"), 1);
    EXPECT_EQ(users.SetUser("Оператор", ""), 2);
    EXPECT_EQ(users.SetUser("оператор", "x"), 3) << "letter case makes another name";
    EXPECT_EQ(users.SetUser("Оператор", "new"), 2) << "same name keeps its number";
    EXPECT_EQ(users.SetUser("Четвертый", "p"), 0) << "a fourth new name";
    EXPECT_EQ(users.SetUser("Инженер", ""), 0) << "the editing account never goes without a password";
    EXPECT_FALSE(users.Login("Инженер", "anything")) << "an empty password would let any password in";
    EXPECT_TRUE(users.Login("Инженер", "a"));
    EXPECT_EQ(users.Count, 3);

    // 17 Cyrillic letters are 34 bytes: cut to 16 letters, never inside one.
    TMivoUserBase longNames;
    const std::string longName = "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ";
    EXPECT_EQ(longNames.SetUser(longName, "p"), 1);
    EXPECT_EQ(longNames.Users[0].Name(), longName.substr(0, 32));
    EXPECT_EQ(longNames.SetUser(longName, "q"), 1) << "a long name finds itself cut";
    const std::string ascii(40, 'n');
    EXPECT_EQ(longNames.SetUser(ascii, ""), 2);
    EXPECT_EQ(longNames.Users[1].Name(), std::string(32, 'n'));
}

TEST_F(AccountsTest, LoginRules)
{
    TMivoUserBase users;
    users.SetUser("Инженер", "pw");
    users.SetUser("Оператор", "");
    EXPECT_EQ(users.CurrentUserIndex, 0);
    EXPECT_FALSE(users.CanEdit());

    EXPECT_TRUE(users.Login("Оператор", "anything"));
    EXPECT_EQ(users.CurrentUserIndex, 2);
    EXPECT_FALSE(users.Login("Инженер", "wrong"));
    EXPECT_EQ(users.CurrentUserIndex, 2) << "a failed login keeps the current account";
    EXPECT_FALSE(users.Login("инженер", "pw"));
    EXPECT_TRUE(users.Login("Инженер", "pw"));
    EXPECT_TRUE(users.CanEdit());
    EXPECT_EQ(users.CurrentUserName(), "Инженер");
    EXPECT_TRUE(users.CheckUser("Оператор", ""));
    EXPECT_FALSE(users.CheckUser("Nobody", ""));
}

TEST_F(AccountsTest, DefaultsWithoutFile)
{
    TMivoUserBase locked;
    locked.LoadOrDefault(file, std::nullopt);
    EXPECT_EQ(locked.Count, 2);
    EXPECT_EQ(locked.Users[0].Name(), "Инженер");
    for (const char* typed : {"", "$1$", "Инженер"})
        EXPECT_FALSE(locked.Login("Инженер", typed)) << typed;
    EXPECT_TRUE(locked.Login("Оператор", ""));
    EXPECT_FALSE(fs::exists(file)) << "defaults are not written until saved";

    TMivoUserBase installed;
    installed.LoadOrDefault(file, std::string("demo-7"));
    EXPECT_TRUE(installed.Login("Инженер", "demo-7"));
    EXPECT_EQ(installed.CurrentUserIndex, 1);
}

TEST_F(AccountsTest, FileErrorsRaise)
{
    TMivoUserBase users;
    EXPECT_THROW(users.LoadFromFile((dir / "missing.dll").string()), EInOutError);
    users.SetUser("Инженер", "pw");
    writeAll(clearRecord("Old", "", true));
    // The temporary file's name taken by a folder: root cannot write past it.
    fs::create_directories(file + ".tmp");
    EXPECT_THROW(users.SaveToFile(file), EInOutError);
    TMivoUserBase kept;
    kept.LoadFromFile(file);
    EXPECT_EQ(kept.Users[0].Name(), "Old");
}

TEST(PasswordDigest, SaltedAndVerified)
{
    const std::string a = HashPassword("same");
    const std::string b = HashPassword("same");
    EXPECT_NE(a, b);
    EXPECT_LE(a.size(), UserFieldSize);
    EXPECT_TRUE(VerifyPassword(a, "same"));
    EXPECT_TRUE(VerifyPassword(b, "same"));
    EXPECT_FALSE(VerifyPassword(a, "Same"));
    EXPECT_FALSE(VerifyPassword("$1$", ""));
    EXPECT_TRUE(VerifyPassword("clear", "clear"));
    EXPECT_FALSE(VerifyPassword("clear", "clea"));
}

} // namespace
} // namespace mivo::test
