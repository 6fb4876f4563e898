// The main window offscreen: the home banner, the log line, the close rule,
// the applications page and the guard that keeps an exception in a handler
// from ending the program.
#include "desk_fixture.h"
#include "gui_app.h"

#include "core/mcError.h"
#include "core/sortgrid.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"
#include "ui/model/uStartup.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace mivo::test {
namespace {

// Drives the real main window offscreen to check what a user sees: the home banner, dated lines on
// the log page and in the day's log file, the close rule, the applications page and menu, and the
// guard that reports an exception thrown in an event handler. The fixture starts the shared GUI
// application, resets the runtime and gives each test its own folder. It replaces the dialog hook
// so that every message box is recorded in shown and answered with answer, and no test waits for a
// person. It then builds the window over that folder, switches to the editing account and shows
// the window. Teardown destroys the window before it clears the hooks and the runtime.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guiApp();
        resetRuntime();
        folder = makeTempFolder();
        // The hook reads answer each time a dialog appears, so a test can change the reply between
        // dialogs, as the close test does.
        TMivoAppLCL::DialogHook() = [this](const TDeskShown& s) {
            shown.push_back(s);
            return answer;
        };
        // The window takes the folder as its root, and the day's log file ends up under folder +
        // "logs/".
        window = std::make_unique<TMivoMain>(folder);
        // These tests act as the editing account.
        window->Manager().Users.CurrentUserIndex = 1;
        window->show();
    }
    void TearDown() override
    {
        // Destroying the window first means any dialog raised while it closes still reaches the
        // hook.
        window.reset();
        TMivoAppLCL::DialogHook() = nullptr;
        // Cleared here as well because one test sets a report hook.
        TMivoApplication::ReportHook() = nullptr;
        resetRuntime();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::string folder;
    std::unique_ptr<TMivoMain> window;
    std::vector<TDeskShown> shown;
    bool answer = true;
};

TEST_F(MainWindowTest, StartsOnTheHomePageWithTheFourBannerLines)
{
    EXPECT_TRUE(runtime().runtimeStarted);
    EXPECT_EQ(VersionText(), "1.0.40304");
    // The banner is exactly four lines. The second line (index 1) is not checked here.
    const QStringList lines = window->MemoHome->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].toStdString(),
              "Среда исполнения приложений системы усовершенствованного управления технологическими процессами");
    // The third line is a rule of 56 underscores.
    EXPECT_EQ(lines[2].toStdString(), std::string(56, '_'));
    EXPECT_EQ(lines[3].toStdString(), "версия: 1.0.40304");
    EXPECT_EQ(window->PageControlMain->currentIndex(), 0);
    EXPECT_EQ(window->PageControlMain->count(), 10);
    EXPECT_FALSE(window->Manager().TimerEnabled()) << "the timer waits for the first load";
    EXPECT_GT(runtime().VarAttrTable->Count(), 0) << "the attribute tables are read";
}

TEST_F(MainWindowTest, QtsOwnDialogsAndButtonsSpeakRussian)
{
    // Needs Qt's Russian translation to be installed; if it is missing the test fails rather than
    // being skipped.
    ASSERT_TRUE(guiApp().QtTranslated()) << "qtbase_ru.qm is not installed";
    QMessageBox box(QMessageBox::Question, QStringLiteral("Вопрос"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // remove('&') strips the shortcut markers before the texts are compared.
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&'), QStringLiteral("Отмена"));
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QStringLiteral("Нет"));

    QFileDialog dialog;
    // The widget-based dialog is needed so that its named labels exist as children to be found.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Сохранить как"));
    auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_FALSE(lookIn->text().contains(QStringLiteral("Look in")));
    auto* fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(fileName, nullptr);
    EXPECT_FALSE(fileName->text().contains(QStringLiteral("File name")));
}

TEST_F(MainWindowTest, AddLogAppendsOneDatedLine)
{
    runtime().now = [] { return 46000.5; };
    // A log line is the formatted time, " | " and the text.
    window->AddLog("Проверка");
    const QStringList lines = window->MemoLog->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].toStdString(), "09.12.2025 12:00:00 | Проверка");
}

