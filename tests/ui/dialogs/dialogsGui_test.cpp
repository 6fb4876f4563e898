// The editing dialogs as forms, offscreen: what they show, what they refuse
// and what an accepted entry changes.
#include "calc/mcTune.h"
#include "calc/uETF.h"
#include "calc/uExpr.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServerUA.h"
#include "ui/trends/FormEditChartTimeRange.h"
#include "ui/dialogs/FormEditDynamicTunPV.h"
#include "ui/dialogs/FormEditServerLink.h"
#include "ui/dialogs/FormEditServerProp.h"
#include "ui/dialogs/FormEditTF.h"
#include "ui/dialogs/FormEditWDProc.h"
#include "ui/dialogs/FormToEditWDMV.h"
#include "ui/widgets/NumberEdit.h"
#include "ui/widgets/StringGridBox.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

namespace mivo::test {
namespace {

// QApplication keeps references to argc and argv for its whole life, so they live at namespace
// scope rather than on the stack of SetUpTestSuite.
int argc = 1;
char arg0[] = "dialogs_gui_test";
char* argv[] = {arg0, nullptr};

// Each case starts from a cleared runtime with a comma decimal separator and one application
// holding one processor named P1; the helpers below add variables, links and cells to that
// processor.
class DialogsGui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The platform must be chosen before the QApplication is built, because that is when Qt
        // loads it; offscreen lets dialogs show and take focus without a display, while a platform
        // set in the environment still wins.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // One QApplication serves every suite in the process; a second construction would be an
        // error, so an existing instance is reused and never deleted.
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        resetRuntime();
        // The number fields show and store a comma from here on: a typed "." becomes ",", and
        // every expected text in the cases ("-0,5", "12,5", "1,23456789") rests on this setting.
        runtime().decimalSep = ',';
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
        proc->SetName("P1");
    }
    void TearDown() override
    {
        // A message a case expected but never saw leaves its timer: it goes
        // with the case.
        caseScope.reset();
        // Clears the comma separator and any other runtime setting so the next case starts from
        // defaults.
        resetRuntime();
    }

    // Closes the next message box and keeps its text.
    void answerNextMessage()
    {
        // Cleared first, so a text kept from an earlier box cannot satisfy a later expectation.
        message.clear();
        // The call that opens the box blocks in the box's own event loop, so the answer has to be
        // queued before that call; a zero timeout runs it as soon as that loop turns.
        QTimer::singleShot(0, caseScope.get(), [this] {
            // If the modal widget at that moment is not a message box, the lambda does nothing and
            // message stays empty, which the case's next expectation then shows.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                message = box->text();
                box->accept();
            }
        });
    }

    TVar& addVar(const std::string& name, TVarRole role)
    {
        // The processor creates the component from its kind and returns it as a base pointer; the
        // cast rests on ctVar always giving a TVar.
        auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
        v.SetName(name);
        v.role = role;
        return v;
    }

    // A read link of the variable to the UA node ns=1;i=3000 of server 0.
    TMivoLink& addUALink(const TVar& v)
    {
        TMivoLink& link = proc->AddLink();
        link.SetServerID(0);
        link.SetLinkDir(ldRead);
        link.SetComponentType(ctVar);
        link.SetComponentOrder(v.Order);
        link.SetAttr("ProcValue");
        // EXPECT rather than ASSERT: gtest's fatal assertions return from the function and compile
        // only in functions that return void, which this helper does not.
        EXPECT_TRUE(link.ParseNodeId("ns=1;i=3000"));
        return link;
    }

    // A cell from the processor's first variable to its second.
    void initCell(TETF& cell, std::int32_t kind)
    {
        // inputID 0 and outputID 1 are positions among the processor's variables, so each case
        // that calls this adds two variables first (an MV F1, then a CV T1).
        cell.Init(proc);
        cell.inputID = 0;
        cell.outputID = 1;
        cell.ETFtyp = kind;
    }

    // The context of every timer a case sets; it dies with the case.
    std::unique_ptr<QObject> caseScope = std::make_unique<QObject>();
    TApp* app = nullptr;
    TProc* proc = nullptr;
    QString message;
};

