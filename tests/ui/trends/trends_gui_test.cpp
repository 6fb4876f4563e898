// The trend tab, the timing chart and the trend dialogs, offscreen, over a
// manager whose database the cycle filled.
#include "attrTables.h"
#include "ui/desk_fixture.h"
#include "ui/gui_app.h"

#include "core/mcError.h"
#include "core/mcVar.h"
#include "storage/classPage.h"
#include "ui/trends/DiagChart.h"
#include "ui/trends/FormEditChartTimeRange.h"
#include "ui/trends/FormEditPage.h"
#include "ui/widgets/NumberEdit.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/trends/TrendsView.h"
#include "ui/model/classTrendPlot.h"
#include "ui/model/uNumberEntry.h"
#include "storage/classTrends.h"
#include "storage/uFileC.h"
#include "core/uCoreHelper.h"

#include <QApplication>
#include <QFontMetrics>
#include <QChart>
#include <QCheckBox>
#include <QChartView>
#include <QComboBox>
#include <QDialog>
#include <QCategoryAxis>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

#include <functional>
#include <memory>
#include <vector>

namespace mivo::test {
namespace {

constexpr double kSecond = 1.0 / 86400.0;

class TrendsGui : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        guiApp();
        resetRuntime();
        LoadTables();
        ASSERT_NO_FATAL_FAILURE(startDesk());
        app = &AppAt(AddAppWithProcessor());
        app->SetName("Установка");
        proc = &app->ProcAt(0);
        proc->SetName("Регулятор");
        vars = addVars(*proc, {"FI-101", "TI-102", "PI-103"});
        ASSERT_TRUE(manager->FinishLoad(*app));
        if (!manager->FindTrends(proc))
            manager->AddTrends(proc);
        manager->CurProc = proc;
        TrendMessageHook() = [this](const QString& s) { messages.push_back(s.toStdString()); };
        TFormEditsPage::QuestionHook() = [this](const QString&, const QString& text, bool) {
            questions.push_back(text.toStdString());
            return answer;
        };
    }
    void TearDown() override
    {
        // A dialog a case expected but never opened leaves its timer: it
        // goes with the case and never closes the next case's dialog.
        caseScope.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && qobject_cast<QDialog*>(w)) {
                ADD_FAILURE() << "a dialog left open: " << w->windowTitle().toStdString();
                w->close();
            }
        TrendMessageHook() = nullptr;
        TFormEditsPage::QuestionHook() = nullptr;
        stopDesk();
    }

    // The context of every timer a case sets; it dies with the case.
    std::unique_ptr<QObject> caseScope = std::make_unique<QObject>();

    // Runs the processor for n cycles with a wave on the first two variables.
    void runCycles(int n)
    {
        app->SetReqMode(cmActive);
        proc->SetReqMode(cmStandby);
        for (int i = 0; i < n; ++i) {
            vars[0]->procvalue = 50 + 40 * std::sin(i / 5.0);
            vars[1]->procvalue = 400 + 30 * std::cos(i / 7.0) + (i == n / 2 ? 300 : 0);
            vars[2]->procvalue = i;
            tick();
        }
    }

    TTrend& addTrend(TPage& page, TMivoComponent* c, const std::string& attr, TColor color, double min, double max)
    {
        auto t = std::make_unique<TTrend>(proc, -100, 100);
        t->Component = c;
        t->Attr = attr;
        t->Color = color;
        t->UnitOfMeas = "т/ч";
        t->SetScale(min, max);
        TTrend* raw = t.get();
        EXPECT_TRUE(page.AddTrend(t));
        return *raw;
    }

    TPage& firstPage()
    {
        TTrends& trends = *manager->FindTrends(proc);
        trends.SetPage(0, std::make_unique<TPage>(proc));
        trends.SelectPage(0);
        return *trends.GetCurPage();
    }

    // The page's history, read beside the window, has arrived and is drawn.
    static void loaded(TTrendsView& view)
    {
        ASSERT_TRUE(QTest::qWaitFor([&view] { return !view.Graphs().Loading(); }, 120000))
            << "the page's history never arrived";
    }

    // The view on show, at the size the cases draw at.
    static void onScreen(TTrendsView& view)
    {
        view.resize(1000, 700);
        view.show();
        QApplication::processEvents();
    }

    // The view on show, its page drawn.
    static void showPage(TTrendsView& view)
    {
        onScreen(view);
        view.ShowTrendPage();
        loaded(view);
        QApplication::processEvents(); // the legend lays its markers out
    }

    // The point of the chart view over time t, halfway up the plot area.
    static QPoint pointAt(TTrendsView& view, TDateTime t)
    {
        const TMivoLCLGraphs& g = view.Graphs();
        QChart* chart = view.ChartTrend->chart();
        const QRectF area = chart->plotArea();
        const double x = area.left() + (t - g.Plot.From) / (g.Plot.To - g.Plot.From) * area.width();
        return view.ChartTrend->mapFromScene(chart->mapToScene(QPointF(x, area.center().y())));
    }
    // The time one pixel of the plot area spans.
    static TDateTime pixelTime(TTrendsView& view)
    {
        const TMivoLCLGraphs& g = view.Graphs();
        return (g.Plot.To - g.Plot.From) / view.ChartTrend->chart()->plotArea().width();
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    std::vector<TVar*> vars;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    int answer = QMessageBox::Yes;
};

// Trends on one scale: the value axis reads their values, titled with their
// unit; the time axis's labels stand a round span apart.
TEST_F(TrendsGui, TrendsOnOneScaleShowTheirValuesAndUnitOnTheValueAxis)
{
    runCycles(20);
    TPage& page = firstPage();
    page.SetWidth(600 * kSecond);
    page.SetEndTime(clock);
    addTrend(page, vars[0], "ProcValue", 0x000000FF, 0, 100);
    addTrend(page, vars[1], "ProcValue", 0x00008000, 0, 100);
    TTrendsView view(*manager);
    showPage(view);
    TMivoLCLGraphs& g = view.Graphs();
    ASSERT_EQ(g.Series.size(), 2u);
    EXPECT_EQ(g.AxisY()->titleText(), "т/ч");
    const QStringList marks = g.AxisY()->categoriesLabels();
    ASSERT_FALSE(marks.isEmpty());
    EXPECT_EQ(marks.front(), "0");
    EXPECT_EQ(marks.back(), "100");
    EXPECT_DOUBLE_EQ(g.AxisY()->endValue("100"), 100) << "100 т/ч at the band's top";
    // Ten minutes: a mark every minute or more, labelled to the minute.
    const qint64 span = (g.AxisX()->max().toMSecsSinceEpoch() - g.AxisX()->min().toMSecsSinceEpoch()) /
                        (g.AxisX()->tickCount() - 1);
    EXPECT_EQ(span % 60000, 0) << span;
    EXPECT_EQ(g.AxisX()->format(), "hh:mm");
    // The window made narrower: the marks thin out so that their labels
    // still fit side by side, rather than keep the count of the wider plot.
    const int wide = g.AxisX()->tickCount();
    view.resize(400, 700);
    QApplication::processEvents();
    const double width = view.ChartTrend->chart()->plotArea().width();
    const int label = (static_cast<int>(g.AxisX()->format().size()) + 3) *
                      QFontMetrics(g.AxisX()->labelsFont()).horizontalAdvance(QLatin1Char('0'));
    EXPECT_LT(g.AxisX()->tickCount(), wide);
    EXPECT_LE((g.AxisX()->tickCount() - 1) * label, width) << g.AxisX()->tickCount() << " marks on " << width;
}