TEST_F(MainWindowTest, TheLogPageShowsTodaysLogAfterARestart)
{
    runtime().now = [] { return 46000.5; };
    window->AddLog("Первая строка");
    // The emergency stop writes its own line, so the page now has two.
    window->Manager().EmergencyStopCommand();
    const QString before = window->MemoLog->toPlainText();
    ASSERT_EQ(before.split('\n').size(), 2);
    EXPECT_TRUE(before.contains("Аварийная остановка"));
    // The day's file holds exactly the lines of the page.
    const std::string file = folder + "logs/20251209.log";
    // The day's file name comes from the pinned clock: folder + "logs/" + the day as eight digits
    // + ".log".
    ASSERT_EQ(window->DayLogFile(), file);
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The file holds the page's text with every line ended by a newline, hence the one extra
        // '\n'.
        EXPECT_EQ(QString::fromUtf8(f.readAll()), before + '\n');
    }

    // A restart the same day shows those lines, and new ones follow them.
    window.reset();
    // One twenty-fourth of a day is one hour, so the new line shows 13:00:00 where the earlier
    // ones showed 12:00:00.
    runtime().now = [] { return 46000.5 + 1.0 / 24; };
    window = std::make_unique<TMivoMain>(folder);
    // A new window on the same day reloads the day's file into the log page.
    EXPECT_EQ(window->MemoLog->toPlainText(), before);
    window->AddLog("После перезапуска");
    const QStringList lines = window->MemoLog->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2].toStdString(), "09.12.2025 13:00:00 | После перезапуска");

    // The next day starts an empty page.
    window.reset();
    // Adding a whole day gives another day's file name, and that file does not exist yet, so the
    // page starts empty.
    runtime().now = [] { return 46001.5; };
    window = std::make_unique<TMivoMain>(folder);
    EXPECT_TRUE(window->MemoLog->toPlainText().isEmpty());
}

// A name holding a line break loads, and the record of the load that names
// it stays one line on the page and in the day's file: the break shows as
// \x0A, and nothing after it makes a line that reads as a record of its own.
TEST_F(MainWindowTest, ALogRecordIsOneLineWhateverTheNameItQuotes)
{
    runtime().now = [] { return 46000.5; };
    // Text shaped like a whole log line, placed after the break in a variable's name.
    const std::string forged = "09.12.2025 12:00:00 | Загружено приложение Б";
    const std::string file = folder + "names.json";
    {
        std::ofstream out(file);
        // The raw string writes a backslash and an n into the file, which JSON reads as a real
        // line break inside the name. The limits are set so that loading logs a message quoting
        // that name.
        out << R"({"Name":"A","ID":"1","Version":"3","Procs":[{"Name":"P","Order":"1","PVs":[{"Name":"TI301\n)"
            << forged
            << R"(","Order":"2","role":"CV","ValidLL":"60","ValidHL":"110","LimitMin":"9","LimitMax":"60",)"
            << R"("ControlMin":"80","ControlMax":"84"}]}]})";
    }
    ASSERT_TRUE(window->Manager().LoadCommand(file));
    // The loaded name keeps the real line break.
    ASSERT_EQ(AppAt(0).ProcAt(0).VarAt(0).Name, "TI301\n" + forged);

    const QString page = window->MemoLog->toPlainText();
    // On the page the name is quoted in «» and the break is written as the four characters \x0A.
    const std::string record = "«TI301\\x0A" + forged + "»: пределы не вложены";
    EXPECT_TRUE(page.contains(QString::fromStdString(record))) << page.toStdString();
    // No page line starts with the forged text, so the break did not begin a new line.
    for (const QString& line : page.split('\n'))
        EXPECT_FALSE(line.startsWith(QString::fromStdString(forged))) << line.toStdString();
    QFile f(QString::fromStdString(window->DayLogFile()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), page + '\n');
}

TEST_F(MainWindowTest, ClosingIsRefusedWhileAnApplicationRunsAndAskedOtherwise)
{
    // The answer is yes, yet closing is still refused: the check for a running application comes
    // before the question.
    answer = true;
    TApp& app = AppAt(AddApp());
    app.SetReqMode(cmStandby);
    app.SetActMode(cmStandby);
    // A refused close leaves the window visible and shows exactly one dialog, the notice.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Необходимо перевести все приложения в режим \"Неактивно\"");

    app.DeactivateAll();
    // The question "Закрыть программу?" is now asked and answered no, so the window stays open.
    answer = false;
    EXPECT_FALSE(window->close());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Kind, TDeskDialog::WarningOkCancel);
    EXPECT_EQ(shown[1].Text, "Закрыть программу?");
    answer = true;
    EXPECT_TRUE(window->close());
}