TEST_F(DialogsGui, ServerSettingsForm)
{
    // The first server added takes index 0, which the links and watchdogs below pass as their
    // server id.
    ASSERT_EQ(proc->AddServer(skUA), 0);
    // dynamic_cast to a reference throws std::bad_cast if the kind skUA did not give a UA server,
    // which gtest reports as a failure.
    auto& ua = dynamic_cast<TUAServer&>(proc->ServerAt(0));
    ua.SetParams("Plant", "opc.tcp://127.0.0.1:4840");
    TFormEditServer form;
    form.LoadServer(ua);
    form.show();
    EXPECT_EQ(form.LabelHeadear->text(), "Настройка подключения по протоколу OPC UA");
    EXPECT_EQ(form.LabelServerProp1->text(), "Адрес сервера:");
    // A UA server has only an address, so the second property field is hidden.
    EXPECT_FALSE(form.EditServerProp2->isVisible());
    EXPECT_EQ(form.EditServerProp1->text(), "opc.tcp://127.0.0.1:4840");

    form.ChoosePreset(fpEN);
    EXPECT_EQ(form.EditFmtDate->text(), "MM/dd/yy");
    form.ChoosePreset(fpRU);
    EXPECT_EQ(form.EditFmtDate->text(), "dd.MM.yyyy");
    EXPECT_EQ(form.EditFmtKSep->text(), " ");

    form.EditFmtDecSep->clear();
    answerNextMessage();
    // The empty decimal separator is refused with a message, and the form is not accepted, so its
    // result stays Rejected.
    form.Apply();
    EXPECT_EQ(message, "Поле \"Десятичный разделитель\" должно содержать один символ!");
    EXPECT_EQ(form.result(), QDialog::Rejected);

    // Edit runs the form modally; this timer fires inside that loop, fills the fields and applies,
    // which accepts the form and lets Edit return true with the server updated.
    QTimer::singleShot(0, &form, [&] {
        form.EditFmtDecSep->setText(".");
        form.EditServerAlias->setText("Plant 2");
        form.EditServerProp1->setText("opc.tcp://127.0.0.1:4841");
        form.Apply();
    });
    EXPECT_TRUE(form.Edit(ua));
    EXPECT_EQ(ua.Name, "Plant 2");
    EXPECT_EQ(ua.EndpointURL, "opc.tcp://127.0.0.1:4841");
    EXPECT_EQ(ua.GetDecSeparator(), '.');

    // Rejecting from inside the loop makes Edit return false and discards the alias typed just
    // before.
    QTimer::singleShot(0, &form, [&] {
        form.EditServerAlias->setText("Ignored");
        form.reject();
    });
    EXPECT_FALSE(form.Edit(ua));
    EXPECT_EQ(ua.Name, "Plant 2") << "cancel leaves the server untouched";
}

// A separator is kept as one byte: one that is no ASCII character (a
// no-break space, the Russian thousands mark; "·"; a thin space) is refused
// naming its field, the server keeps its settings, and its save writes a
// file that loads back. An ASCII one is taken.
TEST_F(DialogsGui, ASeparatorIsTakenOnlyAsOneAsciiCharacter)
{
    ASSERT_EQ(proc->AddServer(skUA), 0);
    auto& ua = dynamic_cast<TUAServer&>(proc->ServerAt(0));
    ua.SetParams("Plant", "opc.tcp://127.0.0.1:4840");
    TFormEditServer form;
    // Each row names the field by pointer to member, so one loop drives four different separator
    // fields of the same form.
    const struct {
        QLineEdit* TFormEditServer::*field;
        QChar typed;
        std::string said; // empty: taken
    } rows[] = {
        {&TFormEditServer::EditFmtKSep, QChar(0x00A0),
         "Поле \"Разделитель тысяч\" должно содержать один символ ASCII, а не «\xC2\xA0» (U+00A0)!"},
        {&TFormEditServer::EditFmtDecSep, QChar(0x00B7),
         "Поле \"Десятичный разделитель\" должно содержать один символ ASCII, а не «·» (U+00B7)!"},
        {&TFormEditServer::EditFmtDateSep, QChar(0x2009),
         "Поле \"Разделитель даты\" должно содержать один символ ASCII, а не «\xE2\x80\x89» (U+2009)!"},
        {&TFormEditServer::EditFmtTimeSep, QChar('-'), ""},
        {&TFormEditServer::EditFmtKSep, QChar('\''), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.said);
        // Kept so a refused row can show that the stored thousands separator did not change.
        const char sepBefore = ua.GetThousandSeparator();
        QTimer::singleShot(0, &form, [&] {
            QLineEdit* edit = form.*row.field;
            edit->setFocus();
            edit->selectAll();
            // As a keyboard layout types it: the key's text.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(row.typed));
            QApplication::sendEvent(edit, &press);
            EXPECT_EQ(edit->text(), QString(row.typed));
            // A taken row applies and returns; the accepted form ends Edit's loop with true.
            if (row.said.empty()) {
                form.Apply();
                return;
            }
            // A refused row expects the message, sees that the form stayed open, and rejects it so
            // Edit returns false.
            answerNextMessage();
            form.Apply();
            EXPECT_EQ(message.toStdString(), row.said);
            EXPECT_TRUE(form.isVisible());
            form.reject();
        });
        EXPECT_EQ(form.Edit(ua), row.said.empty());
        if (row.said.empty()) {
            // The two taken rows write different separators: the "-" row the time separator, the
            // "'" row the thousands separator.
            if (row.field == &TFormEditServer::EditFmtTimeSep)
                EXPECT_EQ(ua.GetTimeSeparator(), '-');
            else
                EXPECT_EQ(ua.GetThousandSeparator(), '\'');
        } else {
            EXPECT_EQ(ua.GetThousandSeparator(), sepBefore) << "nothing stored";
        }
    }
}

