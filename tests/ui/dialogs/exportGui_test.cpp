// The mask editor and the archive export dialog as forms, offscreen, in a
// working folder of their own with a "data" folder below it.
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "storage/uDatabase.h"
#include "storage/uExportArchive.h"
#include "storage/uExportMask.h"
#include "storage/uSqlite.h"
#include "ui/dialogs/FormCreateMask.h"
#include "ui/dialogs/FormExportDatabaseCsv.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace mivo::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// QApplication keeps references to argc and argv for as long as it lives, so they are kept at
// namespace scope, where they outlast the application created once for the whole suite.
int argc = 1;
char arg0[] = "export_gui_test";
char* argv[] = {arg0, nullptr};

// Collects the text of every row from top to bottom, so a whole list's content and order can be
// compared in one expectation.
Names items(const QListWidget& l)
{
    Names out;
    for (int i = 0; i < l.count(); ++i)
        out.push_back(l.item(i)->text().toStdString());
    return out;
}

// Makes the one row with exactly this text current, and the form's move commands then act on it.
// If no row or several rows match, the ASSERT fails and returns from this helper only, and the
// calling test goes on.
void select(QListWidget& l, const std::string& text)
{
    const auto found = l.findItems(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text;
    l.setCurrentItem(found.front());
}

// Gives the text of the single selected row, or an empty string when none or several rows are
// selected. This lets a test check that a moved row is still the selected one.
std::string selected(const QListWidget& l)
{
    const auto sel = l.selectedItems();
    return sel.size() == 1 ? sel.front()->text().toStdString() : std::string();
}

// Reads the whole file in binary mode, so line ends are compared exactly as they were written. A
// file that does not exist reads as an empty string.
std::string fileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test runs with a fresh temporary folder as the current directory, with a "data" folder
// inside it. Message boxes and file dialogs go through hooks: these record what was asked and
// reply with answer and chosenFile, so no test ever blocks on a modal window.
class ExportGui : public ::testing::Test {
protected:
    // The offscreen platform is used unless the environment already names one, so the widgets need
    // no display. One QApplication is made for the whole suite and is never deleted, because the
    // widgets need one to exist.
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        // The runtime is reset at the start and again in TearDown, so no state leaks between
        // tests.
        resetRuntime();
        oldCwd = fs::current_path();
        char templ[] = "/tmp/mivo-export-gui-XXXXXX";
        // mkdtemp replaces the XXXXXX in templ in place and creates the folder; a null result
        // means no folder was made, and SetUp stops.
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        fs::create_directories(root + "/data");
        fs::current_path(root);
        // The masks folder is asked for only after the current directory has moved into the test's
        // own folder.
        masks = MasksFolder();
        // Every message or question records its text in shown and returns answer, which is true
        // unless the test sets it to false.
        TMivoAppLCL::DialogHook() = [this](const TDeskShown& s) {
            shown.push_back(s.Text);
            return answer;
        };
        // Every file dialog records whether it was a save dialog and which name it offered, then
        // returns chosenFile. Left empty, chosenFile is how the tests cancel a file dialog.
        ExportFileDialogHook() = [this](QWidget*, bool save, const std::string& preset) {
            fileAsks.push_back({save, preset});
            return chosenFile;
        };
    }
    void TearDown() override
    {
        // The hooks capture this, so they are cleared before the fixture goes away.
        TMivoAppLCL::DialogHook() = nullptr;
        ExportFileDialogHook() = nullptr;
        ExportModalHook() = nullptr;
        // The old directory is restored before root is removed, so the folder being deleted is no
        // longer current. The error_code overload keeps a failed removal from throwing during
        // teardown.
        fs::current_path(oldCwd);
        std::error_code ec;
        fs::remove_all(root, ec);
        resetRuntime();
    }

    // Writes name.msk straight into the masks folder, creating the folder if needed. masks is
    // joined to the name without a separator, so it has to end with one.
    void writeMask(const std::string& name, const std::string& text)
    {
        fs::create_directories(masks);
        std::ofstream(masks + name + ".msk") << text;
    }
    // The names are sorted so that comparisons do not depend on the order in which the folder
    // lists its files.
    Names maskFiles()
    {
        Names names = ListMaskNames(masks);
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path oldCwd;
    std::string root;
    std::string masks;
    Names shown;
    // The reply every question gets, where true means yes; tests set it to false to decline.
    bool answer = true;
    // One entry per file dialog, in order: a save flag and the name that was offered.
    std::vector<std::pair<bool, std::string>> fileAsks;
    std::string chosenFile;
};

// ---- The mask editor ----

TEST_F(ExportGui, EditorOpensOnCategoryZeroWithEverythingHidden)
{
    // A new mask, not an edit of an existing one, opens on the first category: all 28 of its rows
    // start hidden and the delete action is not shown.
    TFormCreateMaskDB f;
    f.PrepareMaskEditor(false, "");
    f.show();
    EXPECT_EQ(f.EditName->text(), "CustomMask");
    EXPECT_EQ(f.LabelCategory->text(), "\"Процессор\"");
    EXPECT_EQ(items(*f.ListHidden).size(), 28u);
    EXPECT_EQ(f.ListShown->count(), 0);
    EXPECT_EQ(f.TreeCategories->currentItem(), f.TreeCategories->topLevelItem(0));
    EXPECT_FALSE(f.ActionDelete->isVisible());
    f.hide();
}

TEST_F(ExportGui, ListMovesBetweenAndWithinTheLists)
{
    TFormCreateMaskDB f;
    f.show();
    f.SelectCategory(4); // rules: ActMode, ResultA, ResultC
    select(*f.ListHidden, "ResultA");
    // Only the selected row moves. The hidden list keeps its other rows in their old order.
    f.MoveSelectedToShown();
    EXPECT_EQ(items(*f.ListHidden), (Names{"ActMode", "ResultC"}));
    EXPECT_EQ(items(*f.ListShown), Names{"ResultA"});
    // The rows still hidden are appended after those already shown, keeping their order, which
    // gives ResultA, ActMode, ResultC.
    f.MoveAllToShown();
    EXPECT_EQ(items(*f.ListHidden), Names{});
    EXPECT_EQ(items(*f.ListShown), (Names{"ResultA", "ActMode", "ResultC"}));

    // Move up and down: the selected item changes place and stays selected; the ends do not move.
    select(*f.ListShown, "ResultC");
    // ResultC moves from index 2 to 1. Of the next two MoveUp calls, the first takes it to the top
    // and the second leaves the list unchanged.
    f.MoveUp();
    EXPECT_EQ(items(*f.ListShown), (Names{"ResultA", "ResultC", "ActMode"}));
    EXPECT_EQ(selected(*f.ListShown), "ResultC");
    f.MoveUp();
    f.MoveUp();
    EXPECT_EQ(items(*f.ListShown), (Names{"ResultC", "ResultA", "ActMode"}));
    EXPECT_EQ(selected(*f.ListShown), "ResultC");
    select(*f.ListShown, "ResultA");
    // ResultA moves from index 1 to the bottom, and the second MoveDown then changes nothing.
    f.MoveDown();
    f.MoveDown();
    EXPECT_EQ(items(*f.ListShown), (Names{"ResultC", "ActMode", "ResultA"}));
    EXPECT_EQ(selected(*f.ListShown), "ResultA");

    // Sorts.
    f.SortShown(true);
    EXPECT_EQ(items(*f.ListShown), (Names{"ActMode", "ResultA", "ResultC"}));
    f.SortShown(false);
    EXPECT_EQ(items(*f.ListShown), (Names{"ResultC", "ResultA", "ActMode"}));

    // Back to hidden: one, then all.
    select(*f.ListShown, "ResultA");
    f.MoveSelectedToHidden();
    EXPECT_EQ(items(*f.ListHidden), Names{"ResultA"});
    // The shown rows are appended after ResultA, which was already hidden, in their shown order
    // ResultC, ActMode.
    f.MoveAllToHidden();
    EXPECT_EQ(items(*f.ListHidden), (Names{"ResultA", "ResultC", "ActMode"}));
    EXPECT_EQ(f.ListShown->count(), 0);
    f.SortHidden(false);
    EXPECT_EQ(items(*f.ListHidden), (Names{"ResultC", "ResultA", "ActMode"}));
    f.SortHidden(true);
    EXPECT_EQ(items(*f.ListHidden), (Names{"ActMode", "ResultA", "ResultC"}));
    // Nothing selected: nothing moves.
    f.ListHidden->clearSelection();
    // The selection and the current item are both cleared, because select works through the
    // current item.
    f.ListHidden->setCurrentItem(nullptr);
    f.MoveSelectedToShown();
    EXPECT_EQ(f.ListShown->count(), 0);
    f.hide();
}

TEST_F(ExportGui, EachCategoryKeepsItsListsWhenTheTreeSwitches)
{
    TFormCreateMaskDB f;
    f.show();
    select(*f.ListHidden, "Penalty");
    f.MoveSelectedToShown();
    QTreeWidgetItem* pv = f.TreeCategories->topLevelItem(5);
    f.TreeCategories->setCurrentItem(pv);
    // The click signal is emitted by hand, since an offscreen test has no mouse. The current item
    // is set first, so the handler sees the same item a real click would.
    emit f.TreeCategories->itemClicked(pv, 0);
    EXPECT_EQ(f.LabelCategory->text(), "\"Переменные\"");
    EXPECT_EQ(f.ListHidden->count(), 101);
    select(*f.ListHidden, "SV");
    f.MoveSelectedToShown();
    // Each category keeps its own shown list: switching back to 0 and then to 5 brings back
    // Penalty and SV respectively.
    f.SelectCategory(0);
    EXPECT_EQ(items(*f.ListShown), Names{"Penalty"});
    f.SelectCategory(5);
    EXPECT_EQ(items(*f.ListShown), Names{"SV"});
    f.hide();
}

TEST_F(ExportGui, SavingANewMaskTwiceAsksAndCountsTheName)
{
    TFormCreateMaskDB f;
    f.PrepareMaskEditor(false, "");
    f.show();
    select(*f.ListHidden, "VesCV");
    f.MoveSelectedToShown();
    EXPECT_TRUE(f.SaveMaskToFolder());
    EXPECT_TRUE(shown.empty());
    // The second save finds CustomMask taken, asks once and, since answer is true, saves as
    // CustomMask(1).
    EXPECT_TRUE(f.SaveMaskToFolder());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Маска с данным именнем существует.Маска будет сохранена под именем \"CustomMask(1)\" продолжить?");
    EXPECT_EQ(maskFiles(), (Names{"CustomMask", "CustomMask(1)"}));
    // The file holds six sections in a fixed order, Processor, VS, EF, RS, Rule and PV. Each is a
    // heading line, then a count, then that many names: here Processor has 1 name, VesCV, and
    // every other section has 0.
    EXPECT_EQ(fileText(masks + "CustomMask(1).msk"), "Processor\n1\nVesCV\nVS\n0\nEF\n0\nRS\n0\nRule\n0\nPV\n0\n");
    answer = false; // declined: nothing written
    EXPECT_FALSE(f.SaveMaskToFolder());
    EXPECT_EQ(maskFiles(), (Names{"CustomMask", "CustomMask(1)"}));
    f.hide();
}

