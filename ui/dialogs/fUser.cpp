/*
 * Logs a user in through TMivoUserBase and, for an account that may edit, lets the same dialog
 * list, save, load and add accounts. Run calls Prepare and then shows the dialog modally; Prepare
 * collapses the editing panel, empties and masks the password and clears the result texts. The
 * overridden accept closes the dialog only after a successful Login; otherwise it shows the lock
 * reason or the generic refusal. The link label toggles the editing panel, whose buttons each
 * check CanEdit again before touching the user base, and load and add redraw the account list
 * through ListUsers.
 */
#include "ui/dialogs/fUser.h"

#include "ui/model/unitUsersPasswords.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mivo {

TFormUser::TFormUser(TMivoUserBase& users, QWidget* parent) : QDialog(parent), users_(users)
{
    setWindowTitle(QStringLiteral("Смена пользователя"));
    auto* top = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    ComboBox1 = new QComboBox(this);
    // Editable, so any account name can be typed; the two items only prefill the list.
    ComboBox1->setEditable(true);
    ComboBox1->addItems({QStringLiteral("Инженер"), QStringLiteral("Оператор")});
    form->addRow(QStringLiteral("Пользователь:"), ComboBox1);

    auto* passwordRow = new QHBoxLayout;
    Edit1 = new QLineEdit(this);
    Edit1->setEchoMode(QLineEdit::Password);
    BitBtn3 = new QPushButton(QStringLiteral("Показать"), this);
    BitBtn3->setCheckable(true);
    // Not auto-default, like the panel buttons below, so Enter in the password field reaches the
    // default Принять button and logs in.
    BitBtn3->setAutoDefault(false);
    passwordRow->addWidget(Edit1, 1);
    passwordRow->addWidget(BitBtn3);
    form->addRow(QStringLiteral("Пароль:"), passwordRow);
    top->addLayout(form);
    LabelLogin = new QLabel(this);
    LabelLogin->setStyleSheet(QStringLiteral("color: #b00000;"));
    LabelLogin->setWordWrap(true);
    // Hidden until a login is refused; Prepare hides it again.
    LabelLogin->setVisible(false);
    top->addWidget(LabelLogin);

    auto* buttons = new QHBoxLayout;
    // The href is only something to activate; the click is handled by Label5Click.
    Label5 = new QLabel(QStringLiteral("<a href=\"#\">Редактировать учетные записи</a>"), this);
    Label5->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    BitBtn1 = new QPushButton(QStringLiteral("Принять"), this);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Отменить"), this);
    buttons->addWidget(Label5);
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    top->addLayout(buttons);

    EditPanel = new QWidget(this);
    auto* edit = new QVBoxLayout(EditPanel);
    edit->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(EditPanel);
    Memo1->setReadOnly(true);
    Memo1->setMinimumHeight(70);
    Label3 = new QLabel(EditPanel);
    Label4 = new QLabel(EditPanel);
    Label4->setWordWrap(true);
    auto* labels = new QHBoxLayout;
    labels->addWidget(Label3);
    labels->addStretch(1);
    labels->addWidget(Label4);
    Button1 = new QPushButton(QStringLiteral("Сохранить"), EditPanel);
    Button2 = new QPushButton(QStringLiteral("Загрузить"), EditPanel);
    Button3 = new QPushButton(QStringLiteral("Добавить пользователя / Изменить пароль"), EditPanel);
    for (QPushButton* b : {Button1, Button2, Button3})
        b->setAutoDefault(false);
    auto* fileButtons = new QHBoxLayout;
    fileButtons->addWidget(Button1);
    fileButtons->addWidget(Button2);
    edit->addWidget(Memo1);
    edit->addLayout(labels);
    edit->addLayout(fileButtons);
    edit->addWidget(Button3);
    top->addWidget(EditPanel);

    connect(BitBtn1, &QPushButton::clicked, this, &TFormUser::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn3, &QPushButton::toggled, this,
            [this](bool shown) { Edit1->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    connect(Label5, &QLabel::linkActivated, this, [this] { Label5Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    // Run calls this again before every showing; called here too so the first layout already has
    // the panel hidden and the link shown only for an editor.
    Prepare();
}

void TFormUser::setEditingEnabled(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
                       static_cast<QWidget*>(Button3), static_cast<QWidget*>(Memo1)})
        w->setEnabled(on);
}

void TFormUser::Prepare()
{
    // Decided anew on each showing from the current account; the panel always starts collapsed,
    // however it was left.
    const bool editor = users_.CanEdit();
    Label5->setVisible(editor);
    expanded_ = false;
    EditPanel->setVisible(false);
    setEditingEnabled(false);
    Label4->clear();
    LabelLogin->clear();
    LabelLogin->setVisible(false);
    // A password is never left for the next person at the desk.
    Edit1->clear();
    BitBtn3->setChecked(false);
    Edit1->setEchoMode(QLineEdit::Password);
    Edit1->setFocus();
    adjustSize();
}

bool TFormUser::Run()
{
    Prepare();
    // The password is cleared once more after the dialog closes, accepted or not.
    const bool ok = exec() == QDialog::Accepted;
    Edit1->clear();
    return ok;
}

void TFormUser::accept()
{
    // Only a login that passes closes the dialog; a refused one says so and
    // leaves the account as it was.
    const std::string name = ComboBox1->currentText().toStdString();
    if (users_.Login(name, Edit1->text().toStdString())) {
        QDialog::accept();
        return;
    }
    // With no lock reason for the name, the generic refusal text is shown instead.
    const std::string locked = users_.LockedReason(name);
    LabelLogin->setText(QString::fromStdString(locked.empty() ? LoginRefusedText : locked));
    LabelLogin->setVisible(true);
    adjustSize(); // room for a reason of several lines
    // The refused password is wiped so the next try starts from an empty field.
    Edit1->clear();
    Edit1->setFocus();
}

void TFormUser::ListUsers()
{
    Label3->setText(QStringLiteral("Пользователей: %1").arg(users_.Count));
    Label4->clear();
    Memo1->clear();
    // One line per account, in the user base's order, for the first Count entries.
    for (std::int32_t i = 0; i < users_.Count; ++i)
        Memo1->appendPlainText(QString::fromStdString(users_.Users[static_cast<std::size_t>(i)].Name()));
}

void TFormUser::Label5Click()
{
    if (!users_.CanEdit())
        return;
    ListUsers();
    // Each click flips the panel; the list is redrawn on every click, collapsing included.
    expanded_ = !expanded_;
    EditPanel->setVisible(expanded_);
    setEditingEnabled(expanded_);
    adjustSize();
}

void TFormUser::showFileError(const std::exception& e)
{
    QMessageBox::critical(this, windowTitle(), QString::fromStdString(e.what()));
}

void TFormUser::Button1Click()
{
    // Each panel command checks CanEdit again, so it does nothing for an account that may not edit
    // even if its button is reached.
    if (!users_.CanEdit())
        return;
    try {
        // A failure is shown as a critical box with the exception text; nothing is retried.
        users_.SaveToFile(UsersFileName);
    } catch (const std::exception& e) {
        showFileError(e);
    }
}

void TFormUser::Button2Click()
{
    if (!users_.CanEdit())
        return;
    try {
        users_.LoadFromFile(UsersFileName);
    } catch (const std::exception& e) {
        showFileError(e);
    }
    // Redrawn after a failed load as well, showing whatever the user base then holds.
    ListUsers();
}

void TFormUser::Button3Click()
{
    if (!users_.CanEdit())
        return;
    const std::string name = ComboBox1->currentText().toStdString();
    // The typed name and password go in as they are; a positive result counts as added. For any
    // other result the message tells a name that UserNameFits rejects apart from other refusals.
    const std::int32_t n = users_.SetUser(name, Edit1->text().toStdString());
    ListUsers();
    if (n > 0)
        Label4->setText(QStringLiteral("Добавлен!"));
    else
        Label4->setText(QString::fromUtf8(UserNameFits(name) ? "Не добавлен!" : NameTooLongText));
}

} // namespace mivo