// The node a person types into the link editor or either watchdog editor is
// kept as typed: a string identifier keeps its inner blanks ("Pump 1.SP"
// stays another node than "Pump1.SP"), as a file keeps it; only the blanks
// around it go.
TEST_F(DialogsGui, ANodeIdIsKeptAsTypedBlanksInsideIncluded)
{
    ASSERT_EQ(proc->AddServer(skUA), 0);
    TVar& v = addVar("T1", vrCV);
    TMivoLink& link = addUALink(v);
    // Index 1 of the id type list is the string kind, which is why every expected text below reads
    // "s=".
    auto typeNode = [](QComboBox* kind, QLineEdit* ns, QLineEdit* id, const QString& typed) {
        kind->setCurrentIndex(1);
        ns->setText("2");
        id->clear();
        // keyClicks types each character through the field's own key handling, so blanks are
        // tested as a person enters them, not as setText would place them.
        QTest::keyClicks(id, typed);
    };
    // Three inputs: plain, padded with blanks, and one whose double blank and ";s=" must stay
    // inside the identifier; for the padded one kept is "Pump 1.SP", for the third "Pump  1;s=SP",
    // giving "ns=2;s=Pump  1;s=SP".
    for (const QString& typed : {QString("Pump 1.SP"), QString("  Pump 1.SP "), QString("Pump  1;s=SP")}) {
        SCOPED_TRACE(typed.toStdString());
        const std::string kept = typed.trimmed().toStdString();

        TFormEditLink form;
        form.LoadLink(link);
        typeNode(form.ComboIdType, form.EditNs, form.EditId, typed);
        ASSERT_TRUE(form.Apply());
        EXPECT_EQ(form.Copy()->s, kept);
        EXPECT_EQ(form.Copy()->NodeIdToText(), "ns=2;s=" + kept);
        EXPECT_EQ(form.Copy()->GetTag(), "ns=2;s=" + kept);

        TFormEditWDProcessor wdProc;
        wdProc.LoadProc(*proc);
        // A wait time is filled so that only the two node fields decide whether Apply takes the
        // entry.
        wdProc.EditWait->setText("3");
        typeNode(wdProc.IsAlive->ComboIdType, wdProc.IsAlive->EditNs, wdProc.IsAlive->EditId, typed);
        // The trailing "x" makes the two watchdog nodes differ, so swapped links would show in the
        // two checks below.
        typeNode(wdProc.ItIsAlive->ComboIdType, wdProc.ItIsAlive->EditNs, wdProc.ItIsAlive->EditId, typed + "x");
        ASSERT_TRUE(wdProc.Apply());
        EXPECT_EQ(proc->WDProc->IsAliveLink.s, kept);
        EXPECT_EQ(proc->WDProc->HeIsAliveLink.s, (typed + "x").trimmed().toStdString());

        // A new watchdog tied to T1 and server 0 is added each pass; LoadWatchdog needs one bound
        // to a variable.
        TWDLink& wd = proc->AddWDLink();
        wd.SetVarOrder(v.Order);
        wd.SetServerID(0);
        TFormEditWDMV wdVar;
        ASSERT_TRUE(wdVar.LoadWatchdog(&wd));
        wdVar.ComboAction->setCurrentIndex(1);
        typeNode(wdVar.ReqMode->ComboIdType, wdVar.ReqMode->EditNs, wdVar.ReqMode->EditId, typed);
        typeNode(wdVar.WD->ComboIdType, wdVar.WD->EditNs, wdVar.WD->EditId, typed);
        ASSERT_TRUE(wdVar.Apply());
        // The watchdog dialog edits a copy, read here through Copy rather than from the live
        // watchdog.
        EXPECT_EQ(wdVar.Copy()->ReqModeLink.s, kept);
        EXPECT_EQ(wdVar.Copy()->ValueLink.NodeIdToText(), "ns=2;s=" + kept);
    }
}