TEST_F(TrendsGui, ATrendPageShowsItsSeriesWithNamesColoursAxesAndGridAfterTheCyclesRan)
{
    runCycles(120);
    TPage& page = firstPage();
    page.SetWidth(150 * kSecond);
    page.SetEndTime(clock);
    addTrend(page, vars[0], "ProcValue", 0x000000FF, 0, 100);
    addTrend(page, vars[1], "ProcValue", 0x00008000, 300, 800);
    TTrend& gone = addTrend(page, vars[2], "ProcValue", 0x00FF0000, 0, 200);
    gone.SetName("PI-103.ProcValue");
    proc->DeleteVariable(2);

    TTrendsView view(*manager);
    showPage(view);

    TMivoLCLGraphs& g = view.Graphs();
    EXPECT_TRUE(g.Bound);
    EXPECT_EQ(g.Page, &page);
    ASSERT_EQ(g.Series.size(), 2u) << "the trend of the deleted variable is skipped";
    EXPECT_EQ(g.SeriesCount(), 2);
    EXPECT_EQ(g.Series[0]->name(), "FI-101.ProcValue");
    EXPECT_EQ(g.Series[1]->name(), "TI-102.ProcValue");
    EXPECT_EQ(g.Series[0]->color(), QColor(255, 0, 0));
    EXPECT_EQ(g.Series[1]->color(), QColor(0, 128, 0));
    EXPECT_EQ(g.Series[0]->count(), 120) << "fewer samples than pixels: every one";
    EXPECT_EQ(g.Series[1]->count(), 120);
    EXPECT_EQ(g.AxisX()->min().toMSecsSinceEpoch(), ChartMSecs(clock - 150 * kSecond));
    EXPECT_EQ(g.AxisX()->max().toMSecsSinceEpoch(), ChartMSecs(clock));
    EXPECT_EQ(g.AxisY()->min(), -100);
    EXPECT_EQ(g.AxisY()->max(), 100);
    // Two scales share only the band: its marks, and no unit.
    EXPECT_EQ(g.AxisY()->titleText(), "");
    EXPECT_EQ(g.AxisY()->categoriesLabels().front(), "-100");
    EXPECT_EQ(g.AxisY()->categoriesLabels().back(), "100");
    ASSERT_FALSE(manager->Log.empty());
    EXPECT_EQ(manager->Log.back(), "График PI-103.ProcValue пропущен: компонент не найден.");

    TStringGridComponents* grid = view.PageProcTrendGrid;
    ASSERT_EQ(grid->RowCount(), 4);
    EXPECT_EQ(grid->Cell(3, 1), "FI-101.ProcValue");
    EXPECT_EQ(grid->Cell(4, 2), "300");
    EXPECT_EQ(grid->Cell(6, 2), "800");
    EXPECT_EQ(grid->Cell(7, 1), "т/ч");
    EXPECT_EQ(grid->Cell(3, 3), "PI-103.ProcValue");
    EXPECT_EQ(view.PageProcTrendLabelTimeScale->text(), "0 д.|0 ч.|2 мин. |30 с.");

    const QString shot = QString::fromStdString(folder + "../mivo-trends-page.png");
    view.grab().save(shot);

    // Markers: the same value twice repaints once.
    g.SetMarkers(true);
    g.SetMarkers(true);
    EXPECT_EQ(g.Invalidations(), 1);
    EXPECT_TRUE(g.Series[0]->pointsVisible());
}

TEST_F(TrendsGui, PageNumbersOutsideOneToThirtyAreRefusedAndAnEmptySlotClearsTheChart)
{
    runCycles(5);
    TPage& page = firstPage();
    page.SetEndTime(clock);
    addTrend(page, vars[0], "ProcValue", 1, 0, 100);
    TTrendsView view(*manager);
    view.ShowTrendPage();
    loaded(view);
    ASSERT_EQ(view.Graphs().Series.size(), 1u);

    struct Case {
        int n;
        bool allow;
    };
    for (const Case& c : {Case{0, false}, Case{31, false}, Case{1, true}}) {
        bool allow = !c.allow;
        view.SelectTrendPageByNumber(c.n, allow);
        EXPECT_EQ(allow, c.allow) << c.n;
        EXPECT_EQ(manager->FindTrends(proc)->CurPageIndex, 0);
        EXPECT_TRUE(view.Graphs().Bound);
    }
    bool allow = false;
    view.SelectTrendPageByNumber(2, allow);
    EXPECT_TRUE(allow);
    EXPECT_EQ(manager->FindTrends(proc)->CurPageIndex, 1);
    EXPECT_FALSE(view.Graphs().Bound);
    EXPECT_EQ(view.Graphs().SeriesCount(), 0);
    EXPECT_EQ(view.PageProcTrendLabelTimeScale->text(), "-");
    ASSERT_EQ(view.PageProcTrendGrid->RowCount(), 2);
    EXPECT_EQ(view.PageProcTrendGrid->Cell(3, 1), "-");
    EXPECT_EQ(view.PageProcTrendEditPage->value(), 2);

    // Another processor selected: the next refresh shows its page instead.
    view.SelectTrendPageByNumber(1, allow);
    ASSERT_TRUE(view.Graphs().Bound);
    TApp& other = AppAt(AddAppWithProcessor());
    TProc& second = other.ProcAt(0);
    ASSERT_TRUE(manager->FinishLoad(other));
    TTrends& trends2 = manager->AddTrends(&second);
    trends2.SetPage(0, std::make_unique<TPage>(&second));
    manager->CurProc = &second;
    view.RefreshTrendTab();
    EXPECT_FALSE(view.Graphs().Bound) << "its page has no trends";
    EXPECT_EQ(view.PageProcTrendLabelTimeScale->text(), "1 д.|0 ч.|0 мин. |0 с.");
    manager->CurProc = proc;
    view.RefreshTrendTab();
    view.ShowTrendPage();
    ASSERT_TRUE(view.Graphs().Bound);
    EXPECT_EQ(view.Graphs().Page, &page);

    // The processor's application closes under the tab: the next refresh lets go.
    app->SetReqMode(cmInactive);
    tick();
    manager->CurProc = nullptr;
    ASSERT_TRUE(manager->CloseApp(0));
    view.RefreshTrendTab();
    EXPECT_FALSE(view.Graphs().Bound);
    EXPECT_EQ(view.PageProcTrendGrid->RowCount(), 2);
}

// A file may name a current page outside the slots: the tab shows no page,
// and the page editor refuses with the model's message instead of opening.
TEST_F(TrendsGui, ACurrentPageOutsideTheSlotsShowsNoPageAndCannotBeEdited)
{
    TTrends& trends = *manager->FindTrends(proc);
    addTrend(firstPage(), vars[0], "ProcValue", 1, 0, 100);
    TTrendsView view(*manager);
    view.ShowTrendPage();
    ASSERT_TRUE(view.Graphs().Bound);
    manager->Users.CurrentUserIndex = 1; // the page editor is the editing account's
    for (const std::int32_t index : {30, -1, 77}) {
        trends.SetCurPageIndex(index);
        EXPECT_THROW(trends.GetCurPage(), EListIndexError);
        view.RefreshTrendTab();
        view.ShowTrendPage();
        view.FillTrendValues();
        view.EditTrendTimeRange();
        EXPECT_FALSE(view.Graphs().Bound);
        EXPECT_EQ(view.PageProcTrendGrid->RowCount(), 2);
        manager->Shown.clear();
        QTimer::singleShot(0, caseScope.get(), [] {
            // Only reached when the editor opened after all.
            if (auto* d = qobject_cast<TFormEditsPage*>(QApplication::activeModalWidget()))
                d->reject();
        });
        view.EditCurrentTrendPage();
        ASSERT_EQ(manager->Shown.size(), 1u);
        EXPECT_EQ(manager->Shown[0].Text, "Error Message. Bad CurPageIndex");
    }
    // The slots are as they were.
    ASSERT_NE(trends.PageAt(0), nullptr);
    EXPECT_EQ(trends.PageAt(0)->TrendCount(), 1);
    trends.SelectPage(0);
    view.ShowTrendPage();
    EXPECT_TRUE(view.Graphs().Bound);
}

