/*
 * Edits one transfer-function cell in a dialog with one page per cell kind. Each page reads from
 * and writes back to the TTuneCellEdit model held in edit_. Prepare hands the cell to the model,
 * and loadPage fills the widgets of every page from it, then shows the page for the model's kind.
 * On "Применить", collect copies only the current kind's widgets into the model, which validates,
 * applies and lets the dialog accept. CopyTo then hands the result back. The name-insert and check
 * buttons also go through the model, so the widget's text is written into the model's field before
 * each call.
 */
#include "ui/dialogs/FormEditTF.h"

#include "calc/uETF.h"
#include "core/uUtils.h"
#include "ui/widgets/DialogButtons.h"
#include "ui/widgets/NumberEdit.h"
#include "ui/widgets/StringGridBox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mivo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Page index of each kind in the stack.
int pageOf(std::int32_t kind)
{
    // The returned indices must follow the order in which the constructor calls page(): etfNone,
    // linear, TF, equal, function. Any other kind falls back to page 0, which holds only a title.
    switch (kind) {
    case etfLinear:
        return 1;
    case etfTF:
        return 2;
    case etfEqual:
        return 3;
    case etfFunction:
        return 4;
    default:
        return 0;
    }
}

// Row 1 holds the coefficients; a cell takes only a number. What was typed
// and not yet entered is taken when the edit is left (not on Escape), so
// "Применить" sees what the cells show.
TStringGridComponents* coefficientGrid(QWidget* parent)
{
    auto* g = new TStringGridComponents(parent);
    // Five columns are only a start; fillGrid later sets the column count to the number of
    // coefficients.
    g->SetColCount(5);
    g->SetRowCount(2);
    g->horizontalHeader()->setDefaultSectionSize(100);
    g->verticalHeader()->setDefaultSectionSize(30);
    g->setFixedHeight(68);
    // Only row 1 can be edited, because row 0 holds the headings.
    g->AddRowsEdit({1});
    g->OnShowEdit = [](TStringGridComponents*, int, int, TStringEdit* edit, bool&) {
        edit->SetKind(TNumberKind::Real);
    };
    g->OnWriteEdit = [](TStringGridComponents*, int, int, TStringEdit* edit, const QString& cell, QString& text,
                        bool& close) {
        // A text that parses as a number is written as typed. Otherwise the cell keeps its old
        // text, the editor stays open, and the refusal is shown in it.
        double x = 0;
        if (edit->Number(x))
            return;
        text = cell;
        close = false;
        edit->Refuse(QString::fromStdString(NotNumberRefusal(edit->text().toStdString())));
    };
    g->OnExitEdit = [](TStringGridComponents* grid, int col, int row, TStringEdit* edit) {
        double x = 0;
        // A changed text is written only when it parses as a number. A non-number left behind this
        // way is dropped, and the cell keeps what it had.
        if (col >= 0 && row == 1 && edit->text() != edit->ShownText && edit->Number(x))
            grid->SetCell(col, row, edit->text());
    };
    return g;
}

} // namespace