TEST_F(DialogsGui, TuneCellForm)
{
    addVar("F1", vrMV);
    addVar("T1", vrCV);
    TETF cell;
    initCell(cell, etfTF);
    // Two coefficients each, highest order first: the numerator columns are b1 b0 and the
    // denominator columns a1 a0, as the header checks show.
    cell.num = "1 2";
    cell.denum = "10 1";
    TFormEditTunTF form;
    form.Prepare(cell, true);
    EXPECT_EQ(form.Pages->currentIndex(), 2);
    ASSERT_EQ(form.GridNum->columnCount(), 2);
    EXPECT_EQ(form.GridNum->horizontalHeaderItem(0)->text(), "b1");
    EXPECT_EQ(form.GridDen->horizontalHeaderItem(1)->text(), "a0");
    EXPECT_TRUE(form.CheckBoxUse->isChecked());

    // A text that is no number in the a0 column is refused, and the message names that
    // coefficient.
    form.GridDen->item(0, 1)->setText("x");
    answerNextMessage();
    EXPECT_FALSE(form.Apply());
    EXPECT_EQ(message, "Ошибка чтения коэффициента (a0)!");

    form.GridDen->item(0, 1)->setText("2");
    form.EditK2->setText("4");
    form.CheckBoxUse->setChecked(false);
    EXPECT_TRUE(form.Apply());
    bool use = true;
    // CopyTo writes the grid, the gain field and the "use" box back, here denum "10 2", k 4 and
    // use false.
    form.CopyTo(cell, use);
    EXPECT_EQ(cell.denum, "10 2");
    EXPECT_DOUBLE_EQ(cell.k, 4);
    EXPECT_FALSE(use);

    // "." typed with the comma locale enters ",".
    form.EditC2->clear();
    form.EditC2->setFocus();
    // The first "." becomes the comma; the second is refused because the field already holds a
    // separator, leaving "-1,5".
    QTest::keyClicks(form.EditC2, "-1.5.");
    EXPECT_EQ(form.EditC2->text(), "-1,5");
}

// A gain function ("K-функция" ticked) or a function cell's expression is
// checked by evaluating it where the plant stands: "Проверка" answers "OK!"
// only for a text that gives a number there, otherwise why not, and
// "Применить" refuses what the check refuses, so nothing reaches the cell.
TEST_F(DialogsGui, ACheckSaysOkOnlyForATextThatGivesANumberAndApplyRefusesTheRest)
{
    TVar& f1 = addVar("F1", vrMV);
    addVar("T1", vrCV);
    // The check evaluates expressions with this value, so "1/(F1-70)" divides by zero and
    // "LN(F1-80)" takes the log of -10, and both answer that no number comes out.
    f1.corrvalue = 70; // where the plant stands
    const struct {
        const char* typed;
        std::string answer;
    } rows[] = {
        {"9O", "Выражение не вычисляется: «9O» не число"},
        {"1E-1O", "Выражение не вычисляется: «1E-1O» не число"},
        {"1E-1O*F1", "Выражение не вычисляется: «1E-1O» не число"},
        {"F1*2(", "Выражение не вычисляется: скобки без пары"},
        {"SQUARE(F1)", "Не найдены переменные: SQUARE, "},
        {"2*-F1", "Выражение не вычисляется: пропущен операнд, деление на 0 или аргумент функции вне её области"},
        {"1/0", "Выражение не вычисляется: пропущен операнд, деление на 0 или аргумент функции вне её области"},
        {"1/(F1-70)", "При текущих значениях переменных (F1 = 70) выражение не даёт числа"},
        {"LN(F1-80)", "При текущих значениях переменных (F1 = 70) выражение не даёт числа"},
        {"-0.5", "OK!"},
        {"2O", "OK!"}, // an octal 2
        {"1E-1*F1", "OK!"},
        {"0.01*F1 - 1.2", "OK!"},
    };
    // Finds the button by its text; it gives null if no button carries it.
    auto applyButton = [](QDialog& d) {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == "Применить")
                return b;
        return static_cast<QPushButton*>(nullptr);
    };
    // Every row runs twice: once as the gain function of a transfer function cell, once as the
    // expression of a function cell, with the same expected answer.
    for (const std::int32_t kind : {etfTF, etfFunction}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(kind == etfTF ? "gain function " : "expression ") + row.typed);
            TETF cell;
            initCell(cell, kind);
            cell.k = -0.5;
            // A function cell starts with a valid expression, so the typed text replaces a working
            // one.
            if (kind == etfFunction)
                cell.Expr->Source = "F1";
            TFormEditTunTF form;
            form.Prepare(cell, true);
            form.show();
            QLineEdit* edit = form.EditExpression;
            QPushButton* check = form.ButtonCheck5;
            QPlainTextEdit* memo = form.Memo5;
            // Ticking the gain function box moves the case to the gain field with its own check
            // button and answer memo.
            if (kind == etfTF) {
                QTest::mouseClick(form.CheckBoxKFunction, Qt::LeftButton);
                ASSERT_TRUE(form.CheckBoxKFunction->isChecked());
                edit = form.EditK2;
                check = form.ButtonCheck2;
                memo = form.Memo2;
            }
            edit->selectAll();
            QTest::keyClicks(edit, row.typed);
            // The typed text must pass the key filter whole, letters and brackets included, or the
            // check would judge a different text.
            ASSERT_EQ(edit->text().toStdString(), row.typed);
            QTest::mouseClick(check, Qt::LeftButton);
            EXPECT_EQ(memo->toPlainText().toStdString(), row.answer);

            // Only an "OK!" answer lets Apply accept; every other row expects a refusal message.
            const bool good = row.answer == "OK!";
            if (!good)
                answerNextMessage();
            QTest::mouseClick(applyButton(form), Qt::LeftButton);
            QCoreApplication::processEvents();
            if (good) {
                ASSERT_EQ(form.result(), QDialog::Accepted);
                bool use = false;
                form.CopyTo(cell, use);
                EXPECT_EQ(cell.Expr->Source, row.typed);
                EXPECT_EQ(cell.KFunction, kind == etfTF);
                continue;
            }
            // The refusal repeats the check's answer after a prefix that names which field failed.
            EXPECT_EQ(message.toStdString(), (kind == etfTF ? "Ошибка проверки коэффициента усиления (К): "
                                                            : "Ошибка проверки выражения для выходной переменной: ") +
                                                 row.answer);
            // The dialog stays open and is not accepted, so a caller that reads the cell only on
            // acceptance takes none of the refused text.
            EXPECT_NE(form.result(), QDialog::Accepted) << "refused: the caller takes nothing";
            EXPECT_TRUE(form.isVisible());
        }
    }
}

