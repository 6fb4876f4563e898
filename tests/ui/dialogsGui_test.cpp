// The editing dialogs as forms, offscreen: what they show, what they refuse
// and what an accepted entry changes.
#include "calc/mcTune.h"
#include "calc/uETF.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServerUA.h"
#include "ui/FormEditDynamicTunPV.h"
#include "ui/FormEditServerLink.h"
#include "ui/FormEditServerProp.h"
#include "ui/FormEditTF.h"
#include "ui/FormEditWDProc.h"
#include "ui/FormToEditWDMV.h"
#include "ui/NumberEdit.h"
#include "ui/StringGridBox.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

// QApplication keeps references to argc and argv for its whole life, so they live at file scope
// rather than on a stack frame.
int argc = 1;
char arg0[] = "dialogs_gui_test";
char* argv[] = {arg0, nullptr};

class DialogsGui : public ::testing::Test {
protected:
    // Runs once for the suite. It forces the offscreen platform only when the environment names
    // none. It builds the QApplication only if none exists yet, since a process may hold just one,
    // and it is never deleted.
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    // Every test starts from a reset runtime holding one application with one processor, "P1". The
    // comma decimal separator is what makes "." typed in TuneCellForm come out as ",".
    void SetUp() override
    {
        resetRuntime();
        runtime().decimalSep = ',';
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
        proc->SetName("P1");
    }
    // Resets again so no application, processor or separator leaks into the next test.
    void TearDown() override { resetRuntime(); }

    // Closes the next message box and keeps its text.
    void answerNextMessage()
    {
        // Cleared first, so a check after an action that shows no box sees an empty text rather
        // than an earlier message.
        message.clear();
        // A zero timer fires on the next event-loop pass, which is the modal box's own exec. So
        // this must be called just before the action that shows the box. If no QMessageBox is
        // modal then, nothing is recorded.
        QTimer::singleShot(0, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                message = box->text();
                box->accept();
            }
        });
    }

    TVar& addVar(const std::string& name, TVarRole role)
    {
        // The static_cast relies on AddRegisteredComponent(ctVar) creating a TVar.
        auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
        v.SetName(name);
        v.role = role;
        return v;
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    QString message;
};

TEST_F(DialogsGui, ServerSettingsForm)
{
    // The first server added gets index 0. The dynamic_cast throws std::bad_cast if that server is
    // not a TUAServer.
    ASSERT_EQ(proc->AddServer(skUA), 0);
    auto& ua = dynamic_cast<TUAServer&>(proc->ServerAt(0));
    ua.SetParams("Plant", "opc.tcp://127.0.0.1:4840");
    TFormEditServer form;
    form.LoadServer(ua);
    form.show();
    EXPECT_EQ(form.LabelHeadear->text(), "Настройка подключения по протоколу OPC UA");
    EXPECT_EQ(form.LabelServerProp1->text(), "Адрес сервера:");
    // For OPC UA only the first property field is used; it holds the endpoint URL.
    EXPECT_FALSE(form.EditServerProp2->isVisible());
    EXPECT_EQ(form.EditServerProp1->text(), "opc.tcp://127.0.0.1:4840");

    // A preset overwrites the format fields: EN gives "MM/dd/yy"; RU gives "dd.MM.yyyy" and a
    // space as thousands separator.
    form.ChoosePreset(fpEN);
    EXPECT_EQ(form.EditFmtDate->text(), "MM/dd/yy");
    form.ChoosePreset(fpRU);
    EXPECT_EQ(form.EditFmtDate->text(), "dd.MM.yyyy");
    EXPECT_EQ(form.EditFmtKSep->text(), " ");

    // An empty decimal separator is refused: Apply shows a box and leaves the result Rejected.
    form.EditFmtDecSep->clear();
    answerNextMessage();
    form.Apply();
    EXPECT_EQ(message, "Поле \"Десятичный разделитель\" должно содержать один символ!");
    EXPECT_EQ(form.result(), QDialog::Rejected);

    // Edit runs the dialog modally, so the edits are queued on a zero timer to run inside its
    // loop. Apply accepts, Edit returns true, and only then are alias, endpoint and separator
    // written to the server.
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

    QTimer::singleShot(0, &form, [&] {
        form.EditServerAlias->setText("Ignored");
        form.reject();
    });
    EXPECT_FALSE(form.Edit(ua));
    EXPECT_EQ(ua.Name, "Plant 2") << "cancel leaves the server untouched";
}