TEST_F(ExportGui, EditingAndRenamingMovesTheMask)
{
    // These mask files hold only a PV section. The editor shows that section as category 5, and
    // its other sections come out empty.
    writeMask("Old", "PV\n2\nSV\nEV\n");
    writeMask("Other", "PV\n1\nMove\n");
    TFormCreateMaskDB f;
    f.PrepareMaskEditor(true, "Old");
    f.show();
    EXPECT_TRUE(f.ActionDelete->isVisible());
    EXPECT_EQ(f.EditName->text(), "Old");
    f.SelectCategory(5);
    EXPECT_EQ(items(*f.ListShown), (Names{"SV", "EV"}));
    // Saved under its own name: overwritten without a question.
    EXPECT_TRUE(f.SaveMaskToFolder());
    EXPECT_TRUE(shown.empty());
    // Renamed: the new file written, the old one removed.
    f.EditName->setText("New");
    select(*f.ListShown, "SV");
    f.MoveSelectedToHidden();
    // SaveCommand saves under the new name and accepts the dialog. New.msk is written with all six
    // sections and only EV under PV, Old.msk is removed, and Other.msk is left as it was.
    f.SaveCommand();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(maskFiles(), (Names{"New", "Other"}));
    EXPECT_EQ(fileText(masks + "New.msk"), "Processor\n0\nVS\n0\nEF\n0\nRS\n0\nRule\n0\nPV\n1\nEV\n");
    EXPECT_EQ(fileText(masks + "Other.msk"), "PV\n1\nMove\n");
}