TEST_F(DialogsGui, DynamicsAndPriorityForms)
{
    TVar& cv = addVar("T1", vrCV);
    TTune& tune = *static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
    TFormEditPVDynamic form;
    ASSERT_TRUE(form.Prepare(&tune, &cv, 1));
    EXPECT_EQ(form.windowTitle(), "Настройка динамики управления T1 (CV)");
    form.EditKK->clear();
    // Typing "15" leaves "10" in the field, and Save then stores that 10.
    QTest::keyClicks(form.EditKK, "15");
    EXPECT_EQ(form.EditKK->text(), "10");
    // A lone minus sign is no number, and Save refuses it with the general "fill every field"
    // message.
    form.EditPenalty->setText("-");
    answerNextMessage();
    EXPECT_FALSE(form.Save());
    EXPECT_EQ(message, "Заполните все поля!");
    form.EditPenalty->setText("3");
    EXPECT_TRUE(form.Save());
    EXPECT_DOUBLE_EQ(tune.KK[1], 10);
    EXPECT_DOUBLE_EQ(cv.penalty, 3);

    TFormEditPriorityTUN priority;
    priority.Prepare(4, "T1");
    EXPECT_EQ(priority.Heading->text(), "Приоритет переменной: T1");
    EXPECT_EQ(priority.Edit->text(), "4");
    priority.Edit->clear();
    answerNextMessage();
    EXPECT_FALSE(priority.Apply());
    EXPECT_EQ(message, "Ошибка ввода значения!");
    // The letter is refused at the key, so only "7" enters and Apply takes 7.
    QTest::keyClicks(priority.Edit, "a7");
    EXPECT_EQ(priority.Edit->text(), "7");
    EXPECT_TRUE(priority.Apply());
    EXPECT_EQ(priority.Priority, 7);
}