TFormEditTunTF::TFormEditTunTF(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактировать передаточную функцию"));
    auto* top = new QVBoxLayout(this);
    Pages = new QStackedWidget(this);
    top->addWidget(Pages, 1);

    // Builds one page with a bold, wrapping title and an optional subtitle taken from
    // TuneCellPage(kind). It appends the page to Pages, so the order of calls sets the index that
    // pageOf must return. It returns the page's layout for the caller to fill.
    auto page = [&](std::int32_t kind) {
        auto* w = new QWidget(Pages);
        auto* l = new QVBoxLayout(w);
        const TTuneCellPage p = TuneCellPage(kind);
        auto* title = new QLabel(q(p.Title), w);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        title->setWordWrap(true);
        l->addWidget(title);
        titles_.push_back(title);
        if (!p.Subtitle.empty())
            l->addWidget(new QLabel(q(p.Subtitle), w));
        Pages->addWidget(w);
        return l;
    };

    // The etfNone page and the etfEqual page below carry only their titles.
    page(etfNone)->addStretch(1);

    auto* linear = page(etfLinear);
    auto* linearForm = new QFormLayout;
    EditK1 = new TNumberEdit(TNumberKind::Real, this);
    EditA1 = new TNumberEdit(TNumberKind::Real, this);
    linearForm->addRow(QStringLiteral("K ="), EditK1);
    linearForm->addRow(QStringLiteral("a ="), EditA1);
    linear->addLayout(linearForm);
    linear->addStretch(1);

    auto* tf = page(etfTF);
    auto* gainRow = new QHBoxLayout;
    EditK2 = new TNumberEdit(TNumberKind::Real, this);
    CheckBoxKFunction = new QCheckBox(QStringLiteral("K-функция"), this);
    ButtonName2 = new QPushButton(QStringLiteral("Подстановка имени Х"), this);
    gainRow->addWidget(new QLabel(QStringLiteral("K ="), this));
    gainRow->addWidget(EditK2, 1);
    gainRow->addWidget(CheckBoxKFunction);
    gainRow->addWidget(ButtonName2);
    tf->addLayout(gainRow);
    CheckPanel2 = new QWidget(this);
    auto* checkRow = new QHBoxLayout(CheckPanel2);
    checkRow->setContentsMargins(0, 0, 0, 0);
    Memo2 = new QPlainTextEdit(CheckPanel2);
    Memo2->setReadOnly(true);
    Memo2->setFixedHeight(60);
    ButtonCheck2 = new QPushButton(QStringLiteral("Проверка"), CheckPanel2);
    checkRow->addWidget(Memo2, 1);
    checkRow->addWidget(ButtonCheck2);
    tf->addWidget(CheckPanel2);
    auto* tfForm = new QFormLayout;
    EditT2 = new TNumberEdit(TNumberKind::UnsignedReal, this);
    EditC2 = new TNumberEdit(TNumberKind::Real, this);
    tfForm->addRow(QStringLiteral("Запаздывание t ="), EditT2);
    tfForm->addRow(QStringLiteral("Свободный член c ="), EditC2);
    tf->addLayout(tfForm);
    tf->addWidget(new QLabel(QStringLiteral("Коэффициенты числителя"), this));
    GridNum = coefficientGrid(this);
    tf->addWidget(GridNum);
    tf->addWidget(new QLabel(QStringLiteral("Коэффициенты знаменателя"), this));
    GridDen = coefficientGrid(this);
    tf->addWidget(GridDen);
    tf->addStretch(1);

    page(etfEqual)->addStretch(1);

    auto* fn = page(etfFunction);
    auto* exprRow = new QHBoxLayout;
    EditExpression = new QLineEdit(this);
    // This button is reached only through the connection below, so no member keeps it.
    auto* name5 = new QPushButton(QStringLiteral("Подстановка имени Х"), this);
    ButtonCheck5 = new QPushButton(QStringLiteral("Проверка"), this);
    exprRow->addWidget(EditExpression, 1);
    exprRow->addWidget(name5);
    exprRow->addWidget(ButtonCheck5);
    fn->addLayout(exprRow);
    Memo5 = new QPlainTextEdit(this);
    Memo5->setReadOnly(true);
    fn->addWidget(Memo5, 1);

    CheckBoxUse = new QCheckBox(QStringLiteral("Использовать в управлении"), this);
    top->addWidget(CheckBoxUse);
    // Apply decides on its own whether the dialog is accepted; a refused entry leaves the dialog
    // open.
    top->addWidget(AcceptCancelButtons(this, QStringLiteral("Применить"), [this] { Apply(); }));

    connect(CheckBoxKFunction, &QCheckBox::toggled, this, [this](bool on) { setKFunction(on); });
    connect(ButtonName2, &QPushButton::clicked, this, [this] {
        // The shown K goes into the model first, so that InsertInputName works on what the user
        // sees. The changed edit_.K is then shown back.
        edit_.K = EditK2->text().toStdString();
        edit_.InsertInputName();
        EditK2->setText(q(edit_.K));
    });
    connect(ButtonCheck2, &QPushButton::clicked, this,
            [this] { Memo2->setPlainText(q(edit_.Check(EditK2->text().toStdString()))); });
    connect(name5, &QPushButton::clicked, this, [this] {
        edit_.Expression = EditExpression->text().toStdString();
        edit_.InsertInputName();
        EditExpression->setText(q(edit_.Expression));
    });
    connect(ButtonCheck5, &QPushButton::clicked, this,
            [this] { Memo5->setPlainText(q(edit_.Check(EditExpression->text().toStdString()))); });
}