TEST_F(ExportGui, RenamingOntoAnotherMaskAsksInsteadOfOverwriting)
{
    writeMask("Old", "PV\n1\nSV\n");
    writeMask("Other", "PV\n1\nMove\n");
    TFormCreateMaskDB f;
    f.PrepareMaskEditor(true, "Old");
    f.show();
    f.EditName->setText("Other");
    answer = false;
    // The taken name leads to a question about Other(1). Once it is declined, Old is not removed
    // and Other is not overwritten.
    EXPECT_FALSE(f.SaveMaskToFolder());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("\"Other(1)\""), std::string::npos);
    EXPECT_EQ(maskFiles(), (Names{"Old", "Other"}));
    EXPECT_EQ(fileText(masks + "Other.msk"), "PV\n1\nMove\n");
    f.hide();
}

TEST_F(ExportGui, MaskNameThatLeavesTheFolderIsRefused)
{
    TFormCreateMaskDB f;
    f.show();
    // Each name that would climb out of the masks folder, or reach into a folder under it, is
    // refused with a message. The dialog stays open and nothing is written, inside or outside the
    // folder.
    for (const char* bad : {"../evil", "a/b", ".."}) {
        shown.clear();
        f.EditName->setText(bad);
        f.SaveCommand();
        ASSERT_EQ(shown.size(), 1u) << bad;
        EXPECT_NE(shown[0].find("Недопустимое имя маски"), std::string::npos);
        EXPECT_TRUE(f.isVisible());
    }
    EXPECT_FALSE(fs::exists(root + "/data/evil.msk"));
    EXPECT_FALSE(fs::exists(root + "/data/masks/a"));
    EXPECT_TRUE(maskFiles().empty());
    f.hide();
}

