// Accounts in the main window: viewing rights at start-up, login through the
// user label, and the compare dialog behind the manager's load.
#include "desk_fixture.h"
#include "gui_app.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "ui/classMivoAppLCL.h"
#include "ui/dialogs/fUser.h"
#include "ui/dialogs/formCompareApps.h"
#include "ui/mainform.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace mivo::test {
namespace {

// Each test works in a fresh temporary folder with a newly built main window; the folder, the
// working folder and the editing-password variable are all restored in TearDown.
class AccountsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guiApp();
        resetRuntime();
        folder = makeTempFolder();
        // The accounts file lies below the working folder: work in the temporary one.
        home = std::filesystem::current_path();
        // UsersFileName is relative, so from here it resolves inside the temporary folder.
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        // The window goes first, before the working folder, the environment and the runtime it
        // uses are put back.
        window.reset();
        std::filesystem::current_path(home);
        // Drops the installed editing password so it cannot reach other tests.
        unsetenv(EditorPasswordVariable);
        resetRuntime();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(folder, ec);
    }
    void open()
    {
        // Settings come from data/settings/ below the folder the tests started in.
        window = std::make_unique<TMivoMain>(folder, (home / "data/settings/").string());
        window->show();
    }
    // Answers the next modal dialog with a login.
    void loginSoon(const char* name, const char* password)
    {
        refusal.clear();
        // The timer has no context object and fires once the next event loop runs, which is the
        // modal login dialog opened by UserLabelClick. A failed ASSERT_NE only leaves the lambda.
        QTimer::singleShot(0, [this, name, password] {
            auto* form = qobject_cast<TFormUser*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            form->ComboBox1->setEditText(QString::fromUtf8(name));
            form->Edit1->setText(QString::fromUtf8(password));
            form->BitBtn1->click();
            // A refused login leaves the dialog open with its reason: give up.
            if (form->isVisible()) {
                // refusal stays empty when the login goes through.
                refusal = form->LabelLogin->text();
                form->BitBtn2->click();
            }
        });
    }

    QString refusal;
    std::string folder;
    std::filesystem::path home;
    std::unique_ptr<TMivoMain> window;
};

TEST_F(AccountsWindowTest, StartsWithViewingRightsOnly)
{
    open();
    const TMivoUserBase& users = window->Manager().Users;
    // With no accounts file the manager has the two default accounts and nobody logged in.
    EXPECT_EQ(users.Count, 2);
    EXPECT_EQ(users.CurrentUserIndex, 0);
    EXPECT_FALSE(window->Manager().CanEdit());
    EXPECT_TRUE(window->UserLabel->text().contains("Вход не выполнен"));
    // Without an installed password the editing account cannot log in.
    loginSoon("Инженер", "");
    window->UserLabelClick();
    EXPECT_FALSE(window->Manager().CanEdit());
    EXPECT_TRUE(window->UserLabel->text().contains("Вход не выполнен"));
    EXPECT_FALSE(std::filesystem::exists(UsersFileName)) << "defaults are not written at start-up";
}

TEST_F(AccountsWindowTest, LoginThroughTheUserLabel)
{
    // Installs "demo-42" as the editing password for this test only.
    setenv(EditorPasswordVariable, "demo-42", 1);
    open();
    loginSoon("Оператор", "");
    window->UserLabelClick();
    EXPECT_TRUE(window->UserLabel->text().contains("Оператор"));
    EXPECT_FALSE(window->Manager().CanEdit());
    loginSoon("Инженер", "wrong");
    window->UserLabelClick();
    EXPECT_TRUE(window->UserLabel->text().contains("Оператор")) << "a failed login changes nothing";
    EXPECT_EQ(refusal, QString::fromUtf8(TFormUser::LoginRefusedText));
    loginSoon("Инженер", "demo-42");
    window->UserLabelClick();
    EXPECT_TRUE(window->UserLabel->text().contains("Инженер"));
    EXPECT_TRUE(window->Manager().CanEdit());
}

TEST_F(AccountsWindowTest, DamagedAccountsFileKeepsTheEditingAccountLocked)
{
    // "Инженер" stored with an empty password field: any password would do.
    setenv(EditorPasswordVariable, "demo-42", 1);
    // Builds a 67-byte record with the name length in byte 0, the name from byte 1 and the flag in
    // byte 66; the password field stays zero, so it reads as empty.
    auto rec = [](const std::string& name, std::uint8_t flag) {
        std::string r(UserRecordSize, '\0');
        r[0] = static_cast<char>(name.size());
        r.replace(1, name.size(), name);
        r[66] = static_cast<char>(flag);
        return r;
    };
    // The editing record has flag 0 and an empty password field, a form that locks it; the viewing
    // record has flag 1, no password.
    const std::string bytes = rec("Инженер", 0) + rec("Оператор", 1);
    std::filesystem::create_directories("data");
    std::ofstream(UsersFileName, std::ios::binary) << bytes;
    open();
    const std::string why = window->Manager().Users.LockedReason("Инженер");
    ASSERT_NE(why, "");
    // The lock's reason is also shown in the window's log.
    EXPECT_TRUE(window->MemoLog->toPlainText().contains(QString::fromStdString(why)));
    // Not even the installed password opens the locked account.
    for (const char* typed : {"any", "", "demo-42"}) {
        SCOPED_TRACE(typed);
        loginSoon("Инженер", typed);
        window->UserLabelClick();
        EXPECT_FALSE(window->Manager().CanEdit());
        EXPECT_EQ(refusal, QString::fromStdString(why)) << "the dialog says why";
    }
    loginSoon("Оператор", "");
    window->UserLabelClick();
    EXPECT_TRUE(window->UserLabel->text().contains("Оператор"));
    std::ifstream in(UsersFileName, std::ios::binary);
    // Neither loading nor the logins rewrote the file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(AccountsWindowTest, CompareDialogAnswersTheManager)
{
    open();
    TApp& loaded = AppAt(AddApp());
    loaded.SetName("Установка");
    TApp& stored = AppAt(AddApp());
    stored.SetName("Установка");
    // The window installs a handler for the manager's compare request.
    ASSERT_TRUE(window->Manager().OnCompareApp);
    for (bool accept : {false, true}) {
        QTimer::singleShot(0, [accept] {
            auto* form = qobject_cast<TFormCompareApp*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            if (accept)
                form->accept();
            else
                form->close();
        });
        // cont starts opposite to the expected answer, so a handler that leaves it alone fails the
        // check.
        bool cont = !accept;
        window->Manager().OnCompareApp(window->Manager(), loaded, stored, cont);
        EXPECT_EQ(cont, accept);
    }
}

} // namespace
} // namespace mivo::test