TEST_F(TrendsGui, RemovingEveryTrendInThePageEditorAndSavingEmptiesTheSlot)
{
    runCycles(3);
    TPage& page = firstPage();
    addTrend(page, vars[0], "ProcValue", 1, 0, 100);
    addTrend(page, vars[1], "ProcValue", 2, 0, 100);
    TTrendsView view(*manager);
    view.ShowTrendPage();
    manager->Users.CurrentUserIndex = 1; // the page editor is the editing account's

    // Closing without saving keeps the page.
    answer = QMessageBox::No;
    QTimer::singleShot(0, caseScope.get(), [] {
        auto* d = qobject_cast<TFormEditsPage*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->LabelPageName->text(), "Страница №1");
        d->DeleteAllGraphs();
        d->reject();
    });
    view.EditCurrentTrendPage();
    ASSERT_EQ(manager->FindTrends(proc)->GetCurPage(), &page);
    EXPECT_EQ(page.TrendCount(), 2);
    loaded(view);
    EXPECT_EQ(view.Graphs().Series.size(), 2u);

    answer = QMessageBox::Yes;
    questions.clear();
    QTimer::singleShot(0, caseScope.get(), [] {
        auto* d = qobject_cast<TFormEditsPage*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->DeleteAllGraphs();
        d->SavePage();
        d->accept();
    });
    view.EditCurrentTrendPage();
    EXPECT_EQ(questions, std::vector<std::string>{"Вы действительно хотите удалить все графики?"});
    EXPECT_EQ(manager->FindTrends(proc)->GetCurPage(), nullptr);
    EXPECT_FALSE(view.Graphs().Bound);
    EXPECT_EQ(view.Graphs().SeriesCount(), 0);
}

// The graphs grid fits the editor at its own size, and a colour cell shows
// the colour, not its number, in the selected row too.
TEST_F(TrendsGui, ThePageEditorGridFitsAndShowsColoursAsColours)
{
    TPage target(proc);
    TFormEditsPage d;
    d.Prepare(proc, &target, "Страница №1");
    d.SpeedButtonAdd->setChecked(true);
    for (int i = 0; i < 3; ++i) {
        d.AddTab.Component->setCurrentIndex(i);
        d.AddTab.Attr->setCurrentIndex(d.AddTab.Attr->findText("ProcValue"));
        d.AddGraph();
    }
    d.SelectRow(1);
    d.RefreshGraphsGrid();
    d.show();
    QTest::qWait(50);
    EXPECT_FALSE(d.StringGridGraphs->horizontalScrollBar()->isVisible());
    int total = 0;
    for (int c = 0; c < d.StringGridGraphs->columnCount(); ++c)
        total += d.StringGridGraphs->columnWidth(c);
    EXPECT_LE(total, d.StringGridGraphs->viewport()->width());
    for (int row = 0; row < 3; ++row) {
        const QTableWidgetItem* cell = d.StringGridGraphs->item(row, 1);
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->text().isEmpty()) << row;
        const TRGB rgb = TrendColorRGB(d.WorkPage->Trends[static_cast<std::size_t>(row)]->Color);
        EXPECT_EQ(cell->background().color(), QColor(rgb.r, rgb.g, rgb.b)) << row;
    }
    // The selected row's colour cell is painted in the trend's colour.
    const QRect r = d.StringGridGraphs->visualItemRect(d.StringGridGraphs->item(1, 1));
    const QImage shot = d.StringGridGraphs->viewport()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(r.center())), d.StringGridGraphs->item(1, 1)->background().color());
}

TEST_F(TrendsGui, ThePageEditorAddsUpToTenTrendsAndWritesThemBackOnlyWhenSaved)
{
    TPage target(proc);
    target.SetEndTime(clock - 1);
    TFormEditsPage d;
    d.Prepare(proc, &target, "Страница №3");
    EXPECT_EQ(d.LabelPageName->text(), "Страница №3");
    EXPECT_FALSE(d.SpeedButtonSave->isEnabled());
    d.SpeedButtonAdd->setChecked(true);
    EXPECT_EQ(d.AddTab.Kind->currentText().toStdString(), ComponentTypeText(ctVar));
    ASSERT_EQ(d.AddTab.Component->count(), 3);
    EXPECT_EQ(d.AddTab.Component->itemText(0).toStdString(), vars[0]->GetCaption());
    ASSERT_GE(d.AddTab.Attr->findText("ProcValue"), 0);
    EXPECT_LT(d.AddTab.Attr->findText("name"), 0) << "text rows are not offered";
    EXPECT_FALSE(d.CanAdd);

    for (int i = 0; i < 10; ++i) {
        d.AddTab.Component->setCurrentIndex(i % 3);
        d.AddTab.Attr->setCurrentIndex(d.AddTab.Attr->findText("ProcValue"));
        EXPECT_TRUE(d.CanAdd) << i;
        d.AddGraph();
    }
    EXPECT_EQ(d.WorkPage->TrendCount(), 10);
    d.AddTab.Component->setCurrentIndex(0);
    EXPECT_FALSE(d.CanAdd) << "the page is full";
    EXPECT_FALSE(d.AddTab.Ok->isEnabled());
    EXPECT_EQ(d.StringGridGraphs->rowCount(), 10);
    EXPECT_EQ(d.StringGridGraphs->item(1, 2)->text().toStdString(), "TI-102.ProcValue");
    EXPECT_EQ(target.TrendCount(), 0) << "nothing written before saving";

    // The edit tab shows the selected trend and applies a change.
    d.SelectRow(1);
    d.SpeedButtonEdit->setChecked(true);
    EXPECT_FALSE(d.SpeedButtonAdd->isChecked());
    EXPECT_EQ(d.EditNumber->text(), "2");
    EXPECT_EQ(d.EditTab.Component->currentText().toStdString(), vars[1]->GetCaption());
    EXPECT_EQ(d.EditTab.Attr->currentText(), "ProcValue");
    d.EditTab.Component->setCurrentIndex(2);
    d.EditTab.Attr->setCurrentIndex(d.EditTab.Attr->findText("CalcValue"));
    d.SaveEditedGraph();
    EXPECT_EQ(d.WorkPage->Trends[1]->GetCaption(), "PI-103.CalcValue");

    d.SavePage();
    EXPECT_EQ(target.TrendCount(), 10);
    EXPECT_EQ(target.Trends[1]->GetCaption(), "PI-103.CalcValue");
    EXPECT_FALSE(d.Modified);
}