// Every number field of the dialogs, as a person types into it: after a
// double-click, after Ctrl+A and after a click that gives it the focus the
// typed value replaces the whole value (a double-click on "-0,5" selected
// only "5"); a key the field cannot take is refused at the field with its
// reason and changes nothing.
TEST_F(DialogsGui, EveryNumberFieldTakesTheWholeValueAndSaysWhyAKeyIsRefused)
{
    TVar& mv = addVar("F1", vrMV);
    TVar& cv = addVar("T1", vrCV);
    TTune& tune = *static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
    ASSERT_EQ(proc->AddServer(skUA), 0);
    TMivoLink& l = addUALink(cv);
    TETF cell;

    // The same form shows different fields for a CV (KI, KK, penalty) and an MV (T and the move
    // limits), so both are prepared.
    TFormEditPVDynamic cvForm, mvForm;
    ASSERT_TRUE(cvForm.Prepare(&tune, &cv, 1));
    ASSERT_TRUE(mvForm.Prepare(&tune, &mv, 1));
    TFormEditPriorityTUN priority;
    priority.Prepare(4, "T1");
    initCell(cell, etfLinear);
    TFormEditTunTF linear;
    linear.Prepare(cell, true);
    // The one cell is set up again as a transfer function for the second cell form.
    initCell(cell, etfTF);
    TFormEditTunTF tf;
    tf.Prepare(cell, true);
    TFormEditWDProcessor wd;
    wd.LoadProc(*proc);
    TFormEditLink link;
    link.LoadLink(l);
    TFormEditChartPageTimeRange range;
    // Choosing the interval makes the days and minutes fields the ones in use, so they can be
    // typed into.
    range.ByInterval->setChecked(true);

    struct Field {
        QDialog* dialog;
        TNumberEdit* edit;
        const char* start;
        const char* typed;
        char refused; // a key the field cannot take
    } fields[] = {
        {&cvForm, cvForm.EditKI, "-0,5", "-0,7", 'x'},
        {&cvForm, cvForm.EditKK, "0,07", "0,09", '.'},
        {&cvForm, cvForm.EditPenalty, "-0,5", "3", '+'},
        {&mvForm, mvForm.EditT, "0,07", "0,09", '-'},
        {&mvForm, mvForm.EditMaxMoveUp, "0,07", "0,09", '-'},
        {&mvForm, mvForm.EditMaxMoveDown, "0,07", "0,09", '-'},
        {&mvForm, mvForm.EditMinMove, "0,07", "0,09", '-'},
        {&priority, priority.Edit, "12", "7", '-'},
        {&linear, linear.EditK1, "-0,5", "-0,7", 'x'},
        {&linear, linear.EditA1, "-0,5", "-0,7", 'q'},
        {&tf, tf.EditK2, "-0,5", "-0,6", 'x'},
        {&tf, tf.EditT2, "3", "4", '-'},
        {&tf, tf.EditC2, "-0,5", "-0,7", 'x'},
        {&wd, wd.EditWait, "30", "5", '-'},
        {&wd, wd.IsAlive->EditNs, "12", "2", ','},
        {&wd, wd.IsAlive->EditId, "2003", "2004", 'a'},
        {&link, link.EditNs, "1", "2", '-'},
        {&link, link.EditId, "3000", "3001", 's'},
        {&range, range.EditDays, "12", "3", ','},
        {&range, range.EditMinutes, "1,5", "2,5", '-'},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.edit->objectName().toStdString() + " " + f.start);
        // Several rows share one dialog; it is shown and activated once, on its first row, so keys
        // and clicks reach it.
        if (!f.dialog->isVisible()) {
            f.dialog->show();
            f.dialog->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(f.dialog));
            // A dialog opens on the whole value of its first field.
            if (f.dialog == &priority || f.dialog == &cvForm) {
                EXPECT_EQ(QApplication::focusWidget(), f.edit);
                EXPECT_EQ(f.edit->selectedText(), f.edit->text());
            }
        }
        ASSERT_TRUE(f.edit->isVisible());
        // Six pixels in from the right edge, at mid height: over the last character, where a
        // double-click once selected only the last word.
        const QPoint lastDigit(f.edit->width() - 6, f.edit->height() / 2);
        for (const char* way : {"double-click", "Ctrl+A", "click"}) {
            SCOPED_TRACE(way);
            const std::string w = way;
            // The focus is placed first: leaving a field of the time range rewrites the others.
            if (w == "click") {
                f.edit->clearFocus();
                f.edit->setText(f.start);
                QTest::mouseClick(f.edit, Qt::LeftButton, {}, lastDigit);
            } else {
                f.edit->setFocus();
                f.edit->setText(f.start);
                // The cursor is moved off the end so the selection cannot come from the cursor's
                // default place.
                f.edit->setCursorPosition(1);
                if (w == "Ctrl+A")
                    QTest::keyClick(f.edit, Qt::Key_A, Qt::ControlModifier);
                else
                    QTest::mouseDClick(f.edit, Qt::LeftButton, {}, lastDigit);
            }
            EXPECT_EQ(f.edit->selectedText(), f.start);
            // The expected texts use the comma; the keys typed use ".", so the field's turning of
            // "." into "," is exercised too.
            QTest::keyClicks(f.edit, QString(f.typed).replace(',', '.'));
            EXPECT_EQ(f.edit->text(), f.typed);
        }
        QSignalSpy refused(f.edit, &TNumberEdit::KeyRefused);
        // A key chosen per field that the field must refuse; the spy counts one KeyRefused signal
        // for it.
        QTest::keyClick(f.edit, f.refused);
        EXPECT_EQ(refused.count(), 1);
        EXPECT_EQ(f.edit->text(), f.typed) << "a refused key changes nothing";
        EXPECT_FALSE(f.edit->Refusal().isEmpty());
        // The refusal is shown as a tooltip at the field and is the same text the field reports.
        EXPECT_EQ(QToolTip::text(), f.edit->Refusal()) << "said at the field";
    }
    // Hidden before the stack-held dialogs go out of scope.
    for (QDialog* d : std::initializer_list<QDialog*>{&cvForm, &mvForm, &priority, &linear, &tf, &wd, &link, &range})
        d->hide();
}