void TFormEditTunTF::setKFunction(bool on)
{
    // The check panel and the name button are usable only while K is a function text.
    CheckPanel2->setVisible(on);
    ButtonName2->setEnabled(on);
    // A gain function is a text; a gain is a number.
    EditK2->SetKind(on ? TNumberKind::Text : TNumberKind::Real);
}

void TFormEditTunTF::fillGrid(TStringGridComponents* grid, const std::vector<std::string>& headings,
                              const std::vector<std::string>& values)
{
    // The columns follow the values. With 3 values and 2 headings, columns 0 and 1 get headings
    // and column 2 gets an empty one; extra headings are ignored.
    grid->SetColCount(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        grid->SetCell(static_cast<int>(i), 0, i < headings.size() ? q(headings[i]) : QString());
        grid->SetCell(static_cast<int>(i), 1, q(values[i]));
    }
}

std::vector<std::string> TFormEditTunTF::gridValues(const TStringGridComponents* grid)
{
    std::vector<std::string> out;
    // Every column's row-1 text is returned, empty cells included, without being parsed.
    for (int c = 0; c < grid->ColCount(); ++c)
        out.push_back(grid->Cell(c, 1).toStdString());
    return out;
}

void TFormEditTunTF::Prepare(const TETF& cell, bool useInControl)
{
    // The model is prepared first, because loadPage reads everything from it.
    edit_.Prepare(cell, useInControl);
    CheckBoxUse->setChecked(useInControl);
    loadPage();
}

void TFormEditTunTF::loadPage()
{
    const TTuneCellPage p = TuneCellPage(edit_.Kind());
    Pages->setCurrentIndex(pageOf(edit_.Kind()));
    // The window takes the width and height that the cell kind's page asks for.
    resize(p.Width, p.Height);
    // Every page is filled, not only the current one. The same K goes to both EditK1 and EditK2,
    // and CheckMemo goes to both memos.
    EditK1->setText(q(edit_.K));
    EditA1->setText(q(edit_.A));
    CheckBoxKFunction->setChecked(edit_.KFunction);
    // setChecked emits toggled only when the state changes, so this call keeps the widgets in line
    // even when the box was already in that state.
    setKFunction(edit_.KFunction);
    EditK2->setText(q(edit_.K));
    Memo2->setPlainText(q(edit_.CheckMemo));
    EditC2->setText(q(edit_.C));
    EditT2->setText(q(edit_.T));
    fillGrid(GridNum, edit_.NumHeadings, edit_.Num);
    fillGrid(GridDen, edit_.DenHeadings, edit_.Den);
    EditExpression->setText(q(edit_.Expression));
    Memo5->setPlainText(q(edit_.CheckMemo));
}

void TFormEditTunTF::collect()
{
    // Only the current kind's widgets are read; the others' text never reaches the model. For
    // etfNone and etfEqual, only UseInControl is taken.
    if (edit_.Kind() == etfLinear) {
        edit_.K = EditK1->text().toStdString();
        edit_.A = EditA1->text().toStdString();
    } else if (edit_.Kind() == etfTF) {
        edit_.K = EditK2->text().toStdString();
        edit_.KFunction = CheckBoxKFunction->isChecked();
        edit_.C = EditC2->text().toStdString();
        edit_.T = EditT2->text().toStdString();
        edit_.Num = gridValues(GridNum);
        edit_.Den = gridValues(GridDen);
    } else if (edit_.Kind() == etfFunction) {
        edit_.Expression = EditExpression->text().toStdString();
    }
    edit_.UseInControl = CheckBoxUse->isChecked();
}

bool TFormEditTunTF::Apply()
{
    collect();
    const std::vector<std::string> messages = edit_.Validate();
    if (!messages.empty()) {
        QString text;
        // All messages go into one box, separated by newlines. For example, two messages "a" and
        // "b" give "a\nb", with no leading newline.
        for (const std::string& m : messages)
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + q(m);
        QMessageBox::critical(this, windowTitle(), text);
        return false;
    }
    // The model applies the edit before the dialog closes, so CopyTo after OK returns the applied
    // cell.
    edit_.Apply();
    accept();
    return true;
}

void TFormEditTunTF::CopyTo(TETF& cell, bool& useInControl) const
{
    edit_.CopyTo(cell);
    useInControl = edit_.UseInControl;
}

} // namespace mivo