TEST_F(TrendsGui, ThePageEditorClosesWhenSavedAndByItsCloseButton)
{
    TPage target(proc);
    target.SetEndTime(clock - 1);
    TFormEditsPage d;
    d.Prepare(proc, &target, "Страница №1");
    questions.clear();
    QTimer::singleShot(0, &d, [&] { d.SpeedButtonClose->click(); });
    EXPECT_EQ(d.exec(), QDialog::Rejected) << "nothing changed: closes without a question";
    EXPECT_TRUE(questions.empty());

    auto addOne = [&] {
        d.SpeedButtonAdd->setChecked(true);
        d.AddTab.Component->setCurrentIndex(0);
        d.AddTab.Attr->setCurrentIndex(d.AddTab.Attr->findText("ProcValue"));
        d.AddGraph();
    };
    // Unsaved: Close asks, and Cancel keeps the editor open.
    answer = QMessageBox::Cancel;
    bool stayed = false;
    QTimer::singleShot(0, &d, [&] {
        addOne();
        d.SpeedButtonClose->click();
        stayed = d.isVisible();
        ASSERT_TRUE(d.SpeedButtonSave->isEnabled());
        d.SpeedButtonSave->click();
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted) << "saving ends the edit";
    EXPECT_TRUE(stayed);
    EXPECT_EQ(questions, std::vector<std::string>{"Текущая страница не сохранена. Сохранить перед выходом?"});
    EXPECT_EQ(target.TrendCount(), 1);
    EXPECT_FALSE(d.Modified);
}

// The page editor takes the range the time range dialog and the file take
// (one rule), and a unit or comment only as long as a trend keeps: what it
// refuses is said, nothing is saved and the editor stays open.
TEST_F(TrendsGui, ThePageEditorRefusesARangeOrATextThatThePageWouldNotKeep)
{
    TPage target(proc);
    target.SetEndTime(clock - 1);
    const TDateTime width = target.Width;
    TFormEditsPage d;
    d.Prepare(proc, &target, "Страница №1");
    d.show();
    EXPECT_EQ(d.DateTimePickerTimeRangeStart->minimumDateTime(), ToQDateTime(FirstTrendDate));
    d.SpeedButtonAdd->setChecked(true);
    d.AddTab.Component->setCurrentIndex(0);
    d.AddTab.Attr->setCurrentIndex(d.AddTab.Attr->findText("ProcValue"));

    std::string letters; // two bytes each
    while (letters.size() < 254)
        letters += "д";
    const struct {
        QString unit, comment;
        std::string said; // empty: added
    } texts[] = {
        {QString::fromStdString(letters + "дд"), "", "Поле \"Ед. изм.\" длиннее 255 байт!"},
        {"т/ч", QString::fromStdString(letters + "x."), "Поле \"Комментарий\" длиннее 255 байт!"},
        {QString::fromStdString(letters + "x"), QString::fromStdString(letters + "x"), ""},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.said);
        messages.clear();
        d.AddTab.Unit->setText(t.unit);
        d.AddTab.Comment->setPlainText(t.comment);
        const int before = d.WorkPage->TrendCount();
        QTest::mouseClick(d.AddTab.Ok, Qt::LeftButton);
        if (t.said.empty()) {
            EXPECT_TRUE(messages.empty());
            ASSERT_EQ(d.WorkPage->TrendCount(), before + 1);
            EXPECT_EQ(d.WorkPage->Trends.back()->UnitOfMeas, t.unit.toStdString());
            EXPECT_EQ(d.WorkPage->Trends.back()->Comments, t.comment.toStdString());
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{t.said});
            EXPECT_EQ(d.WorkPage->TrendCount(), before) << "nothing added";
        }
    }

    // A start before the first date a history holds stops at it, and ten
    // years and more before today is refused at "Сохранить".
    d.DateTimePickerTimeRangeStart->setDateTime(QDateTime(QDate(1752, 9, 14), QTime(0, 0)));
    EXPECT_EQ(d.DateTimePickerTimeRangeStart->dateTime(), ToQDateTime(FirstTrendDate));
    d.DateTimePickerTimeRangeEnd->setDateTime(ToQDateTime(clock - 1));
    messages.clear();
    bool stayed = false;
    QTimer::singleShot(0, &d, [&] {
        d.SpeedButtonSave->click();
        stayed = d.isVisible();
        EXPECT_EQ(messages, std::vector<std::string>{"Ширина диапазона не может быть больше 10 лет (3653 д.)!"});
        EXPECT_EQ(target.TrendCount(), 0) << "nothing saved";
        EXPECT_EQ(target.Width, width);
        d.DateTimePickerTimeRangeStart->setDateTime(ToQDateTime(clock - 1 - MaxTrendRangeDays));
        d.SpeedButtonSave->click();
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(target.TrendCount(), 1);
    EXPECT_NEAR(target.Width, MaxTrendRangeDays, 1e-6);
}

TEST_F(TrendsGui, TheTimeRangeDialogSumsItsFieldsAndRefusesBadDates)
{
    TFormEditChartPageTimeRange d;
    d.Prepare(false, clock, 1.5 + 90 * kSecond);
    EXPECT_EQ(d.Days, 1);
    EXPECT_EQ(d.Hours, 12);
    EXPECT_DOUBLE_EQ(d.Minutes, 1.5);
    EXPECT_EQ(d.LabelTimeRangeWidthRangeCurValue->text(), "1 д.|12 ч.|1 мин. |30 с.");
    EXPECT_EQ(d.DateTimePickerDatesStartRangeDateTime->dateTime(), ToQDateTime(clock - 1.5 - 90 * kSecond));

    d.Days = 0;
    d.Hours = 23;
    d.Minutes = 90;
    d.UpdateWidth();
    EXPECT_EQ(d.LabelTimeRangeWidthRangeCurValue->text(), "1 д.|0 ч.|30 мин. |0 с.");
    EXPECT_EQ(d.EditHours->text(), "23") << "the edits keep what was typed";
    EXPECT_EQ(d.EditMinutes->text(), "90");
    // A field left with a number it cannot hold shows the stored one again and
    // says why at the field and, once the focus has moved on, in a message box.
    d.EditHours->setText("99999999999");
    emit d.EditHours->returnPressed();
    EXPECT_EQ(d.Hours, 23);
    EXPECT_EQ(d.EditHours->text(), "23");
    EXPECT_EQ(d.EditHours->Refusal().toStdString(),
              "Ошибка ввода значения! Часов = 99999999999 больше 2147483647. Значение не изменено.");
    EXPECT_TRUE(messages.empty()) << "not inside the focus change";
    QCoreApplication::processEvents();
    EXPECT_EQ(messages, std::vector<std::string>{d.EditHours->Refusal().toStdString()});
    messages.clear();

    // A width the chart cannot draw is refused at the field with its reason.
    const struct {
        TNumberEdit* edit;
        const char* text;
        const char* said;
    } tooWide[] = {
        {d.EditMinutes, "599999999999", "Минут = 599999999999: Ширина диапазона не может быть больше 10 лет"},
        {d.EditDays, "3654", "Дней = 3654: Ширина диапазона не может быть больше 10 лет"},
        {d.EditHours, "87700", "Часов = 87700: Ширина диапазона не может быть больше 10 лет"},
    };
    for (const auto& c : tooWide) {
        c.edit->setText(c.text);
        emit c.edit->returnPressed();
        EXPECT_NE(c.edit->Refusal().toStdString().find(c.said), std::string::npos) << c.edit->Refusal().toStdString();
        EXPECT_EQ(d.LabelTimeRangeWidthRangeCurValue->text(), "1 д.|0 ч.|30 мин. |0 с.") << c.text;
        QCoreApplication::processEvents();
        EXPECT_EQ(messages, std::vector<std::string>{c.edit->Refusal().toStdString()}) << c.text;
        messages.clear();
    }
    EXPECT_DOUBLE_EQ(d.Minutes, 90);
    EXPECT_EQ(d.Days, 0);
    // Ten years and less is taken.
    d.EditDays->setText("3650");
    emit d.EditDays->returnPressed();
    EXPECT_EQ(d.Days, 3650);
    d.EditDays->setText("0");
    emit d.EditDays->returnPressed();
    // Minutes with seconds show short, and the shown text keeps the stored seconds.
    d.Prepare(false, clock, 4 * 60 * kSecond + 22 * kSecond);
    EXPECT_EQ(d.EditMinutes->text().toStdString(), std::string("4") + runtime().decimalSep + "37");
    emit d.EditMinutes->returnPressed();
    EXPECT_DOUBLE_EQ(d.Minutes, 4 + 22.0 / 60);
    EXPECT_EQ(d.LabelTimeRangeWidthRangeCurValue->text(), "0 д.|0 ч.|4 мин. |22 с.");
    // An empty field says a value is needed.
    d.EditDays->setText("");
    emit d.EditDays->returnPressed();
    EXPECT_EQ(d.EditDays->Refusal().toStdString(), EmptyEntryText);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages, std::vector<std::string>{EmptyEntryText});
    messages.clear();

    // By dates: a range over ten years or one before the first date is refused.
    d.ByDates->setChecked(true);
    d.DateTimePickerDatesEndRange->setDateTime(ToQDateTime(clock - 0.5));
    d.DateTimePickerDatesStartRangeDateTime->setDateTime(ToQDateTime(clock - 0.5 - 4000));
    d.Apply();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages.back().find("больше 10 лет"), std::string::npos) << messages.back();
    EXPECT_EQ(d.DateTimePickerDatesStartRangeDateTime->minimumDateTime(), ToQDateTime(0));
    EXPECT_EQ(TrendRangeRefusal(100, 200), "Начало диапазона не может быть раньше 30.12.1899!");
    EXPECT_EQ(TrendRangeRefusal(clock, 3653), "");
    messages.clear();

    // By dates: equal bounds are refused with their message.
    d.ByDates->setChecked(true);
    d.DateTimePickerDatesStartRangeDateTime->setDateTime(ToQDateTime(clock - 0.5));
    d.DateTimePickerDatesEndRange->setDateTime(ToQDateTime(clock - 0.5));
    d.Apply();
    EXPECT_EQ(messages, std::vector<std::string>{"Дата и время начала и конца должны отличаться!"});
    EXPECT_EQ(d.result(), 0);
}