// The coefficient grids of the cell editor: a double-click or a second click
// opens a cell on its whole value, Enter takes a number and ends the editing,
// a text that is no number is refused at the cell, and "Применить" sees what
// was typed and not yet entered.
TEST_F(DialogsGui, CoefficientCellsTakeNumbersAsTyped)
{
    addVar("F1", vrMV);
    addVar("T1", vrCV);
    TETF cell;
    initCell(cell, etfTF);
    cell.k = 1.23456789;
    cell.timeDelay = 0.125;
    cell.num = "0.123456 1";
    cell.denum = "10 1";
    TFormEditTunTF form;
    form.Prepare(cell, true);
    // The gain field shows every digit of the stored value, not a rounded text.
    EXPECT_EQ(form.EditK2->text(), "1,23456789") << "the value whole, not four digits";
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    TStringGridComponents* g = form.GridDen;
    // The a1 cell of the denominator grid; Cell reads back column first, with the model's first
    // row appearing as row 1.
    const QPoint a1 = g->visualRect(g->model()->index(0, 0)).center();
    // A click followed by a double-click on the same cell opens its editor on the whole value.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, a1);
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, a1);
    TStringEdit* edit = g->Edit();
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->selectedText(), "10");
    QTest::keyClicks(edit, "12.5");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(g->Cell(0, 1), "12,5");

    // Enter on the unchanged value ends the editing; a second click starts again from the whole value.
    QCoreApplication::processEvents();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, a1);
    // The editor opens after the click rather than at once, so the case waits, up to ten seconds,
    // for it to show.
    ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->isVisible(); }, 10000));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->isVisible());
    QCoreApplication::processEvents();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, a1);
    ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->isVisible(); }, 10000));
    EXPECT_EQ(edit->selectedText(), "12,5");
    QSignalSpy refused(edit, &TNumberEdit::KeyRefused);
    QTest::keyClick(edit, 'q');
    EXPECT_EQ(refused.count(), 1);
    // setText goes around the key filter as a paste would, so the check at Enter must refuse it on
    // its own.
    edit->setText("1,2,3"); // pasted
    QTest::keyClick(edit, Qt::Key_Return);
    // Enter on a text that is no number raises a second KeyRefused, keeps the old value and leaves
    // the editor open.
    EXPECT_EQ(refused.count(), 2) << "a text that is no number is refused at the cell";
    EXPECT_EQ(g->Cell(0, 1), "12,5");
    EXPECT_TRUE(edit->isVisible());
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(g->Cell(0, 1), "12,5") << "Escape takes nothing";

    // Typed and not entered: taken when the cell is left for "Применить".
    const QPoint a0 = g->visualRect(g->model()->index(0, 1)).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, a0);
    ASSERT_TRUE(edit->isVisible());
    QTest::keyClicks(edit, "2");
    // Moving the focus away takes the typed "2" into the a0 cell without Enter, so Apply sees it.
    form.EditC2->setFocus();
    EXPECT_EQ(g->Cell(1, 1), "2");
    ASSERT_TRUE(form.Apply());
    bool use = false;
    form.CopyTo(cell, use);
    // Stored with the comma form used by the grid; the untouched numerator is rewritten with the
    // comma but keeps all six digits.
    EXPECT_EQ(cell.denum, "12,5 2");
    EXPECT_EQ(cell.num, "0,123456 1") << "untouched coefficients keep every digit";
    EXPECT_DOUBLE_EQ(cell.k, 1.23456789);
    EXPECT_DOUBLE_EQ(cell.timeDelay, 0.125);
}

// A number with an exponent is typed as the files and every reader take it:
// "1e308" stays 1E308, never 1308; a text that reads as no number (an
// exponent without digits, one beyond the double) is refused whole.
TEST_F(DialogsGui, AnExponentIsTypedAsItIsReadOrTheEntryIsRefusedWhole)
{
    addVar("F1", vrMV);
    addVar("T1", vrCV);
    TETF cell;
    initCell(cell, etfLinear);
    cell.k = 2;
    cell.c = 0.5;
    // For a refused entry, k is the cell's old 2, because the cell is never written.
    struct Case {
        const char* typedK;
        const char* shown;
        bool taken;
        double k;
    } cases[] = {
        {"1e308", "1E308", true, 1e308},
        {"-2.5e-3", "-2,5E-3", true, -2.5e-3},
        {"1e", "1E", false, 2},
        {"1e400", "1E400", false, 2},
        {"1e3e", "1E3", true, 1e3}, // a second mark is refused at the key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typedK);
        TFormEditTunTF form;
        form.Prepare(cell, true);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        // Focus and a full selection, so the typed text replaces the shown "2" entirely.
        form.EditK1->setFocus();
        form.EditK1->selectAll();
        QTest::keyClicks(form.EditK1, c.typedK);
        EXPECT_EQ(form.EditK1->text(), c.shown);
        if (!c.taken)
            answerNextMessage();
        EXPECT_EQ(form.Apply(), c.taken);
        // A copy of the cell receives the form's values, so each case starts from the same k 2 and
        // c 0.5.
        TETF out;
        out.Init(proc);
        out.Assign(cell);
        bool use = true;
        if (c.taken) {
            form.CopyTo(out, use);
        } else {
            EXPECT_EQ(message, "Ошибка чтения числа в поле K!");
            EXPECT_TRUE(form.isVisible()) << "the dialog stays open on the typed text";
        }
        EXPECT_EQ(out.k, c.k);
        // c is never typed, so it must keep 0.5 whether the entry is taken or refused.
        EXPECT_EQ(out.c, 0.5);
        // Hidden before the next pass builds a new form.
        form.hide();
    }

    // The coefficient grid's cell takes the exponent too.
    initCell(cell, etfTF);
    cell.num = "1";
    cell.denum = "10 1";
    TFormEditTunTF form;
    form.Prepare(cell, true);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    TStringGridComponents* g = form.GridNum;
    const QPoint b0 = g->visualRect(g->model()->index(0, 0)).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, b0);
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, b0);
    ASSERT_TRUE(g->Edit()->isVisible());
    QTest::keyClicks(g->Edit(), "1e-6");
    QTest::keyClick(g->Edit(), Qt::Key_Return);
    // The grid shows the exponent mark in capitals, as the gain field does, and stores it in the
    // same form.
    EXPECT_EQ(g->Cell(0, 1), "1E-6");
    ASSERT_TRUE(form.Apply());
    bool use = false;
    form.CopyTo(cell, use);
    EXPECT_EQ(cell.num, "1E-6");
}

