// The account dialog and the compare-on-load dialog, offscreen.
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "ui/dialogs/fUser.h"
#include "ui/dialogs/formCompareApps.h"
#include "ui/model/unitUsersPasswords.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace mivo::test {
namespace {

// Kept at namespace scope because QApplication holds on to argc and argv for its whole life.
int argc = 1;
char arg0[] = "accounts_gui_test";
char* argv[] = {arg0, nullptr};

class GuiTest : public ::testing::Test {
protected:
    // Runs once per suite: it picks the offscreen platform unless the environment already names
    // one, and creates a single QApplication that stays for the rest of the process, since a
    // second one cannot be made.
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        // Each test starts from a reset runtime with two accounts: number 1 "Инженер" with
        // password "pw", number 2 "Оператор" with none. CurrentUserIndex 0 means nobody is logged
        // in.
        resetRuntime();
        users.SetUser("Инженер", "pw");
        users.SetUser("Оператор", "");
    }
    // Resets again so accounts and applications made by one test do not reach the next.
    void TearDown() override { resetRuntime(); }

    TMivoUserBase users;
};

TEST_F(GuiTest, EditingAreaOnlyForTheEditingAccount)
{
    TFormUser form(users);
    // Index 0 (nobody) and 2 (the viewing account) both get the hidden label, a panel that will
    // not open and a Button3 that adds nobody.
    for (std::int32_t account : {0, 2}) {
        SCOPED_TRACE(account);
        users.CurrentUserIndex = account;
        form.Prepare();
        form.show();
        EXPECT_FALSE(form.Label5->isVisible());
        form.Label5Click();
        EXPECT_FALSE(form.EditPanel->isVisible());
        form.Button3Click();
        EXPECT_EQ(users.Count, 2) << "a viewing account adds nobody";
        form.hide();
    }
    // Account 1 holds editing rights: the label shows, and Button3 becomes enabled only once the
    // editing panel is open.
    users.CurrentUserIndex = 1;
    form.Prepare();
    form.show();
    EXPECT_TRUE(form.Label5->isVisible());
    EXPECT_FALSE(form.Button3->isEnabled());
    form.Label5Click();
    EXPECT_TRUE(form.EditPanel->isVisible());
    EXPECT_TRUE(form.Button3->isEnabled());
    EXPECT_EQ(form.Label3->text(), "Пользователей: 2");
    // The memo lists the names one per line, in table order.
    EXPECT_EQ(form.Memo1->toPlainText(), "Инженер\nОператор");

    form.ComboBox1->setEditText("Мастер");
    form.Edit1->setText("m1");
    form.Button3Click();
    EXPECT_EQ(form.Label4->text(), "Добавлен!");
    EXPECT_EQ(users.Count, 3);
    form.ComboBox1->setEditText("Четвертый");
    // The table holds at most three accounts, so a fourth name is refused.
    form.Button3Click();
    EXPECT_EQ(form.Label4->text(), "Не добавлен!");
    EXPECT_EQ(form.Memo1->toPlainText().count('\n'), 2);
    // Adding "m1" as a password must not make it appear in the name list.
    EXPECT_EQ(form.Memo1->toPlainText().indexOf("m1"), -1) << "passwords are never listed";
}