// A width the interval fields refuse is said in a message box however the
// field is left, "Применить" included, and the dialog does not close as applied.
TEST_F(TrendsGui, ARefusedWidthIsSaidInAMessageBoxAndTheDialogStaysOpen)
{
    const std::string wider = "Дней = 3700: Ширина диапазона не может быть больше 10 лет";
    const struct {
        const char* how;
        std::function<void(TFormEditChartPageTimeRange&)> leave;
    } ways[] = {
        {"Применить", [](TFormEditChartPageTimeRange& d) {
             for (QPushButton* b : d.findChildren<QPushButton*>())
                 if (b->text() == "Применить")
                     QTest::mouseClick(b, Qt::LeftButton);
         }},
        {"Enter", [](TFormEditChartPageTimeRange&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }},
        {"Tab", [](TFormEditChartPageTimeRange&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }},
        // Typed and not left: the button's shortcut takes the focus nowhere.
        {"Применить without leaving the field", [](TFormEditChartPageTimeRange& d) { d.Apply(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        messages.clear();
        TFormEditChartPageTimeRange d;
        d.Prepare(true, clock, 334);
        d.ByInterval->setChecked(true);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        d.EditDays->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&d] { return d.EditDays->hasFocus(); }));
        d.EditDays->selectAll();
        QTest::keyClicks(d.EditDays, "3700");
        ASSERT_EQ(d.EditDays->text(), "3700");
        way.leave(d);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_EQ(messages.size(), 1u) << "said once";
        EXPECT_NE(messages[0].find(wider), std::string::npos) << messages[0];
        EXPECT_EQ(d.result(), 0) << "not closed as applied";
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.Days, 334);
        EXPECT_EQ(d.EditDays->text(), "334");
        EXPECT_EQ(d.LabelTimeRangeWidthRangeCurValue->text(), "334 д.|0 ч.|0 мин. |0 с.");
    }
    // A width it takes applies as before.
    messages.clear();
    TFormEditChartPageTimeRange d;
    d.Prepare(true, clock, 334);
    d.ByInterval->setChecked(true);
    d.EditDays->setText("3650");
    d.Apply();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(d.result(), 1);
    EXPECT_EQ(static_cast<double>(d.RangeWidth), 3650.0);
}

TEST_F(TrendsGui, TheTimingChartShowsFiveStepLinesOfAtMostFiftyPointsPerProcessor)
{
    TApp& other = AppAt(AddAppWithProcessor());
    other.SetName("Вторая");
    TProc& second = other.ProcAt(0);
    ASSERT_TRUE(manager->FinishLoad(other));
    app->SetReqMode(cmActive);
    proc->SetReqMode(cmStandby);
    for (int i = 0; i < 60; ++i) {
        if (i == 57) {
            other.SetReqMode(cmActive);
            second.SetReqMode(cmStandby);
        }
        tick();
    }
    ASSERT_EQ(second.TimeDiag.SeriesList[0]->Points().size(), 3u);
    const std::deque<TDiagPoint> firstBefore = proc->TimeDiag.SeriesList[2]->Points();

    TDiagChart chart;
    chart.resize(900, 500);
    const std::vector<QString> titles = {"Чтение связей", "Проверка", "Расчет", "Запись связей", "Запись в БД"};
    const std::vector<QColor> colours = {QColor(0, 128, 0), QColor(0, 0, 0), QColor(128, 0, 0), QColor(0, 0, 128),
                                         QColor(0, 255, 255)};
    struct Step {
        TProc* proc;
        int most;
    };
    for (const Step& s : {Step{proc, 50}, Step{&second, 3}, Step{proc, 50}}) {
        chart.ShowDiagnostics(s.proc);
        ASSERT_EQ(chart.Lines.size(), 5u);
        ASSERT_EQ(chart.ChartListbox1->count(), 5);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(chart.Lines[i]->name(), titles[i]);
            EXPECT_EQ(chart.Lines[i]->pen().color(), colours[i]);
            EXPECT_EQ(chart.Lines[i]->pen().width(), 2);
            const auto measured = static_cast<int>(s.proc->TimeDiag.SeriesList[i]->Points().size());
            EXPECT_EQ((chart.Lines[i]->count() + 1) / 2, measured) << "step corners between measured points";
            EXPECT_LE(measured, s.most);
        }
    }
    EXPECT_EQ(proc->TimeDiag.SeriesList[2]->Points().size(), 50u);
    const std::deque<TDiagPoint>& firstAfter = proc->TimeDiag.SeriesList[2]->Points();
    for (std::size_t i = 0; i < firstBefore.size(); ++i) {
        EXPECT_EQ(firstAfter[i].x, firstBefore[i].x);
        EXPECT_EQ(firstAfter[i].y, firstBefore[i].y);
    }
    EXPECT_EQ(second.TimeDiag.SeriesList[0]->Points().size(), 3u) << "showing another processor took nothing";

    // A tick adds the new point; unticking an item hides its line.
    tick();
    chart.RefreshDiagnostics();
    EXPECT_EQ((chart.Lines[0]->count() + 1) / 2, 50);
    EXPECT_NEAR(chart.Lines[0]->at(chart.Lines[0]->count() - 1).x(), static_cast<double>(ChartMSecs(clock)), 1.0);
    chart.ChartListbox1->item(3)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(chart.Lines[3]->isVisible());

    // The time marks' two-line labels fit side by side however wide the chart.
    chart.show();
    for (const int w : {900, 450}) {
        chart.resize(w, 500);
        QApplication::processEvents();
        const double plot = chart.ChartDiagnostic->plotArea().width();
        const int label = 8 * QFontMetrics(chart.AxisX->labelsFont()).horizontalAdvance(QLatin1Char('0'));
        EXPECT_GE(chart.AxisX->tickCount(), 2);
        EXPECT_LE((chart.AxisX->tickCount() - 1) * label, plot) << chart.AxisX->tickCount() << " marks on " << plot;
    }
    chart.grab().save(QString::fromStdString(folder + "../mivo-timing-chart.png"));

    // The processor's application closes: the chart lets it go.
    app->SetReqMode(cmInactive);
    tick();
    ASSERT_TRUE(manager->CloseApp(0));
    chart.RefreshDiagnostics();
    EXPECT_EQ(chart.Proc(), nullptr);
    EXPECT_TRUE(chart.Lines.empty());
}