TEST_F(MainWindowTest, TheApplicationsPageListsApplicationsAndRequestsTheChosenMode)
{
    TMivoAppLCL& m = window->Manager();
    // FinishLoad registers the new application with the manager, so the pages and the tree list
    // it.
    TApp& app = AppAt(AddAppWithProcessor());
    app.SetName("А-1");
    ASSERT_TRUE(m.FinishLoad(app));
    window->ShowMainPage(pgApps);
    TStringGridComponents* g = window->PageAppsGridApps;
    // A heading row plus one application. Cell takes the column first and counts the heading as
    // row 0.
    ASSERT_EQ(g->RowCount(), 2);
    EXPECT_EQ(g->Cell(0, 1), "А-1");
    EXPECT_EQ(g->Cell(3, 1), "Неактивно");
    // RowObject links the row back to its application.
    EXPECT_EQ(g->RowObject(1), &app);

    // Qt's order is row, then column: Qt's row 0 is the first data row, which Cell calls row 1.
    // processEvents lets the cell's editor widget be created.
    g->setCurrentCell(0, 4);
    QCoreApplication::processEvents();
    auto* box = qobject_cast<TStringBox*>(g->indexWidget(g->model()->index(0, 4)));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 2) << "no Active for an inactive application";
    box->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, so the user's choice is sent by hand.
    emit box->activated(1);
    EXPECT_EQ(app.ReqMode, cmStandby);
    // The tick applies the request, and the page on show is refreshed with the new active mode.
    m.TimerTick();
    EXPECT_EQ(g->Cell(3, 1), "Наблюдение") << "the tick refreshes the page on show";

    // Closing all applications empties the page to its "-" row.
    app.DeactivateAll();
    // Closing all applications succeeds only because DeactivateAll ran first.
    m.CloseAllCommand();
    EXPECT_EQ(AppCount(), 0);
    window->ShowMainPage(pgApps);
    // With no applications the grid holds one "-" row and leaves component mode.
    EXPECT_EQ(g->Cell(0, 1), "-");
    EXPECT_FALSE(g->CellsComponentMode);
}

TEST_F(MainWindowTest, TheApplicationMenuRequestsModesAndCloses)
{
    TApp& app = AppAt(AddAppWithProcessor());
    app.SetName("А-3");
    ASSERT_TRUE(window->Manager().FinishLoad(app));
    // There is only one application, so index 1 gets no menu.
    EXPECT_EQ(window->PrepareAppPopup(1), nullptr);
    QMenu* menu = window->PrepareAppPopup(0);
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? "-" : a->text());
    // Positions used below: 3 Inactive, 4 Standby, 5 Active, 10 Close.
    EXPECT_EQ(texts, (QStringList{"А-3", "-", "Запросить режим", "    Неактивно", "    Наблюдение", "    Активно",
                                  "-", "Сохранить", "Сохранить как...", "-", "Закрыть"}));
    EXPECT_FALSE(menu->actions()[5]->isEnabled()) << "no Active for an inactive application";
    menu->actions()[4]->trigger();
    EXPECT_EQ(app.ReqMode, cmStandby);
    window->Manager().TimerTick();
    // After the tick the application is in Standby, so a freshly prepared menu enables Active.
    EXPECT_TRUE(window->PrepareAppPopup(0)->actions()[5]->isEnabled());

    menu->actions()[10]->trigger(); // refused while in Standby
    EXPECT_EQ(AppCount(), 1);
    EXPECT_EQ(shown.back().Text, "Необходимо перевести приложение А-3 в режим \"Неактивно\"");
    // Index 3 requests Inactive; after the tick the close at index 10 is allowed.
    window->PrepareAppPopup(0)->actions()[3]->trigger();
    window->Manager().TimerTick();
    window->PrepareAppPopup(0)->actions()[10]->trigger();
    EXPECT_EQ(AppCount(), 0);
    EXPECT_EQ(shown.back().Text, "Приложение А-3 закрыто!");
    // Closing also removes the application's node from the tree.
    EXPECT_EQ(window->TreeViewApps->topLevelItemCount(), 0);
}