TEST_F(DialogsGui, TuneCellForm)
{
    addVar("F1", vrMV);
    addVar("T1", vrCV);
    TETF cell;
    cell.Init(proc);
    cell.inputID = 0;
    cell.outputID = 1;
    cell.ETFtyp = etfTF;
    // Coefficients are space-separated, highest power first: denum "10 1" fills a1=10 and a0=1, so
    // a0 sits in column 1.
    cell.num = "1 2";
    cell.denum = "10 1";
    TFormEditTunTF form;
    // For a transfer-function cell Prepare shows page 2, and the true flag checks CheckBoxUse.
    form.Prepare(cell, true);
    EXPECT_EQ(form.Pages->currentIndex(), 2);
    ASSERT_EQ(form.GridNum->columnCount(), 2);
    EXPECT_EQ(form.GridNum->horizontalHeaderItem(0)->text(), "b1");
    EXPECT_EQ(form.GridDen->horizontalHeaderItem(1)->text(), "a0");
    EXPECT_TRUE(form.CheckBoxUse->isChecked());

    // A coefficient that is no number fails Apply, and the message names its column header.
    form.GridDen->item(0, 1)->setText("x");
    answerNextMessage();
    EXPECT_FALSE(form.Apply());
    EXPECT_EQ(message, "Ошибка чтения коэффициента (a0)!");

    form.GridDen->item(0, 1)->setText("2");
    form.EditK2->setText("4");
    form.CheckBoxUse->setChecked(false);
    // Apply only validates. CopyTo then writes the grid, the gain and the checkbox into the cell
    // and the out flag: a0 set to 2 turns "10 1" into "10 2".
    EXPECT_TRUE(form.Apply());
    bool use = true;
    form.CopyTo(cell, use);
    EXPECT_EQ(cell.denum, "10 2");
    EXPECT_DOUBLE_EQ(cell.k, 4);
    EXPECT_FALSE(use);

    // "." typed with the comma locale enters ",".
    form.EditC2->clear();
    form.EditC2->setFocus();
    // The trailing "." is dropped because the text already holds a separator.
    QTest::keyClicks(form.EditC2, "-1.5.");
    EXPECT_EQ(form.EditC2->text(), "-1,5");
}

TEST_F(DialogsGui, DynamicsAndPriorityForms)
{
    TVar& cv = addVar("T1", vrCV);
    TTune& tune = *static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
    TFormEditPVDynamic form;
    ASSERT_TRUE(form.Prepare(&tune, &cv, 1));
    EXPECT_EQ(form.windowTitle(), "Настройка динамики управления T1 (CV)");
    form.EditKK->clear();
    QTest::keyClicks(form.EditKK, "15");
    // Keying "15" leaves "10", so the field holds the gain at 10 at most.
    EXPECT_EQ(form.EditKK->text(), "10");
    // A lone "-" is no number, and Save refuses it as an unfilled field.
    form.EditPenalty->setText("-");
    answerNextMessage();
    EXPECT_FALSE(form.Save());
    EXPECT_EQ(message, "Заполните все поля!");
    form.EditPenalty->setText("3");
    // Save writes the gain into tune.KK at the index given to Prepare (1), and the penalty into
    // the variable.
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
    QTest::keyClicks(priority.Edit, "a7");
    // The letter is dropped as typed, so only "7" is entered.
    EXPECT_EQ(priority.Edit->text(), "7");
    EXPECT_TRUE(priority.Apply());
    EXPECT_EQ(priority.Priority, 7);
}