TEST_F(TrendsGui, APageInRealTimeFollowsTheCycleByAppendingTheNewRowsAndShowsTheLastValues)
{
    runCycles(60);
    TPage& page = firstPage();
    page.SetWidth(30 * kSecond);
    page.RunTimeMode = true;
    addTrend(page, vars[0], "ProcValue", 0x000000FF, 0, 100);
    addTrend(page, vars[2], "ProcValue", 0x00008000, 0, 200);
    TTrendsView view(*manager);
    showPage(view);
    TMivoLCLGraphs& g = view.Graphs();
    ASSERT_EQ(g.Series.size(), 2u);
    const int before = g.Series[1]->count();
    const qint64 axisBefore = g.AxisX()->max().toMSecsSinceEpoch();
    EXPECT_EQ(axisBefore, ChartMSecs(clock));
    EXPECT_EQ(view.PageProcTrendGrid->Cell(5, 2), "59") << "the last value as stored, not scaled";
    QLineSeries* kept = g.Series[1];

    // Two ticks: two rows more of each variable, appended to the same series.
    for (int i = 0; i < 2; ++i) {
        vars[2]->procvalue = 1000 + i;
        tick();
        view.RefreshTrendTab();
    }
    ASSERT_EQ(g.Series.size(), 2u);
    EXPECT_EQ(g.Series[1], kept) << "appended, not drawn again";
    EXPECT_EQ(g.Series[1]->count(), before) << "two points in, the two oldest out of the 30 s range";
    EXPECT_EQ(g.Series[1]->at(g.Series[1]->count() - 1),
              QPointF(static_cast<double>(ChartMSecs(clock)), 1001 * g.Page->Trends[1]->k + g.Page->Trends[1]->a0));
    EXPECT_EQ(g.Series[1]->at(g.Series[1]->count() - 2).x(), static_cast<double>(ChartMSecs(clock - kSecond)));
    EXPECT_EQ(g.AxisX()->max().toMSecsSinceEpoch(), axisBefore + 2000) << "the time axis moved";
    EXPECT_EQ(g.AxisX()->min().toMSecsSinceEpoch(), ChartMSecs(clock - 30 * kSecond));
    EXPECT_EQ(view.PageProcTrendGrid->Cell(5, 2), "1001");

    // Away from the tab for longer than the range: coming back loads it afresh.
    for (int i = 0; i < 40; ++i)
        tick();
    view.ShowTrendPage();
    loaded(view);
    EXPECT_EQ(g.AxisX()->max().toMSecsSinceEpoch(), ChartMSecs(clock));
    EXPECT_EQ(g.Series[1]->at(g.Series[1]->count() - 1).x(), static_cast<double>(ChartMSecs(clock)));
}

TEST_F(TrendsGui, TheTimeDialogAndThePageButtonsMoveTheRangeAtOnce)
{
    runCycles(200);
    TPage& page = firstPage();
    page.SetWidth(60 * kSecond);
    page.RunTimeMode = true;
    addTrend(page, vars[2], "ProcValue", 0x000000FF, 0, 200);
    TTrendsView view(*manager);
    view.ShowTrendPage();
    loaded(view);
    TMivoLCLGraphs& g = view.Graphs();
    auto axis = [&] {
        return std::pair(g.AxisX()->min().toMSecsSinceEpoch(), g.AxisX()->max().toMSecsSinceEpoch());
    };
    auto lastX = [&] { return g.Series[0]->at(g.Series[0]->count() - 1).x(); };
    ASSERT_EQ(axis(), std::pair(ChartMSecs(clock - 60 * kSecond), ChartMSecs(clock)));

    struct Case {
        QToolButton* button;
        double endBack; // seconds before now
        bool realTime;
    };
    const Case cases[] = {{view.SpeedBtnPrevPage, 60, false}, {view.SpeedBtnPrev, 66, false},
                          {view.SpeedBtnNext, 60, false},     {view.SpeedBtnNextPage, 0, true},
                          {view.SpeedBtnNextPage, 0, true}};
    for (const Case& c : cases) {
        c.button->click();
        loaded(view);
        const TDateTime end = clock - c.endBack * kSecond;
        EXPECT_EQ(page.RunTimeMode, c.realTime) << c.button->text().toStdString();
        EXPECT_EQ(axis(), std::pair(ChartMSecs(end - 60 * kSecond), ChartMSecs(end))) << c.button->text().toStdString();
        EXPECT_LE(lastX(), static_cast<double>(ChartMSecs(end)));
        EXPECT_GE(lastX(), static_cast<double>(ChartMSecs(end - 2 * kSecond)));
    }

    // Back a whole range, a while passes, forward a whole range: live again, not fixed in the past.
    view.SpeedBtnPrevPage->click();
    for (int i = 0; i < 5; ++i)
        tick();
    view.SpeedBtnNextPage->click();
    EXPECT_TRUE(page.RunTimeMode);
    EXPECT_EQ(axis(), std::pair(ChartMSecs(clock - 60 * kSecond), ChartMSecs(clock)));

    // The time dialog (the editing account's): the last minute up to 100 s ago, a fixed range.
    manager->Users.CurrentUserIndex = 1;
    QTimer::singleShot(0, caseScope.get(), [this] {
        auto* d = qobject_cast<TFormEditChartPageTimeRange*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->ByInterval->setChecked(true);
        d->EditDays->setText("0");
        d->EditHours->setText("0");
        d->EditMinutes->setText("1");
        d->Days = 0;
        d->Hours = 0;
        d->Minutes = 1;
        d->CheckBoxTimeRangeEndRangeRealTime->setChecked(false);
        d->DateTimePickerTimeRangeEndRangeDateTime->setDateTime(ToQDateTime(clock - 100 * kSecond));
        d->Apply();
    });
    view.EditTrendTimeRange();
    loaded(view);
    EXPECT_FALSE(page.RunTimeMode);
    EXPECT_EQ(axis(), std::pair(ChartMSecs(clock - 160 * kSecond), ChartMSecs(clock - 100 * kSecond)));
    EXPECT_EQ(view.PageProcTrendLabelTimeScale->text(), "0 д.|0 ч.|1 мин. |0 с.");
    ASSERT_GT(g.Series[0]->count(), 20);
    EXPECT_GE(g.Series[0]->at(0).x(), static_cast<double>(ChartMSecs(clock - 160 * kSecond)));
    EXPECT_LE(g.Series[0]->at(0).x(), static_cast<double>(ChartMSecs(clock - 158 * kSecond)));
    EXPECT_LE(lastX(), static_cast<double>(ChartMSecs(clock - 100 * kSecond)));
    EXPECT_GE(lastX(), static_cast<double>(ChartMSecs(clock - 102 * kSecond)));
    // A fixed range stays where it is while the cycle runs.
    tick();
    view.RefreshTrendTab();
    EXPECT_EQ(axis(), std::pair(ChartMSecs(clock - 161 * kSecond), ChartMSecs(clock - 101 * kSecond)));
}