TEST_F(MainWindowTest, AnExceptionInAHandlerIsReportedAndTheProgramGoesOn)
{
    std::vector<std::string> reports;
    TMivoApplication::ReportHook() = [&](const std::string& s) { reports.push_back(s); };
    QObject receiver;
    // The exception is thrown inside an event handler. The application's guard catches it and
    // passes its what() text to the hook, and processEvents returns normally.
    QTimer::singleShot(0, &receiver, [] { throw EMivoError("сбой обработчика"); });
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "сбой обработчика");

    // Without a hook the message reaches the log and an error dialog.
    TMivoApplication::ReportHook() = nullptr;
    QTimer::singleShot(0, &receiver, [] { throw EMivoError("второй сбой"); });
    QCoreApplication::processEvents();
    // Without a hook the message becomes the last log line, after the " | " separator, and an
    // Error dialog is shown with the same text.
    EXPECT_TRUE(window->MemoLog->toPlainText().endsWith("| второй сбой"));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().Kind, TDeskDialog::Error);
    EXPECT_EQ(shown.back().Text, "второй сбой");
}

TEST_F(MainWindowTest, TheTimerRunsTheTicksOnceTheFirstApplicationIsLoaded)
{
    TMivoAppLCL& m = window->Manager();
    TApp& app = AppAt(AddAppWithProcessor());
    app.SetName("А-2");
    const std::string file = folder + "a2.json";
    // Saving, deleting and reloading goes through LoadCommand, which starts the timer at 1000 ms
    // once an application is loaded.
    ASSERT_TRUE(m.SaveAppAs(app, file));
    DeleteApp(0);
    ASSERT_TRUE(m.LoadCommand(file));
    EXPECT_TRUE(m.Timer()->isActive());
    EXPECT_EQ(m.Timer()->interval(), 1000);
    // section(" | ", 1) drops the timestamp and keeps the text.
    EXPECT_EQ(window->MemoLog->toPlainText().split('\n').last().section(" | ", 1).toStdString(),
              "Загружено приложение А-2");
    EXPECT_EQ(window->TreeViewApps->topLevelItemCount(), 1);
}

// Файл → Загрузить with a file that breaks off in its first line: the
// message box says why (the file, line and column), as the log does, and
// names no processor, not even after a save left the reader on one.
TEST_F(MainWindowTest, AFailedLoadFromTheMenuShowsItsReason)
{
    TMivoAppLCL& m = window->Manager();
    ASSERT_TRUE(m.LoadCommand(std::string(MIVO_SOURCE_DIR) + "/tests/fixtures/appfile/golden.json"));
    // Loads and saves a valid application first, so that a later error message could pick up a
    // processor left over from that work.
    ASSERT_TRUE(m.SaveAppAs(AppAt(0), folder + "saved.json"));
    const std::string broken = folder + "broken.json";
    {
        std::ofstream out(broken);
        // The colon after "Comment" is missing, so parsing breaks on the first line.
        out << "{\"Name\":\"Сломан\",\"Comment\" \"\",\"Procs\":[{\"Name\":\"P\"}]}";
    }
    // Only the dialogs shown by the failed load are counted.
    shown.clear();
    // The open-file dialog, answered as a person does.
    QTimer::singleShot(0, [&] {
        // Triggering the action opens the file dialog in its own modal loop, so this retries every
        // 10 ms until that dialog is the active modal widget.
        std::function<void()> choose = [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) {
                QTimer::singleShot(10, choose);
                return;
            }
            d->selectFile(QString::fromStdString(broken));
            // Accepting with the file selected stands in for pressing Open.
            static_cast<QDialog*>(d)->accept();
        };
        choose();
    });
    QAction* load = window->MMBtnFile->findChild<QAction*>("MMbtnLoadApp");
    ASSERT_NE(load, nullptr);
    load->trigger();
    // The application loaded earlier is still the only one.
    EXPECT_EQ(AppCount(), 1) << "nothing of the broken file stays";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TDeskDialog::Error);
    const std::string& text = shown[0].Text;
    EXPECT_NE(text.find(broken), std::string::npos) << text;
    EXPECT_NE(text.find("Ошибка разбора JSON в строке 1, столбце "), std::string::npos) << text;
    // The message must not mention a processor, even though the earlier save worked on one.
    EXPECT_EQ(text.find("процессор"), std::string::npos) << text;
    EXPECT_TRUE(window->MemoLog->toPlainText().endsWith(QString::fromStdString(text))) << "and the log says the same";
}

} // namespace
} // namespace mivo::test
