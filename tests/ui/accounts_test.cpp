// Accounts: the fixed-record file, stored digests, the account table and login.
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "ui/model/unitUsersPasswords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace mivo::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, named by process id and test name, so runs and tests do not share
// a file.
class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("mivo-accounts-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing first clears whatever an earlier run left under the same name.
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
        // trunc replaces the whole file, so a case's bytes are never followed by an earlier
        // case's.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // One record: name, password field (a digest, or a password in clear as
    // an older version wrote it) and the no-password flag byte.
    static std::string record(const std::string& name, const std::string& password, std::uint8_t flag)
    {
        // A record whose length bytes match its texts.
        return rawRecord(name, name.size(), password, password.size(), flag);
    }
    // A record whose length bytes need not match its texts.
    static std::string rawRecord(const std::string& name, std::size_t nameLength, const std::string& password,
                                 std::size_t passwordLength, std::uint8_t flag)
    {
        // Layout of one record: byte 0 holds the name length, the name starts at byte 1, byte 33
        // holds the password length, the password field starts at byte 34 and byte 66 holds the
        // flag; all other bytes stay zero.
        std::string r(UserRecordSize, '\0');
        r[0] = static_cast<char>(nameLength);
        r.replace(1, name.size(), name);
        r[33] = static_cast<char>(passwordLength);
        r.replace(34, password.size(), password);
        r[66] = static_cast<char>(flag);
        return r;
    }

    fs::path dir;
    std::string file;
};

TEST_F(AccountsTest, RecordCountFollowsTheFileSize)
{
    // Each record is UserRecordSize bytes, so a and b together make 134.
    const std::string a = record("Инженер", "", 1);
    const std::string b = record("Оператор", "", 1);
    const std::string c = record("C", "", 1);
    const std::string d = record("D", "", 1);
    struct Case {
        const char* title;
        std::string bytes;
        std::int32_t count;
    };
    // The count is the file size divided by the record size, capped at three: 200 bytes hold 2
    // whole records and a 66-byte rest, and four records load as 3.
    const Case cases[] = {
        {"empty file", "", 0},
        {"two records", a + b, 2},
        {"two records and a rest", a + b + std::string(200 - 134, 'x'), 2},
        {"four records", a + b + c + d, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title);
        writeAll(k.bytes);
        // A fresh table for each case, so nothing carries over between loads.
        TMivoUserBase users;
        users.LoadFromFile(file);
        EXPECT_EQ(users.Count, k.count);
    }
}