TEST_F(DialogsGui, LinkAndWatchdogForms)
{
    TFormEditWDProcessor wdProc;
    // LoadProc throws EMivoError while the processor has no server; the server is added only after
    // this check.
    EXPECT_THROW(wdProc.LoadProc(*proc), EMivoError);

    ASSERT_EQ(proc->AddServer(skUA), 0);
    TVar& v = addVar("T1", vrCV);
    TMivoLink& link = addUALink(v);

    TFormEditLink form;
    form.LoadLink(link);
    EXPECT_EQ(form.windowTitle(), "Связь OPCUA");
    EXPECT_EQ(form.EditNs->text(), "1");
    EXPECT_EQ(form.EditId->text(), "3000");
    // Compared in lower case, so only the attribute chosen counts, not how its name is written.
    EXPECT_EQ(form.ComboAttr->currentText().toLower(), "procvalue");
    form.EditNs->clear();
    answerNextMessage();
    EXPECT_FALSE(form.Apply());
    EXPECT_EQ(message, "Поле идентификатора пространства имен (ns) не может быть пустым!");
    EXPECT_EQ(link.NodeIdToText(), "ns=1;i=3000") << "a refused entry changes nothing";
    form.EditNs->setText("2");
    // Index 1 switches the identifier to the string kind, giving "s=Unit.T1".
    form.ComboIdType->setCurrentIndex(1);
    form.EditId->setText("Unit.T1");
    EXPECT_TRUE(form.Apply());
    ASSERT_NE(form.Copy(), nullptr);
    EXPECT_EQ(form.Copy()->NodeIdToText(), "ns=2;s=Unit.T1");
    EXPECT_EQ(link.NodeIdToText(), "ns=1;i=3000") << "the dialog edits a copy; the caller applies it";

    // Loaded again now that a server exists, so the form opens without throwing.
    wdProc.LoadProc(*proc);
    wdProc.EditWait->setText("3");
    wdProc.IsAlive->EditNs->setText("1");
    wdProc.IsAlive->EditId->setText("2003");
    wdProc.ItIsAlive->EditNs->setText("1");
    wdProc.ItIsAlive->EditId->setText("2002");
    EXPECT_TRUE(wdProc.Apply());
    // The wait time typed in the form goes straight into the processor, unlike the link dialogs,
    // which return a copy.
    EXPECT_EQ(proc->alivetime, 3);
    EXPECT_EQ(proc->WDProc->HeIsAliveLink.NodeIdToText(), "ns=1;i=2002");

    TFormEditWDMV wdVar;
    answerNextMessage();
    // With no watchdog to load, LoadWatchdog says so in a message and returns false.
    EXPECT_FALSE(wdVar.LoadWatchdog(nullptr));
    EXPECT_EQ(message, "Не заданы сторожевые тэги для MV!");
    TWDLink& wd = proc->AddWDLink();
    wd.SetVarOrder(v.Order);
    wd.SetServerID(0);
    ASSERT_TRUE(wdVar.LoadWatchdog(&wd));
    EXPECT_EQ(wdVar.LabelVariable->text(), "T1");
    answerNextMessage();
    // The write fields are still empty, so Apply refuses with a message about the write namespace.
    EXPECT_FALSE(wdVar.Apply());
    EXPECT_TRUE(message.startsWith("Поле идентификатора пространства имен(ns) для записи")) << message.toStdString();
    wdVar.ReqMode->EditNs->setText("1");
    wdVar.ReqMode->EditId->setText("4001");
    wdVar.WD->EditNs->setText("1");
    wdVar.WD->EditId->setText("4000");
    wdVar.ComboAction->setCurrentIndex(2);
    EXPECT_TRUE(wdVar.Apply());
    ASSERT_NE(wdVar.Copy(), nullptr);
    EXPECT_EQ(wdVar.Copy()->ValueLink.NodeIdToText(), "ns=1;i=4000");
    EXPECT_EQ(wdVar.Copy()->Action, 2);
    // The changes stay in the copy: the live watchdog keeps its old node and action until the
    // caller applies them.
    EXPECT_NE(wd.ValueLink.NodeIdToText(), "ns=1;i=4000") << "the live watchdog waits for the caller";
    EXPECT_EQ(wd.Action, 0);
}

} // namespace
} // namespace mivo::test