TEST_F(ExportGui, ImportLoadsAChosenFileAndExportWritesItAsMsk)
{
    // The imported mask's name is the file name without its extension. Its RS section lands in
    // Lists.Shown[3], the fourth of the six sections.
    std::ofstream(root + "/in.txt") << "RS\n1\nActMode\n";
    TFormCreateMaskDB f;
    f.show();
    chosenFile = root + "/in.txt";
    f.ImportCommand();
    EXPECT_EQ(f.EditName->text(), "in");
    EXPECT_EQ(f.Lists.Shown[3], Names{"ActMode"});
    chosenFile = root + "/out.txt";
    // fileAsks[0] was the open dialog used by the import. The export asks a save dialog that
    // offers the mask name, and the chosen out.txt is written as out.msk.
    f.ExportCommand();
    ASSERT_EQ(fileAsks.size(), 2u);
    EXPECT_EQ(fileAsks[1], std::make_pair(true, std::string("in")));
    EXPECT_EQ(fileText(root + "/out.msk"), "Processor\n0\nVS\n0\nEF\n0\nRS\n1\nActMode\nRule\n0\nPV\n0\n");
    EXPECT_FALSE(f.SaveAsMode);
    f.hide();
}

TEST_F(ExportGui, DeleteRemovesTheEditedMask)
{
    writeMask("Gone", "PV\n0\n");
    TFormCreateMaskDB f;
    f.PrepareMaskEditor(true, "Gone");
    f.show();
    // The mask being edited is deleted from the folder, and the editor is accepted.
    f.DeleteCommand();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_TRUE(maskFiles().empty());
}

