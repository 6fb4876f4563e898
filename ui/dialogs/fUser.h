#pragma once
// The account dialog "Смена пользователя": login, and for the editing
// account the account list with save, load and add/change password.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace mivo {

class TMivoUserBase;

class TFormUser : public QDialog {
    Q_OBJECT
public:
    TFormUser(TMivoUserBase& users, QWidget* parent = nullptr);

    // Before each showing: the editing area only for the editing account,
    // an empty masked password, no result text.
    void Prepare();
    // The label click of the main window: shows the dialog and logs in on OK.
    // True when the login succeeded.
    bool Run();
    // OK: logs in; closes the dialog only when the login succeeded.
    void accept() override;

    static constexpr const char* LoginRefusedText = "Неверное имя пользователя или пароль!";
    // A name cut to fit would not be the name typed, and could not log in.
    static constexpr const char* NameTooLongText = "Не добавлен! Имя длиннее 32 байт (русская буква занимает 2 байта)";

    QComboBox* ComboBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* LabelLogin = nullptr; // the refusal of the last login
    QWidget* EditPanel = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;

    void ListUsers();
    void Label5Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();

private:
    void setEditingEnabled(bool on);
    void showFileError(const std::exception& e);

    TMivoUserBase& users_;
    bool expanded_ = false;
};

} // namespace mivo