TEST_F(TrendsGui, ZoomInByADraggedSpanOrAClickAndOutByAClickSetThePagesRange)
{
    runCycles(600);
    TPage& page = firstPage();
    page.SetWidth(400 * kSecond);
    page.SetEndTime(clock - 100 * kSecond);
    addTrend(page, vars[2], "ProcValue", 0x000000FF, 0, 600);
    TTrendsView view(*manager);
    showPage(view);
    QWidget* area = view.ChartTrend->viewport();
    const TDateTime start = clock - 500 * kSecond;

    // Zoom in: a span dragged from 300 s to 200 s before now becomes the range.
    view.PageProcTrendSBZoomPlus->click();
    EXPECT_EQ(view.GetChartMode(), 1);
    const QPoint from = pointAt(view, clock - 200 * kSecond), to = pointAt(view, clock - 300 * kSecond);
    const TDateTime pixel = pixelTime(view);
    QTest::mousePress(area, Qt::LeftButton, {}, from);
    QTest::mouseMove(area, (from + to) / 2);
    QTest::mouseMove(area, to);
    QTest::mouseRelease(area, Qt::LeftButton, {}, to);
    loaded(view);
    EXPECT_FALSE(page.RunTimeMode);
    EXPECT_NEAR(page.GetEndTime(), clock - 200 * kSecond, 2 * pixel);
    EXPECT_NEAR(page.Width, 100 * kSecond, 3 * pixel);
    EXPECT_EQ(view.Graphs().AxisX()->max().toMSecsSinceEpoch(), ChartMSecs(page.GetEndTime()));
    ASSERT_EQ(view.Graphs().Series.size(), 1u);
    EXPECT_NEAR(view.Graphs().Series[0]->count(), 100, 2) << "the chart read the new range";
    EXPECT_EQ(view.GetChartMode(), 1) << "the mode stays for the next zoom";

    // A click in zoom-in mode halves the range around the clicked time; in zoom-out mode it doubles it.
    const TDateTime end = page.GetEndTime(), width = page.Width;
    const TDateTime at = end - width / 4;
    QTest::mouseClick(area, Qt::LeftButton, {}, pointAt(view, at));
    EXPECT_NEAR(page.Width, width / 2, 1e-9);
    EXPECT_NEAR(page.GetEndTime(), at + width / 8, 2 * pixel);
    view.PageProcTrendSBZoomMinus->click();
    EXPECT_EQ(view.GetChartMode(), 2);
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(area, Qt::LeftButton, {}, pointAt(view, page.GetEndTime() - page.Width / 2));
    EXPECT_NEAR(page.Width, 8 * width, 1e-9);
    EXPECT_GE(page.GetStartTime(), start - 1000 * kSecond);

    // Out past the current time: the range follows the plant again.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(area, Qt::LeftButton, {}, pointAt(view, page.GetEndTime()));
    EXPECT_TRUE(page.RunTimeMode);
    EXPECT_EQ(view.Graphs().AxisX()->max().toMSecsSinceEpoch(), ChartMSecs(clock));

    // The cursor mode does not zoom.
    view.PageProcTrendSBCursor->click();
    const TDateTime kept = page.Width;
    QTest::mouseClick(area, Qt::LeftButton, {}, pointAt(view, clock - 60 * kSecond));
    EXPECT_EQ(page.Width, kept);
}

TEST_F(TrendsGui, TheCursorShowsEachTrendsStoredValueInItsUnitsAtThePointersTime)
{
    app->SetReqMode(cmActive);
    proc->SetReqMode(cmStandby);
    // Steps of 20 s: every second of a step holds the same value.
    for (int i = 0; i < 200; ++i) {
        vars[0]->procvalue = 60 + i / 20;
        vars[1]->procvalue = 400 - 10 * (i / 20);
        tick();
    }
    TPage& page = firstPage();
    page.SetWidth(200 * kSecond);
    page.SetEndTime(clock);
    addTrend(page, vars[0], "ProcValue", 0x000000FF, 0, 100);
    addTrend(page, vars[1], "ProcValue", 0x00008000, 300, 800).UnitOfMeas = "°C";
    TTrendsView view(*manager);
    showPage(view);
    EXPECT_EQ(view.GetChartMode(), 0) << "the cursor is the mode at start";
    EXPECT_TRUE(view.PageProcTrendSBCursor->isChecked());

    // 50 s before the end: the 8th step (from 0), values 67 and 330.
    QTest::mouseMove(view.ChartTrend->viewport(), pointAt(view, clock - 50 * kSecond));
    const TMivoLCLGraphs& g = view.Graphs();
    EXPECT_TRUE(g.CursorShown());
    ASSERT_EQ(g.CursorTexts().size(), 3u);
    EXPECT_EQ(g.CursorTexts()[0].substr(0, 11), LabDateTimeText(clock - 50 * kSecond).substr(0, 11));
    EXPECT_EQ(g.CursorTexts()[1], "FI-101.ProcValue: 67 т/ч");
    EXPECT_EQ(g.CursorTexts()[2], "TI-102.ProcValue: 330 °C");
    const QString shot = QString::fromStdString(folder + "../mivo-trends-cursor.png");
    view.grab().save(shot);

    // Outside the plot area nothing is shown; a zoom mode hides the cursor.
    QTest::mouseMove(view.ChartTrend->viewport(), QPoint(2, 2));
    EXPECT_FALSE(g.CursorShown());
    QTest::mouseMove(view.ChartTrend->viewport(), pointAt(view, clock - 150 * kSecond));
    EXPECT_EQ(g.CursorTexts()[1], "FI-101.ProcValue: 62 т/ч");
    view.PageProcTrendSBZoomPlus->click();
    EXPECT_FALSE(g.CursorShown());
}

// Over a plant outage of two minutes the line stops and starts again; the
// legend names the trend once. A live page breaks its line when the rows stop.
TEST_F(TrendsGui, AGapInTheHistoryBreaksTheLineAndTheLegendNamesTheTrendOnce)
{
    runCycles(60);
    clock += 120 * kSecond; // no cycle: the plant was away
    runCycles(60);
    TPage& page = firstPage();
    page.SetWidth(300 * kSecond);
    page.RunTimeMode = true;
    addTrend(page, vars[0], "ProcValue", 0x000000FF, 0, 100);
    TTrendsView view(*manager);
    showPage(view);
    TMivoLCLGraphs& g = view.Graphs();
    ASSERT_EQ(g.Segments.size(), 1u);
    ASSERT_EQ(g.Segments[0].size(), 2u);
    EXPECT_EQ(g.Segments[0][0]->count(), 60);
    EXPECT_EQ(g.Segments[0][1]->count(), 60);
    EXPECT_EQ(g.Segments[0][1]->color(), QColor(255, 0, 0));
    EXPECT_EQ(g.Segments[0][0]->at(59).x(), static_cast<double>(ChartMSecs(clock - 180 * kSecond)));
    EXPECT_EQ(g.Segments[0][1]->at(0).x(), static_cast<double>(ChartMSecs(clock - 59 * kSecond)));
    int named = 0;
    for (QLegendMarker* m : view.ChartTrend->chart()->legend()->markers())
        named += m->isVisible() ? 1 : 0;
    EXPECT_EQ(named, 1);

    // The cycle stops for 10 s, then runs again: the live page starts a new segment.
    clock += 10 * kSecond;
    view.RefreshTrendTab();
    for (int i = 0; i < 3; ++i) {
        tick();
        view.RefreshTrendTab();
    }
    ASSERT_EQ(g.Segments[0].size(), 3u);
    EXPECT_EQ(g.Segments[0][2]->count(), 3);
    EXPECT_EQ(g.Segments[0][1]->count(), 60);
}

// The page's history is read beside the window: the click returns at once,
// the chart says it is loading and the cycle's ticks go on (with its rows
// held, not yet in the file); the history arrives through the event loop,
// the newest held cycles in it, and the ticks that ran meanwhile follow.
TEST_F(TrendsGui, APageOpenedBesideTheRunningCycleSaysItIsLoadingThenShowsItsHistory)
{
    runCycles(120);
    ASSERT_GT(manager->Database->HeldRows(), 0u) << "the newest cycles are held, not yet in the file";
    TPage& page = firstPage();
    page.SetWidth(300 * kSecond);
    page.RunTimeMode = true;
    addTrend(page, vars[0], "ProcValue", 0x000000FF, 0, 100);
    addTrend(page, vars[1], "ProcValue", 0x00008000, 300, 800);
    TTrendsView view(*manager);
    onScreen(view);
    view.ShowTrendPage();

    TMivoLCLGraphs& g = view.Graphs();
    QChart* chart = view.ChartTrend->chart();
    ASSERT_TRUE(g.Loading());
    EXPECT_EQ(chart->title().toStdString(), TMivoLCLGraphs::LoadingTitle);
    EXPECT_TRUE(g.Series.empty()) << "no line before the history arrives";
    EXPECT_EQ(g.AxisX()->max().toMSecsSinceEpoch(), ChartMSecs(clock)) << "the range shows at once";
    EXPECT_EQ(view.PageProcTrendGrid->Cell(3, 1), "FI-101.ProcValue");
    EXPECT_EQ(view.PageProcTrendGrid->Cell(5, 1), "") << "no last value yet";
    // Three ticks while it loads: the cycle runs and stores them.
    for (int i = 0; i < 3; ++i) {
        tick();
        view.RefreshTrendTab();
    }
    EXPECT_TRUE(g.Loading()) << "the history comes through the event loop";

    loaded(view);
    EXPECT_TRUE(chart->title().isEmpty());
    ASSERT_EQ(g.Series.size(), 2u);
    EXPECT_EQ(g.Series[0]->count(), 120) << "every cycle up to the click, the held ones too";
    EXPECT_EQ(g.Series[1]->count(), 120);
    EXPECT_EQ(view.PageProcTrendGrid->Cell(5, 1).toStdString(), FloatToText(vars[0]->procvalue));
    view.RefreshTrendTab();
    EXPECT_EQ(g.Series[0]->count(), 123) << "the ticks that ran while it loaded";

    // A load asked for while another runs takes its place: only the last range is drawn.
    g.LoadPageHistory(*manager, &page);
    page.SetWidth(60 * kSecond);
    g.LoadPageHistory(*manager, &page);
    loaded(view);
    QApplication::processEvents();
    ASSERT_EQ(g.Series.size(), 2u);
    EXPECT_EQ(g.Series[0]->count(), 61);

    // A tab closed while its page loads lets the read go.
    {
        TTrendsView closing(*manager);
        closing.ShowTrendPage();
        EXPECT_TRUE(closing.Graphs().Loading());
    }
    QApplication::processEvents();
}