// ---- The export dialog ----

TEST_F(ExportGui, SaveRefusesWithoutMaskAndWithAnInvertedPeriod)
{
    TFormExportDatabase d;
    // Prepare creates the masks folder when it is missing. With no masks the list is empty, and
    // the period pickers stay disabled until the period box is checked.
    d.Prepare();
    EXPECT_TRUE(fs::is_directory(masks)); // made on the way
    EXPECT_EQ(d.ComboMasks->count(), 0);
    EXPECT_FALSE(d.PickerFrom->isEnabled());
    d.show();
    d.Save();
    EXPECT_EQ(shown, Names{"Выберите маску выгрузки!"});
    EXPECT_TRUE(d.isVisible());

    writeMask("M", "PV\n1\nSV\n");
    d.RefillMaskList();
    d.ComboMasks->setCurrentIndex(0);
    // The period ends one second before it starts. Save refuses this even with the period box
    // unchecked, and it refuses before any file dialog is opened.
    d.PickerTo->setDateTime(d.PickerFrom->dateTime().addSecs(-1));
    shown.clear();
    d.Save(); // box unchecked: the period is still checked
    EXPECT_EQ(shown, Names{"Дата и время начала периода не может быть больше Дата и время конца периода!"});
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(fileAsks.empty());
    d.hide();
}

TEST_F(ExportGui, SaveHandsOnTheChosenFileMaskAndPeriod)
{
    writeMask("M", "PV\n1\nSV\n");
    TFormExportDatabase d;
    d.Prepare();
    d.show();
    d.ComboMasks->setCurrentIndex(0);
    // Cancelling the file dialog keeps the dialog open.
    d.Save();
    EXPECT_EQ(fileAsks.size(), 1u);
    EXPECT_TRUE(d.isVisible());

    chosenFile = root + "/arch";
    // Without a period, WithPeriod is false and PeriodStart stays 0.
    d.Save();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.TargetFile, root + "/arch");
    EXPECT_EQ(d.MaskFile, masks + "M.msk");
    EXPECT_FALSE(d.WithPeriod);
    EXPECT_EQ(d.PeriodStart, 0);

    // Prepare is run again so the same dialog can be used for a second save.
    d.Prepare();
    d.show();
    d.ComboMasks->setCurrentIndex(0);
    d.CheckPeriod->click();
    EXPECT_TRUE(d.PickerFrom->isEnabled());
    const QDateTime to = d.PickerFrom->dateTime();
    // The end keeps the start's old value and the start moves one hour earlier. The period is
    // measured in days, so the expected difference is 3600 / 86400 = 1/24.
    d.PickerFrom->setDateTime(to.addSecs(-3600));
    d.Save();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(d.WithPeriod);
    EXPECT_NEAR(d.PeriodEnd - d.PeriodStart, 1.0 / 24, 1e-9);
    EXPECT_TRUE(shown.empty());
}