// Types text as a keyboard with its layout does: one key event per character.
void typeText(QWidget* w, const QString& text)
{
    // Each QChar goes as the text of a key click with Key_unknown, so the widget handles it as
    // typed input and not as a text set directly.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

TEST_F(GuiTest, TypedNameOverThirtyTwoBytesIsRefusedWhole)
{
    users.CurrentUserIndex = 1;
    TFormUser form(users);
    form.show();
    form.Label5Click();
    struct Case {
        const char* name;
        const char* said;
        std::int32_t count;
    };
    // UTF-8 byte counts against the 32-byte limit: a Cyrillic letter takes 2 bytes, so 20 letters
    // and 2 spaces make 42, 16 letters and a hyphen make 33, and 15 letters and a space make 31.
    // The Latin line is 33 bytes.
    const Case cases[] = {
        {"Старший оператор смены", TFormUser::NameTooLongText, 2}, // 42 bytes
        {"Оператор-наладчик", TFormUser::NameTooLongText, 2},      // 33 bytes
        {"abcdefghijklmnopqrstuvwxyz0123456", TFormUser::NameTooLongText, 2},
        {"Старший оператор", "Добавлен!", 3}, // 31 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are cleared so each case types into empty fields.
        form.ComboBox1->lineEdit()->clear();
        typeText(form.ComboBox1->lineEdit(), QString::fromUtf8(c.name));
        form.Edit1->clear();
        typeText(form.Edit1, "s1");
        // click() goes through the button's signal, as a user would, rather than calling
        // Button3Click.
        form.Button3->click();
        EXPECT_EQ(form.Label4->text(), QString::fromUtf8(c.said));
        EXPECT_EQ(users.Count, c.count);
        // The name count taken from the memo matches the table, so no refused name shows up cut.
        EXPECT_EQ(form.Memo1->toPlainText().count('\n') + 1, c.count) << "nothing cut is listed";
    }
    // The name added is the name typed: it logs in.
    users.CurrentUserIndex = 0;
    // Logging in with the full typed name reaching account 3 proves it was stored uncut.
    EXPECT_TRUE(users.Login("Старший оператор", "s1"));
    EXPECT_EQ(users.CurrentUserIndex, 3);
}

TEST_F(GuiTest, PasswordFieldIsClearedAndMaskedEachTime)
{
    TFormUser form(users);
    form.Edit1->setText("typed");
    // Checking BitBtn3 unmasks the password field.
    form.BitBtn3->setChecked(true);
    EXPECT_EQ(form.Edit1->echoMode(), QLineEdit::Normal);
    // Prepare clears the typed text and masks the field again.
    form.Prepare();
    EXPECT_TRUE(form.Edit1->text().isEmpty());
    EXPECT_EQ(form.Edit1->echoMode(), QLineEdit::Password);
}

TEST_F(GuiTest, LoginThroughTheDialog)
{
    TFormUser form(users);
    struct Case {
        const char* name;
        const char* password;
        bool accept;
        bool refused;
        std::int32_t account;
    };
    // Failed logins from index 0 keep 0; Cancel with the right password also keeps 0. The viewing
    // account with an empty password gives 2, a wrong password from there keeps 2, and the right
    // editing password gives 1.
    const Case cases[] = {
        {"Инженер", "wrong", true, true, 0},
        {"Инженер", "", true, true, 0},
        {"Никто", "pw", true, true, 0},
        {"Инженер", "pw", false, false, 0},
        {"Оператор", "", true, false, 2},
        {"Инженер", "bad", true, true, 2},
        {"Инженер", "pw", true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        bool stayedOpen = false;
        QString said;
        // A zero-delay timer fires once Run has entered its modal loop, so the lambda acts on the
        // open dialog; it cancels a dialog that stayed open, which lets Run return.
        QTimer::singleShot(0, &form, [&] {
            form.ComboBox1->setEditText(QString::fromUtf8(c.name));
            form.Edit1->setText(QString::fromUtf8(c.password));
            (c.accept ? form.BitBtn1 : form.BitBtn2)->click();
            // A refused login keeps the dialog open with the reason; Cancel closes it.
            stayedOpen = form.isVisible();
            said = form.LabelLogin->isVisible() ? form.LabelLogin->text() : QString();
            if (stayedOpen)
                form.BitBtn2->click();
        });
        // Run returns true only for an accepted login.
        const bool ok = form.Run();
        EXPECT_EQ(users.CurrentUserIndex, c.account);
        // After each case's Run the password field is empty, whatever the outcome.
        EXPECT_TRUE(form.Edit1->text().isEmpty());
        EXPECT_EQ(ok, c.accept && !c.refused);
        EXPECT_EQ(stayedOpen, c.refused);
        EXPECT_EQ(said, c.refused ? QString::fromUtf8(TFormUser::LoginRefusedText) : QString());
    }
}

// Lists a tree depth first, each item's column 0 text indented by one space per level, so the
// nesting shows in plain string comparisons; std::function lets the lambda call itself.
std::vector<QString> treeTexts(QTreeWidget* tree)
{
    std::vector<QString> out;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        out.push_back(QString(depth, ' ') + item->text(0));
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return out;
}

TEST_F(GuiTest, CompareDialogShowsBothApplications)
{
    TApp& loaded = AppAt(AddApp());
    loaded.SetName("Установка");
    loaded.appid = 7;
    TProc& p = loaded.AddNewProcessor();
    p.SetName("P1");
    auto& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
    v.SetName("T1");
    v.role = vrCV;
    auto& vs = static_cast<TVarSet&>(*p.AddRegisteredComponent(ctVarSet));
    vs.SetName("VS1");
    // Member 0 is the set's reference to T1 by its index among the processor's variables; the tree
    // shows it under the set with its role in parentheses.
    vs.AddMember(0);
    TApp& stored = AppAt(AddApp());
    stored.SetName("Установка");
    // The stored application has no processors, so its tree holds only the root.
    stored.appid = 3;

    TFormCompareApp dialog;
    dialog.ShowComparison(loaded, stored);
    EXPECT_EQ(dialog.LabelAppIDLoadApp->text(), "7");
    EXPECT_EQ(dialog.LabelNameFindApp->text(), "Установка");
    EXPECT_EQ(dialog.LabelAppIDFindApp->text(), "3");
    EXPECT_EQ(treeTexts(dialog.TreeViewLoadApp),
              (std::vector<QString>{"Установка", " P1", "  VS1", "   T1 (CV)"}));
    EXPECT_EQ(treeTexts(dialog.TreeViewFindApp), std::vector<QString>{"Установка"});
    // The processor node comes out expanded.
    EXPECT_TRUE(dialog.TreeViewLoadApp->topLevelItem(0)->child(0)->isExpanded());

    // The zero-delay timer closes the dialog from inside Ask's modal loop.
    QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
    EXPECT_FALSE(dialog.Ask(loaded, stored)) << "the close button cancels";
    // After Ask returns, the stored-application tree is empty.
    EXPECT_EQ(dialog.TreeViewFindApp->topLevelItemCount(), 0);
    QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
    EXPECT_TRUE(dialog.Ask(loaded, stored));
}

// An application as the database holds it: one processor, one set, its
// variables with the roles their last history rows gave.
TApp& storedApp(const char* name, std::int32_t id, const char* procName, const char* setName,
                std::initializer_list<std::pair<const char*, TVarRole>> vars)
{
    // Both the database order and the set's members are filled: each variable is added to the set
    // by its index, one less than the processor's variable count right after adding it. The
    // returned reference points into the application table.
    TApp& stored = AppAt(AddApp());
    stored.SetName(name);
    stored.SetDBOrder(id);
    TProc& p = stored.AddNewProcessor();
    p.SetName(procName);
    auto& vs = static_cast<TVarSet&>(*p.AddRegisteredComponent(ctVarSet));
    vs.SetName(setName);
    for (const auto& [varName, role] : vars) {
        auto& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
        v.SetName(varName);
        v.role = role;
        vs.AddMember(p.GetVarCount() - 1);
    }
    return stored;
}

TEST_F(GuiTest, CompareDialogShowsTheStoredIdAndRoles)
{
    // Neither gives an "appid"; the database keeps the stored one under id 4,
    // which is not its "appid": both show -1.
    TApp& loaded = AppAt(AddApp());
    loaded.SetName("Установка");
    // Role 0xFF matches no role and is listed with no suffix.
    TApp& stored = storedApp("Установка", 4, "P1", "VS1", {{"F1", vrMV}, {"T1", vrCV}, {"Q1", vrDV}, {"N1", 0xFF}});

    TFormCompareApp dialog;
    dialog.ShowComparison(loaded, stored);
    EXPECT_EQ(dialog.LabelAppIDLoadApp->text(), "-1");
    EXPECT_EQ(dialog.LabelAppIDFindApp->text(), "-1");
    EXPECT_EQ(treeTexts(dialog.TreeViewFindApp),
              (std::vector<QString>{"Установка", " P1", "  VS1", "   F1 (MV)", "   T1 (CV)", "   Q1 (DV)", "   N1"}));
}

TEST_F(GuiTest, Screenshots)
{
    // Takes screenshots only when MIVO_PAGE_SHOTS names a folder; otherwise the test is skipped.
    const char* dir = std::getenv("MIVO_PAGE_SHOTS");
    if (!dir)
        GTEST_SKIP() << "MIVO_PAGE_SHOTS not set";
    TFormUser form(users);
    QTimer::singleShot(0, &form, [&] {
        form.ComboBox1->setEditText("Инженер");
        form.Edit1->setText("wrong");
        form.BitBtn1->click();
        // Events are processed before grabbing so the refusal reason is drawn in the picture;
        // Cancel then ends Run.
        QCoreApplication::processEvents();
        form.grab().save(QString(dir) + "/login_refused.png");
        form.BitBtn2->click();
    });
    form.Run();

    users.CurrentUserIndex = 1;
    form.Prepare();
    form.show();
    form.Label5Click();
    form.ComboBox1->lineEdit()->clear();
    // A 42-byte name, refused, leaves the reason on the form for the second picture.
    typeText(form.ComboBox1->lineEdit(), QStringLiteral("Старший оператор смены"));
    form.Button3->click();
    QCoreApplication::processEvents();
    form.grab().save(QString(dir) + "/name_refused.png");
    form.hide();

    TApp& loaded = AppAt(AddApp());
    loaded.SetName("Установка");
    TApp& stored = storedApp("Установка", 1, "Колонна К-1", "Основной набор",
                             {{"F-101", vrMV}, {"TI-102", vrCV}, {"FI-104", vrDV}});
    TFormCompareApp dialog;
    dialog.ShowComparison(loaded, stored);
    dialog.show();
    QCoreApplication::processEvents();
    dialog.grab().save(QString(dir) + "/compare.png");
}

} // namespace
} // namespace mivo::test
