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
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

class AccountsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guiApp();
        resetRuntime();
        folder = makeTempFolder();
        // The accounts file lies below the working folder: work in the temporary one.
        home = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        window.reset();
        std::filesystem::current_path(home);
        unsetenv(EditorPasswordVariable);
        resetRuntime();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    void open()
    {
        window = std::make_unique<TMivoMain>(folder, (home / "data/settings/").string());
        window->show();
    }
    // Answers the next modal dialog with a login.
    void loginSoon(const char* name, const char* password)
    {
        refusal.clear();
        QTimer::singleShot(0, [this, name, password] {
            auto* form = qobject_cast<TFormUser*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            form->ComboBox1->setEditText(QString::fromUtf8(name));
            form->Edit1->setText(QString::fromUtf8(password));
            form->BitBtn1->click();
            // A refused login leaves the dialog open with its reason: give up.
            if (form->isVisible()) {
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

TEST_F(AccountsWindowTest, CompareDialogAnswersTheManager)
{
    open();
    TApp& loaded = AppAt(AddApp());
    loaded.SetName("Установка");
    TApp& stored = AppAt(AddApp());
    stored.SetName("Установка");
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
        bool cont = !accept;
        window->Manager().OnCompareApp(window->Manager(), loaded, stored, cont);
        EXPECT_EQ(cont, accept);
    }
}

} // namespace
} // namespace mivo::test