TEST_F(ExportGui, DeleteAsksAndRefillsEitherWay)
{
    writeMask("A", "PV\n0\n");
    writeMask("B", "PV\n0\n");
    TFormExportDatabase d;
    d.Prepare();
    d.ComboMasks->setCurrentIndex(d.ComboMasks->findText("A"));
    answer = false;
    // The question names the mask. When it is declined nothing is deleted, but the list is still
    // refilled.
    d.DeleteMask();
    EXPECT_EQ(shown, Names{"Вы действительно хотите удалить маску \"A\"?"});
    EXPECT_EQ(maskFiles(), (Names{"A", "B"}));
    EXPECT_EQ(d.ComboMasks->count(), 2);
    // The refill leaves A unselected, so it is chosen again before the second delete.
    d.ComboMasks->setCurrentIndex(d.ComboMasks->findText("A"));
    answer = true;
    d.DeleteMask();
    EXPECT_EQ(maskFiles(), Names{"B"});
    EXPECT_EQ(d.ComboMasks->count(), 1);
    // Nothing selected: nothing asked.
    shown.clear();
    d.DeleteMask();
    EXPECT_TRUE(shown.empty());
}

TEST_F(ExportGui, MaskSavedInTheEditorUnderANewNameIsListedOnReturn)
{
    writeMask("Old", "PV\n1\nSV\n");
    TFormExportDatabase d;
    d.Prepare();
    d.ComboMasks->setCurrentIndex(0);
    // This hook stands in for running the editor modally. It renames the edited mask and saves it,
    // which writes Renamed and removes Old.
    ExportModalHook() = [](QDialog& dialog) {
        auto& editor = dynamic_cast<TFormCreateMaskDB&>(dialog);
        editor.show();
        editor.EditName->setText("Renamed");
        editor.SaveCommand();
        editor.hide();
        return editor.result();
    };
    d.EditMask();
    ASSERT_EQ(d.ComboMasks->count(), 1);
    EXPECT_EQ(d.ComboMasks->itemText(0), "Renamed");
    EXPECT_EQ(d.ComboMasks->currentText(), "Renamed") << "the edited mask stays chosen";
    // The same hook also drives the new-mask editor. The name Renamed is taken, the question is
    // answered yes, and the mask is saved as Renamed(1).
    d.AddMask();
    EXPECT_EQ(d.ComboMasks->count(), 2);
    EXPECT_NE(d.ComboMasks->findText("Renamed(1)"), -1);
    EXPECT_EQ(d.ComboMasks->currentText(), "Renamed(1)") << "the new mask is chosen";

    // A cancelled editor keeps the choice; "Сохранить" then needs no further choice.
    ExportModalHook() = [](QDialog&) { return int(QDialog::Rejected); };
    d.ComboMasks->setCurrentIndex(d.ComboMasks->findText("Renamed"));
    // The editor returns Rejected, so the choice of mask is not changed.
    d.AddMask();
    EXPECT_EQ(d.ComboMasks->currentText(), "Renamed");
    chosenFile = root + "/arch.csv";
    shown.clear();
    d.Save();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(ExportGui, ExportReportsTheRowsOrTheReason)
{
    // One processor with one variable, registered with a database in the test's data folder.
    // WriteProcHistory writes a single archive row for it.
    auto app = std::make_unique<TApp>();
    app->SetName("Установка");
    TProc& p = app->AddNewProcessor();
    p.SetName("P1");
    p.AddRegisteredComponent(ctVar)->SetName("A");
    TMivoDatabase db(root + "/data/");
    db.RegisterApp(*app);
    p.LastCycleTime = 46082.5;
    ASSERT_TRUE(db.WriteProcHistory(p));
    writeMask("M", "PV\n1\nProcValue\n");
    TExportRequest r;
    r.TargetFile = root + "/arch.csv";
    r.MaskFile = masks + "M.msk";
    // On success, one message reports the number of rows written.
    EXPECT_TRUE(ExportArchiveReported(nullptr, db, p, r));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Записано строк: 1"), std::string::npos) << shown[0];
    shown.clear();
    // The target's folder does not exist, so the export fails. rfind with position 0 checks that
    // the message begins with the prefix.
    r.TargetFile = root + "/none/arch.csv";
    EXPECT_FALSE(ExportArchiveReported(nullptr, db, p, r));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Архив не выгружен: ", 0), 0u) << shown[0];
}

TEST_F(ExportGui, TheWindowsEventsRunAllThroughAnExportWithAnOldRowAndCancelStopsIt)
{
    auto app = std::make_unique<TApp>();
    app->SetName("Установка");
    TProc& p = app->AddNewProcessor();
    p.SetName("P1");
    p.AddRegisteredComponent(ctVar)->SetName("A");
    p.AddRegisteredComponent(ctVar)->SetName("B");
    TMivoDatabase db(root + "/data/");
    db.RegisterApp(*app);
    // One row of 2016, then a day of seconds: the share by time would stand still.
    db.Connection().exec("INSERT INTO PV (Times, ID, ProcValue) VALUES ('2016-05-01 08:00:00', 1, 7);"
                         "WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 49999) "
                         "INSERT INTO PV (Times, ID, ProcValue) SELECT strftime('%Y-%m-%d %H:%M:%S', "
                         "'2026-03-02 00:00:00', '+' || (i / 2) || ' seconds'), 1 + i % 2, i FROM t;");
    writeMask("M", "PV\n1\nProcValue\n");
    TExportRequest r;
    r.TargetFile = root + "/arch.csv";
    r.MaskFile = masks + "M.msk";
    // A timer due at every pass of the events, as the cycle's is once its second is up.
    int passes = 0;
    int cancelAt = -1;
    QTimer timer;
    // A zero interval fires on every pass through the event loop, so passes counts how often the
    // export lets events run.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++passes != cancelAt)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w))
                d->cancel(); // "Отмена"
    });
    timer.start();
    EXPECT_TRUE(ExportArchiveReported(nullptr, db, p, r));
    // The export must let events run at least once for every ExportProgressRows rows, counted with
    // integer division.
    EXPECT_GE(passes, 50001 / ExportProgressRows);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Записано строк: 50001"), std::string::npos) << shown[0];

    // The target already holds text before the cancelled run, so the test can show that cancelling
    // leaves it untouched.
    std::ofstream(r.TargetFile) << "old";
    shown.clear();
    passes = 0;
    // On the second pass, every progress dialog among the top-level windows is cancelled.
    cancelAt = 2;
    EXPECT_FALSE(ExportArchiveReported(nullptr, db, p, r));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Выгрузка архива прервана");
    EXPECT_EQ(fileText(r.TargetFile), "old");
}