TEST_F(AccountsTest, SavedFileHoldsNoPasswordInClear)
{
    TMivoUserBase users;
    // SetUser answers with the 1-based account number.
    ASSERT_EQ(users.SetUser("Инженер", "Secret-42"), 1);
    ASSERT_EQ(users.SetUser("Оператор", ""), 2);
    users.SaveToFile(file);
    const std::string bytes = readAll();
    // Two records and nothing more.
    ASSERT_EQ(bytes.size(), 2 * UserRecordSize);
    EXPECT_EQ(bytes.find("Secret-42"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The saved file can be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TMivoUserBase again;
    again.LoadFromFile(file);
    EXPECT_EQ(again.Count, 2);
    // Passwords are matched with letter case.
    EXPECT_FALSE(again.Login("Инженер", "secret-42"));
    EXPECT_TRUE(again.Login("Инженер", "Secret-42"));
    EXPECT_EQ(again.CurrentUserIndex, 1);
}

TEST_F(AccountsTest, ClearTextFileLogsInAndIsConvertedAtOnce)
{
    // A record as an older version wrote it: the password in clear with flag 0.
    writeAll(record("Инженер", "old-pass", 0) + record("Оператор", "", 1));
    TMivoUserBase users;
    users.LoadFromFile(file);
    // Logging in with the clear password succeeds; by the time Login returns, the file holds a
    // digest in place of the clear password and still has two records.
    EXPECT_TRUE(users.Login("Инженер", "old-pass"));
    EXPECT_EQ(users.CurrentUserIndex, 1);
    const std::string bytes = readAll();
    EXPECT_EQ(bytes.size(), 2 * UserRecordSize);
    EXPECT_EQ(bytes.find("old-pass"), std::string::npos);
    EXPECT_TRUE(IsPasswordDigest(users.Users[0].PasswordField()));

    TMivoUserBase again;
    again.LoadFromFile(file);
    EXPECT_TRUE(again.Login("Инженер", "old-pass"));
    // A prefix of the password is refused after the conversion.
    EXPECT_FALSE(again.Login("Инженер", "old-pas"));
}

TEST_F(AccountsTest, DamagedEditingRecordLoadsLocked)
{
    // Each HashPassword call salts anew, so these digests are not tied to the cases' records.
    const std::string digest = HashPassword("pw");
    const std::string viewerDigest = HashPassword("op");
    struct Case {
        const char* title;
        std::string editor;
        std::uint8_t editorFlag;
        std::string viewer;
        std::uint8_t viewerFlag;
        const char* editorPassword; // nullptr: nothing logs in to the editing account
        const char* viewerPassword; // nullptr: any password logs in to the viewing one
        const char* reason;         // part of the lock's reason; nullptr: none is given
    };
    // A record locks when its field and flag disagree: an empty field with flag 0, or a digest or
    // empty field with flag 1 for the editing account. A "$1$" field with no digest after it and
    // flags other than 0 and 1, such as 2 or 255, lock as well. A viewing record with an empty
    // field and flag 1 takes any password.
    const Case cases[] = {
        {"hashed passwords", digest, 0, viewerDigest, 0, "pw", "op", nullptr},
        {"viewing account without a password", digest, 0, "", 1, "pw", nullptr, nullptr},
        {"locked mark of a start without an installed password", "$1$", 0, "", 1, nullptr, nullptr,
         "свертка ее пароля повреждена"},
        {"empty field", "", 0, "", 1, nullptr, nullptr, "пароль пуст"},
        {"empty field, no-password flag", "", 1, "", 1, nullptr, nullptr, "без пароля"},
        {"digest with the no-password flag", digest, 1, "", 1, nullptr, nullptr, "без пароля"},
        {"flag 2", digest, 2, "", 1, nullptr, nullptr, "равен 2 (файл поврежден)"},
        {"flag 2, empty field", "", 2, viewerDigest, 0, nullptr, "op", "равен 2"},
        {"flag 255, clear text", "pw", 255, "", 1, nullptr, nullptr, "равен 255"},
    };
    std::vector<std::string> log;
    // Log lines are captured through the runtime hook; resetRuntime at the end removes it.
    runtime().addLog = [&log](const std::string& s) { log.push_back(s); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        log.clear();
        const std::string bytes =
            record("Инженер", c.editor, c.editorFlag) + record("Оператор", c.viewer, c.viewerFlag);
        writeAll(bytes);
        TMivoUserBase users;
        users.LoadFromFile(file);
        // Loading a file with a locked record leaves it byte for byte.
        EXPECT_EQ(readAll(), bytes) << "loading leaves the file as it was";
        // A wrong or empty password to the editing account is refused in every case.
        EXPECT_FALSE(users.Login("Инженер", "wrong"));
        EXPECT_FALSE(users.Login("Инженер", ""));
        if (c.editorPassword) {
            EXPECT_TRUE(users.Login("Инженер", c.editorPassword));
            EXPECT_EQ(users.CurrentUserIndex, 1);
        } else {
            EXPECT_FALSE(users.Login("Инженер", "pw"));
            EXPECT_FALSE(users.CanEdit());
        }
        // A wrong password gets into the viewing account exactly when that account has no
        // password.
        EXPECT_EQ(users.Login("Оператор", "wrong"), c.viewerPassword == nullptr);
        if (c.viewerPassword) {
            EXPECT_TRUE(users.Login("Оператор", c.viewerPassword));
        }
        EXPECT_EQ(users.LockedReason("Оператор"), "");
        if (!c.reason) {
            EXPECT_EQ(users.LockedReason("Инженер"), "");
            EXPECT_TRUE(log.empty());
            continue;
        }
        const std::string why = users.LockedReason("Инженер");
        EXPECT_NE(why.find("Учетная запись \"Инженер\" заблокирована"), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_NE(why.find(file), std::string::npos) << why;
        // The reason is logged once, word for word, and names the account and the file.
        EXPECT_EQ(log, std::vector<std::string>{why});
    }
    resetRuntime();
}

TEST_F(AccountsTest, LockedEditingRecordStaysLockedThroughSaves)
{
    // A clear password of a viewing account is turned into a digest at once;
    // the damaged editing record is written back as it was, not opened.
    const std::string damaged = record("Инженер", "", 0);
    writeAll(damaged + record("Оператор", "op-secret-9", 0));
    TMivoUserBase users;
    users.LoadFromFile(file);
    const std::string bytes = readAll();
    // Loading rewrites the file to replace the viewing account's clear password, but the locked
    // editing record is written back unchanged.
    EXPECT_EQ(bytes.substr(0, UserRecordSize), damaged);
    EXPECT_EQ(bytes.find("op-secret-9"), std::string::npos);

    TMivoUserBase again;
    again.LoadFromFile(file);
    EXPECT_NE(again.LockedReason("Инженер"), "");
    EXPECT_FALSE(again.Login("Инженер", ""));
    EXPECT_TRUE(again.Login("Оператор", "op-secret-9"));

    // A new password of the editing account lifts the lock.
    again.CurrentUserIndex = 1;
    // Setting a password for the editing account keeps its number and clears the lock; the saved
    // file then logs in with it.
    ASSERT_EQ(again.SetUser("Инженер", "new-1"), 1);
    EXPECT_EQ(again.LockedReason("Инженер"), "");
    again.SaveToFile(file);
    TMivoUserBase fixed;
    fixed.LoadFromFile(file);
    EXPECT_TRUE(fixed.Login("Инженер", "new-1"));
    EXPECT_FALSE(fixed.Login("Инженер", "wrong"));
}

// Each form a damaged or hand-written file may take: who logs in, which record
// is locked and why, what the log says, and that no locked record is rewritten.
TEST_F(AccountsTest, EveryFormOfTheFileIsDecided)
{
    const std::string pw = HashPassword("pw");
    const std::string op = HashPassword("op");
    const std::string editor = record("Инженер", pw, 0);
    const std::string viewer = record("Оператор", "", 1);
    // Replaces the digest's last character with '!', which is not base64.
    std::string damagedDigest = pw;
    damagedDigest.back() = '!';
    struct Try {
        const char* name;
        const char* typed;
        std::int32_t account; // 0: refused
    };
    struct Lock {
        std::size_t record; // 1-based
        const char* name;
        const char* reason; // part of the reason the dialog shows for that name
    };
    struct Case {
        const char* title;
        std::string bytes;
        std::int32_t count;
        std::vector<Try> tries;
        std::vector<Lock> locks;
        std::vector<const char*> logged; // a part of each line, in order
        bool kept;                       // the file stays byte for byte
    };
    // Part of the reason given for NUL or control bytes in a password field.
    const std::string nul = "нулевые или управляющие байты";
    // Name lengths are UTF-8 bytes: 7 Cyrillic letters make 14, 8 make 16. A password length of 32
    // over a shorter digest takes padding zeros into the field, and 2 cuts it to "$1". Sizes such
    // as 50 and 154 are not multiples of 67 and are logged. "Инженер" anywhere but first is
    // locked, and a first record without a password is locked too. A repeated name logs in to its
    // first record. Only the case that converts a clear password rewrites the file.
    const Case cases[] = {
        {"editing password of one NUL byte",
         rawRecord("Инженер", 14, std::string(1, '\0'), 1, 0) + viewer, 2,
         {{"Инженер", "", 0}, {"Инженер", "x", 0}, {"Оператор", "", 2}},
         {{1, "Инженер", nul.c_str()}}, {nul.c_str()}, true},
        {"editing password with NULs after a text",
         rawRecord("Инженер", 14, std::string("pw\0\0", 4), 4, 0) + viewer, 2,
         {{"Инженер", "pw", 0}, {"Инженер", "", 0}}, {{1, "Инженер", nul.c_str()}}, {nul.c_str()}, true},
        {"digest whose length byte takes a padding zero", rawRecord("Инженер", 14, pw, 32, 0) + viewer, 2,
         {{"Инженер", "pw", 0}}, {{1, "Инженер", nul.c_str()}}, {nul.c_str()}, true},
        {"password length byte over 32", rawRecord("Инженер", 14, pw, 40, 0) + viewer, 2,
         {{"Инженер", "pw", 0}}, {{1, "Инженер", "длина ее пароля 40 больше 32"}}, {"длина ее пароля"}, true},
        {"digest cut to \"$1\" by its length byte", rawRecord("Инженер", 14, pw, 2, 0) + viewer, 2,
         {{"Инженер", "$1", 0}, {"Инженер", "pw", 0}}, {{1, "Инженер", "свертка ее пароля повреждена"}},
         {"свертка"}, true},
        {"digest with a character that is no base64", record("Инженер", damagedDigest, 0) + viewer, 2,
         {{"Инженер", "pw", 0}}, {{1, "Инженер", "свертка ее пароля повреждена"}}, {"свертка"}, true},
        {"name length byte over 32", rawRecord("Инженер", 40, pw, pw.size(), 0) + viewer, 2,
         {{"Инженер", "pw", 0}}, {{1, "Инженер", "длина ее имени 40 больше 32"}}, {"длина ее имени"}, true},
        {"viewing account with an empty field and no flag", editor + record("Оператор", "", 0), 2,
         {{"Оператор", "", 0}, {"Оператор", "x", 0}, {"Инженер", "pw", 1}},
         {{2, "Оператор", "ее пароль пуст"}}, {"Пароль ей может задать заново"}, true},
        {"viewing account with a password and the no-password flag", editor + record("Оператор", op, 1), 2,
         {{"Оператор", "x", 0}, {"Оператор", "op", 0}}, {{2, "Оператор", "поле пароля не пусто"}},
         {"поле пароля не пусто"}, true},
        {"viewing password of NUL bytes", editor + rawRecord("Оператор", 16, std::string(2, '\0'), 2, 0), 2,
         {{"Оператор", "", 0}}, {{2, "Оператор", nul.c_str()}}, {nul.c_str()}, true},
        {"clear viewing password beside a damaged record",
         editor + record("Оператор", "op-1", 0) + record("Мастер", "", 0), 3,
         {{"Оператор", "op-1", 2}, {"Оператор", "op", 0}, {"Мастер", "", 0}, {"Инженер", "pw", 1}},
         {{3, "Мастер", "ее пароль пуст"}}, {"пароль пуст"}, false},
        {"\"Оператор\" first and \"Инженер\" second, both without password",
         record("Оператор", "", 1) + record("Инженер", "", 1), 2,
         {{"Инженер", "any", 0}, {"Инженер", "", 0}, {"Оператор", "", 0}},
         {{1, "Оператор", "первая, то есть с правом изменений, и записана без пароля"},
          {2, "Инженер", "стоит на месте 2"}},
         {"\"Оператор\"", "\"Инженер\""}, true},
        {"\"Инженер\" third beside another editing name",
         record("Главный", pw, 0) + viewer + record("Инженер", pw, 0), 3,
         {{"Главный", "pw", 1}, {"Инженер", "pw", 0}, {"Оператор", "x", 2}},
         {{3, "Инженер", "стоит на месте 3"}}, {"на месте 3"}, true},
        {"the editing name again without password", editor + record("Инженер", "", 1), 2,
         {{"Инженер", "pw", 1}, {"Инженер", "x", 0}}, {}, {"на месте 2"}, true},
        {"a viewing name twice", editor + viewer + record("Оператор", op, 0), 3,
         {{"Оператор", "x", 2}, {"Оператор", "op", 2}}, {}, {"ее имя уже носит запись 2"}, true},
        {"three sound records", editor + viewer + record("Мастер", op, 0), 3,
         {{"Мастер", "op", 3}, {"Мастер", "x", 0}, {"Оператор", "", 2}, {"Инженер", "pw", 1}}, {}, {}, true},
        {"empty file", "", 0, {{"Инженер", "", 0}}, {}, {"нет учетных записей"}, true},
        {"file shorter than a record", editor.substr(0, 50), 0, {{"Инженер", "pw", 0}}, {},
         {"длина 50 не кратна 67", "нет учетных записей"}, true},
        {"two records and a rest", editor + viewer + std::string(20, 'x'), 2, {{"Инженер", "pw", 1}}, {},
         {"длина 154 не кратна 67"}, true},
        {"clear password before a rest", editor + record("Оператор", "op-1", 0) + std::string(10, 'x'), 2,
         {{"Оператор", "op-1", 2}}, {}, {"не кратна 67"}, true},
        {"four records", editor + viewer + record("Мастер", op, 0) + record("Четвертый", "", 1), 3,
         {{"Мастер", "op", 3}, {"Четвертый", "", 0}}, {}, {"больше трех учетных записей"}, true},
    };
    std::vector<std::string> log;
    runtime().addLog = [&log](const std::string& s) { log.push_back(s); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        log.clear();
        writeAll(c.bytes);
        TMivoUserBase users;
        users.LoadFromFile(file);
        EXPECT_EQ(users.Count, c.count);
        for (const Try& t : c.tries) {
            SCOPED_TRACE(std::string(t.name) + " / " + t.typed);
            // Starting each try from index 0 ties the expected account to this try alone.
            users.CurrentUserIndex = 0;
            EXPECT_EQ(users.Login(t.name, t.typed), t.account > 0);
            EXPECT_EQ(users.CurrentUserIndex, t.account);
            // The header shows the name logged in to, and "Инженер" only with its rights.
            if (t.account > 0) {
                EXPECT_EQ(users.CurrentUserName(), t.name);
                // Logging in as "Инженер" must also give editing rights.
                EXPECT_TRUE(users.CurrentUserName() != "Инженер" || users.CanEdit());
                continue;
            }
            // The expected lock for the typed name, if the case lists one.
            const auto lock = std::find_if(c.locks.begin(), c.locks.end(),
                                           [&t](const Lock& l) { return std::string(l.name) == t.name; });
            const std::string why = users.LockedReason(t.name);
            if (lock == c.locks.end()) {
                EXPECT_EQ(why, "");
                continue;
            }
            EXPECT_NE(why.find("Учетная запись \"" + std::string(t.name) + "\" заблокирована"), std::string::npos)
                << why;
            EXPECT_NE(why.find(lock->reason), std::string::npos) << why;
        }
        // The log holds as many lines as the case lists, and each contains its expected part in
        // the same order.
        EXPECT_EQ(log.size(), c.logged.size()) << ::testing::PrintToString(log);
        for (std::size_t i = 0; i < std::min(log.size(), c.logged.size()); ++i)
            EXPECT_NE(log[i].find(c.logged[i]), std::string::npos) << log[i];
        const std::string now = readAll();
        if (c.kept) {
            EXPECT_EQ(now, c.bytes);
        }
        // Even in a rewritten file, every locked record keeps its bytes.
        for (const Lock& l : c.locks)
            EXPECT_EQ(now.substr((l.record - 1) * UserRecordSize, UserRecordSize),
                      c.bytes.substr((l.record - 1) * UserRecordSize, UserRecordSize))
                << "record " << l.record << " is written back as it was";
    }
    resetRuntime();
}

TEST_F(AccountsTest, SetUserTable)
{
    TMivoUserBase users;
    // The numbers follow insertion order; names are matched with letter case, and a name already
    // present keeps its number.
    EXPECT_EQ(users.SetUser("Инженер", "a"), 1);
    EXPECT_EQ(users.SetUser("Оператор", ""), 2);
    EXPECT_EQ(users.SetUser("оператор", "x"), 3) << "letter case makes another name";
    EXPECT_EQ(users.SetUser("Оператор", "new"), 2) << "same name keeps its number";
    // The table holds at most three accounts, so a fourth name gets 0.
    EXPECT_EQ(users.SetUser("Четвертый", "p"), 0) << "a fourth new name";
    EXPECT_EQ(users.SetUser("Инженер", ""), 0) << "the editing account never goes without a password";
    EXPECT_FALSE(users.Login("Инженер", "anything")) << "an empty password would let any password in";
    EXPECT_TRUE(users.Login("Инженер", "a"));
    EXPECT_EQ(users.Count, 3);

    // A name cut to 32 bytes would not be the name typed: it is refused whole.
    TMivoUserBase longNames;
    // 17 letters at 2 bytes each make 34, over the 32-byte limit; 33 Latin bytes are refused the
    // same way.
    EXPECT_EQ(longNames.SetUser("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", "p"), 0) << "17 Cyrillic letters are 34 bytes";
    EXPECT_EQ(longNames.SetUser(std::string(33, 'n'), ""), 0);
    EXPECT_EQ(longNames.Count, 0);
    EXPECT_EQ(longNames.SetUser("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", "p"), 1) << "16 letters fit";
    EXPECT_EQ(longNames.SetUser(std::string(32, 'n'), ""), 2);
    // A viewing account with an empty password logs in.
    EXPECT_TRUE(longNames.Login(std::string(32, 'n'), ""));

    // The digest pads with zeros: a password of NUL bytes would be the empty one.
    EXPECT_EQ(longNames.SetUser("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", std::string(1, '\0')), 0);
    EXPECT_EQ(longNames.SetUser("Мастер", std::string("m\0", 2)), 0);
    EXPECT_TRUE(longNames.Login("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", "p"));
    EXPECT_FALSE(longNames.Login("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", ""));

    // "Инженер" is the editing account's name, never a viewing account's.
    EXPECT_EQ(longNames.SetUser("Инженер", "e"), 0);
    // The refused names left the count at 2.
    EXPECT_EQ(longNames.Count, 2);

    // Names of 32 bytes load back whole and log in.
    longNames.SaveToFile(file);
    TMivoUserBase back;
    back.LoadFromFile(file);
    EXPECT_EQ(back.Count, 2);
    EXPECT_TRUE(back.Login("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", "p"));
    // The 32-byte name kept its empty password, so any password gets in, and it carries no lock.
    EXPECT_TRUE(back.Login(std::string(32, 'n'), "any"));
    EXPECT_EQ(back.LockedReason(std::string(32, 'n')), "");
}

TEST_F(AccountsTest, LoginRules)
{
    TMivoUserBase users;
    users.SetUser("Инженер", "pw");
    users.SetUser("Оператор", "");
    // A new table starts with nobody logged in and no editing rights.
    EXPECT_EQ(users.CurrentUserIndex, 0);
    EXPECT_FALSE(users.CanEdit());

    // The viewing account has no password, so any password logs in.
    EXPECT_TRUE(users.Login("Оператор", "anything"));
    EXPECT_EQ(users.CurrentUserIndex, 2);
    EXPECT_FALSE(users.Login("Инженер", "wrong"));
    EXPECT_EQ(users.CurrentUserIndex, 2) << "a failed login keeps the current account";
    // Names match with letter case: "инженер" is not the editing account.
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
    // With no file and no installed password the two default accounts load, and the editing one
    // refuses everything typed, even "$1$" and its own name.
    locked.LoadOrDefault(file, std::nullopt);
    EXPECT_EQ(locked.Count, 2);
    EXPECT_EQ(locked.Users[0].Name(), "Инженер");
    for (const char* typed : {"", "$1$", "Инженер"})
        EXPECT_FALSE(locked.Login("Инженер", typed)) << typed;
    EXPECT_TRUE(locked.Login("Оператор", ""));
    EXPECT_FALSE(fs::exists(file)) << "defaults are not written until saved";

    TMivoUserBase installed;
    // An installed password becomes the editing account's password.
    installed.LoadOrDefault(file, std::string("demo-7"));
    EXPECT_TRUE(installed.Login("Инженер", "demo-7"));
    EXPECT_EQ(installed.CurrentUserIndex, 1);
}

TEST_F(AccountsTest, FileErrorsRaise)
{
    TMivoUserBase users;
    // A missing file raises EInOutError instead of loading an empty table.
    EXPECT_THROW(users.LoadFromFile((dir / "missing.dll").string()), EInOutError);
    users.SetUser("Инженер", "pw");
    writeAll(record("Old", "", 1));
    // The temporary file's name taken by a folder: root cannot write past it.
    fs::create_directories(file + ".tmp");
    // Saving goes through file + ".tmp"; with that name taken the save throws, and the old file is
    // left as it was.
    EXPECT_THROW(users.SaveToFile(file), EInOutError);
    TMivoUserBase kept;
    kept.LoadFromFile(file);
    EXPECT_EQ(kept.Users[0].Name(), "Old");
}

TEST(PasswordDigest, SaltedAndVerified)
{
    const std::string a = HashPassword("same");
    const std::string b = HashPassword("same");
    // Salting makes two digests of one password differ, yet each verifies it and each fits the
    // password field.
    EXPECT_NE(a, b);
    EXPECT_LE(a.size(), UserFieldSize);
    EXPECT_TRUE(VerifyPassword(a, "same"));
    EXPECT_TRUE(VerifyPassword(b, "same"));
    EXPECT_FALSE(VerifyPassword(a, "Same"));
    // "$1$" alone verifies no password, not even the empty one.
    EXPECT_FALSE(VerifyPassword("$1$", ""));
    EXPECT_FALSE(VerifyPassword(a, std::string("same\0", 5))) << "its digest is the digest of \"same\"";
    // A field that is not a digest is compared as clear text, in full.
    EXPECT_TRUE(VerifyPassword("clear", "clear"));
    EXPECT_FALSE(VerifyPassword("clear", "clea"));
}

} // namespace
} // namespace mivo::test