// A range wider than the screen shows each trend as one line (the lowest
// and highest sample of every pixel column), broken only where the history
// misses rows: a week of rows a minute apart with two hours missing, and the
// days on either side of them.
TEST_F(TrendsGui, AWideRangeIsOneLinePerTrendBrokenOnlyWhereRowsAreMissing)
{
    proc->procperiodsteps = 60; // a row a minute: the line breaks after three missing
    const TDateTime start = clock;
    const auto minute = [start](int m) { return start + m * 60 * kSecond; };
    const int outage = 5040, back = 5160; // the rows between these minutes are missing
    for (int m = 0; m < 7 * 1440; ++m) {
        if (m > outage && m < back)
            continue;
        clock = minute(m);
        vars[0]->procvalue = 50 + 40 * std::sin(m / 37.0) + (m % 7 == 0 ? 9 : 0);
        proc->LastCycleTime = clock;
        ASSERT_TRUE(manager->Database->WriteProcHistory(*proc)) << manager->Database->LastWriteError();
    }
    TPage& page = firstPage();
    addTrend(page, vars[0], "ProcValue", 0x000000FF, 0, 100);
    TTrendsView view(*manager);
    onScreen(view);
    const struct {
        const char* range;
        TDateTime from, to;
        std::size_t segments;
    } ranges[] = {
        {"the week", start, clock, 2},
        {"the day of the outage", minute(outage) - 0.5, minute(outage) + 0.5, 2},
        {"a day without", start + 1, start + 2, 1},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.range);
        page.SetWidth(r.to - r.from);
        page.SetEndTime(r.to);
        view.Graphs().LoadPageHistory(*manager, &page); // as a new range is drawn
        view.ShowTrendPage();
        loaded(view);
        const TMivoLCLGraphs& g = view.Graphs();
        ASSERT_EQ(g.Segments.size(), 1u);
        ASSERT_EQ(g.Segments[0].size(), r.segments);
        const int columns = static_cast<int>(view.ChartTrend->chart()->plotArea().width());
        int points = 0;
        for (const QLineSeries* s : g.Segments[0])
            points += s->count();
        EXPECT_LE(points, 4 * columns) << "what the screen can show";
        EXPECT_GT(points, columns);
        if (r.segments == 2) {
            const QLineSeries* before = g.Segments[0][0];
            const QLineSeries* after = g.Segments[0][1];
            EXPECT_EQ(before->at(before->count() - 1).x(), static_cast<double>(ChartMSecs(minute(outage))));
            EXPECT_EQ(after->at(0).x(), static_cast<double>(ChartMSecs(minute(back))));
        }
    }
}

// A scale typed into the trend grid is the trend's: the chart draws it at
// once, and the application file keeps it.
TEST_F(TrendsGui, AScaleTypedIntoTheGridIsKeptAndSurvivesASaveAndALoad)
{
    runCycles(30);
    TPage& page = firstPage();
    page.SetWidth(60 * kSecond);
    page.SetEndTime(clock);
    addTrend(page, vars[0], "ProcValue", 0x000000FF, 0, 100);
    manager->Users.CurrentUserIndex = 1;
    TTrendsView view(*manager);
    showPage(view);
    TStringGridComponents* grid = view.PageProcTrendGrid;
    const auto type = [&](int col, const char* keys) {
        grid->setCurrentCell(-1, -1);
        QApplication::processEvents();
        const QRect r = grid->visualRect(grid->model()->index(0, col));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
        QApplication::processEvents();
        auto* edit = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(0, col)));
        EXPECT_NE(edit, nullptr);
        if (!edit)
            return;
        QTest::keyClicks(edit, keys);
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();
        loaded(view); // the chart reads the page again on its new scale
    };
    type(4, "-20x");
    type(6, "2a5");
    const TTrend& trend = *page.Trends[0];
    EXPECT_EQ(trend.minScale, -20) << "letters are not taken";
    EXPECT_EQ(trend.maxScale, 25);
    EXPECT_EQ(grid->Cell(4, 1), "-20");
    EXPECT_EQ(grid->Cell(6, 1), "25");
    // The chart draws the trend on its new scale.
    const QLineSeries* s = view.Graphs().Series[0];
    ASSERT_GT(s->count(), 0);
    EXPECT_DOUBLE_EQ(s->at(s->count() - 1).y(), vars[0]->procvalue * trend.k + trend.a0);
    // A tick later the cell still shows it.
    tick();
    view.RefreshTrendTab();
    EXPECT_EQ(grid->Cell(4, 1), "-20");

    const std::string file = folder + "scale.json";
    ASSERT_TRUE(manager->SaveAsCommand(app, file, true));
    app->appid = 7; // the file's application loads beside the one on show
    TTrendsList loaded;
    TMivoAppFileC reader(loaded);
    const std::int32_t index = reader.LoadFromFile(file);
    ASSERT_GE(index, 0) << reader.LastError;
    const TTrends* trends = loaded.FindTrends(&AppAt(index).ProcAt(0));
    ASSERT_NE(trends, nullptr);
    const TPage* back = trends->PageAt(0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->TrendCount(), 1);
    EXPECT_EQ(back->Trends[0]->minScale, -20);
    EXPECT_EQ(back->Trends[0]->maxScale, 25);
    EXPECT_DOUBLE_EQ(back->Trends[0]->k, trend.k);
}

// A trend added in the page editor takes its variable's trend scale and unit.
TEST_F(TrendsGui, ANewTrendTakesItsVariablesTrendScaleAndUnit)
{
    vars[0]->SetAttr("trendmin", "30");
    vars[0]->SetAttr("trendmax", "90");
    vars[0]->SetAttr("unitstr", "т/ч");
    TPage target(proc);
    TFormEditsPage d;
    d.Prepare(proc, &target, "Страница №1");
    d.SpeedButtonAdd->setChecked(true);
    d.AddTab.Component->setCurrentIndex(0);
    EXPECT_EQ(d.AddTab.Unit->text(), "т/ч") << "the unit is offered";
    d.AddTab.Attr->setCurrentIndex(d.AddTab.Attr->findText("ProcValue"));
    d.AddGraph();
    ASSERT_EQ(d.WorkPage->TrendCount(), 1);
    const TTrend& t = *d.WorkPage->Trends[0];
    EXPECT_EQ(t.minScale, 30);
    EXPECT_EQ(t.maxScale, 90);
    EXPECT_EQ(t.UnitOfMeas, "т/ч");
    EXPECT_DOUBLE_EQ(60 * t.k + t.a0, 0) << "the middle of the scale in the middle of the band";
}

} // namespace
} // namespace mivo::test