TEST_F(ExportGui, ProcessorCommandRunsForTheEditingAccountOnly)
{
    // The settings folder is taken from the directory that was current before the test moved into
    // its own folder.
    TMivoMain window(root + "/data/", (oldCwd / "data/settings/").string() + "/");
    auto app = std::make_unique<TApp>();
    app->SetName("Установка");
    TProc& p = app->AddNewProcessor();
    p.SetName("P1");
    p.AddRegisteredComponent(ctVar)->SetName("A");
    window.Manager().Database->RegisterApp(*app);
    p.LastCycleTime = 46082.5;
    ASSERT_TRUE(window.Manager().Database->WriteProcHistory(p));
    writeMask("M", "PV\n1\nProcValue\n");
    chosenFile = root + "/arch.csv";
    int runs = 0;
    // The hook counts each time the export dialog is run. It chooses the first mask and saves, so
    // chosenFile is written.
    ExportModalHook() = [&runs](QDialog& dialog) {
        ++runs;
        auto& d = dynamic_cast<TFormExportDatabase&>(dialog);
        d.show();
        d.ComboMasks->setCurrentIndex(0);
        d.Save();
        d.hide();
        return d.result();
    };
    shown.clear();
    window.Manager().Users.CurrentUserIndex = 2; // a viewing account: nothing happens, no message
    ShowExportArchiveDialog(window, p);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(fs::exists(chosenFile));

    window.Manager().Users.CurrentUserIndex = 1;
    // With the editing account, the dialog runs once, the export reports one row, and the file is
    // created.
    ShowExportArchiveDialog(window, p);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Записано строк: 1"), std::string::npos) << shown[0];
    EXPECT_TRUE(fs::exists(chosenFile));
}

} // namespace
} // namespace mivo::test