TEST_F(DialogsGui, LinkAndWatchdogForms)
{
    TFormEditWDProcessor wdProc;
    // Refused while the processor has no server, variable or link.
    EXPECT_THROW(wdProc.LoadProc(*proc), EMivoError);

    ASSERT_EQ(proc->AddServer(skUA), 0);
    TVar& v = addVar("T1", vrCV);
    TMivoLink& link = proc->AddLink();
    link.SetServerID(0);
    link.SetLinkDir(ldRead);
    link.SetComponentType(ctVar);
    link.SetComponentOrder(v.Order);
    link.SetAttr("ProcValue");
    // The node id splits into namespace 1 and numeric identifier 3000, shown in EditNs and EditId.
    ASSERT_TRUE(link.ParseNodeId("ns=1;i=3000"));

    TFormEditLink form;
    form.LoadLink(link);
    EXPECT_EQ(form.windowTitle(), "Связь OPCUA");
    EXPECT_EQ(form.EditNs->text(), "1");
    EXPECT_EQ(form.EditId->text(), "3000");
    // Compared in lower case, so only the attribute, not its spelling in the combo, is checked.
    EXPECT_EQ(form.ComboAttr->currentText().toLower(), "procvalue");
    form.EditNs->clear();
    answerNextMessage();
    EXPECT_FALSE(form.Apply());
    EXPECT_EQ(message, "Поле идентификатора пространства имен (ns) не может быть пустым!");
    EXPECT_EQ(link.NodeIdToText(), "ns=1;i=3000") << "a refused entry changes nothing";
    form.EditNs->setText("2");
    // Index 1 selects a string identifier, written as "s=" in the node id text.
    form.ComboIdType->setCurrentIndex(1);
    form.EditId->setText("Unit.T1");
    EXPECT_TRUE(form.Apply());
    ASSERT_NE(form.Copy(), nullptr);
    EXPECT_EQ(form.Copy()->NodeIdToText(), "ns=2;s=Unit.T1");
    EXPECT_EQ(link.NodeIdToText(), "ns=1;i=3000") << "the dialog edits a copy; the caller applies it";

    wdProc.LoadProc(*proc);
    wdProc.EditWait->setText("3");
    // The ItIsAlive fields end up in the processor watchdog's HeIsAliveLink, as the check below
    // shows.
    wdProc.IsAlive->EditNs->setText("1");
    wdProc.IsAlive->EditId->setText("2003");
    wdProc.ItIsAlive->EditNs->setText("1");
    wdProc.ItIsAlive->EditId->setText("2002");
    EXPECT_TRUE(wdProc.Apply());
    EXPECT_EQ(proc->alivetime, 3);
    EXPECT_EQ(proc->WDProc->HeIsAliveLink.NodeIdToText(), "ns=1;i=2002");

    TFormEditWDMV wdVar;
    answerNextMessage();
    // Without a watchdog, LoadWatchdog shows a box and returns false.
    EXPECT_FALSE(wdVar.LoadWatchdog(nullptr));
    EXPECT_EQ(message, "Не заданы сторожевые тэги для MV!");
    TWDLink& wd = proc->AddWDLink();
    wd.SetVarOrder(v.Order);
    wd.SetServerID(0);
    ASSERT_TRUE(wdVar.LoadWatchdog(&wd));
    EXPECT_EQ(wdVar.LabelVariable->text(), "T1");
    answerNextMessage();
    // A fresh watchdog has no namespace for its write links, so Apply refuses it.
    EXPECT_FALSE(wdVar.Apply());
    EXPECT_TRUE(message.startsWith("Поле идентификатора пространства имен(ns) для записи")) << message.toStdString();
    wdVar.ReqMode->EditNs->setText("1");
    wdVar.ReqMode->EditId->setText("4001");
    wdVar.WD->EditNs->setText("1");
    wdVar.WD->EditId->setText("4000");
    // The combo index is stored as Action in the copy, while the live watchdog keeps Action 0 and
    // its old link.
    wdVar.ComboAction->setCurrentIndex(2);
    EXPECT_TRUE(wdVar.Apply());
    ASSERT_NE(wdVar.Copy(), nullptr);
    EXPECT_EQ(wdVar.Copy()->ValueLink.NodeIdToText(), "ns=1;i=4000");
    EXPECT_EQ(wdVar.Copy()->Action, 2);
    EXPECT_NE(wd.ValueLink.NodeIdToText(), "ns=1;i=4000") << "the live watchdog waits for the caller";
    EXPECT_EQ(wd.Action, 0);
}

} // namespace
} // namespace mivo::test
