/*
 * Edits one OPC server's connection settings through the TServerSettings value held in settings_.
 * LoadServer fills that value from the server and shows it, labelling the address rows by
 * protocol: DA gets ProgID and host, any other protocol a single address. The preset radios
 * rewrite the format fields through ApplyFormatPreset. Apply rebuilds an entry from the edits and
 * validates it, replacing settings_ and accepting only when no message comes back. Edit chains
 * loading, the modal run and writing the settings back to the server on OK.
 */
#include "ui/dialogs/FormEditServerProp.h"

#include "ui/widgets/DialogButtons.h"

#include "plant/mcServer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace mivo {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QLineEdit* e) { return e->text().toStdString(); }
} // namespace

TFormEditServer::TFormEditServer(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактировать настройки подключения"));
    setWindowFlag(Qt::Tool);
    auto* top = new QVBoxLayout(this);
    LabelHeadear = new QLabel(this);
    QFont bold = LabelHeadear->font();
    bold.setBold(true);
    LabelHeadear->setFont(bold);
    top->addWidget(LabelHeadear);

    auto* form = new QFormLayout;
    EditServerAlias = new QLineEdit(this);
    form->addRow(QStringLiteral("Наименование сервера:"), EditServerAlias);
    LabelServerProp1 = new QLabel(this);
    EditServerProp1 = new QLineEdit(this);
    EditServerProp1->setMinimumWidth(320);
    form->addRow(LabelServerProp1, EditServerProp1);
    LabelServerProp2 = new QLabel(QStringLiteral("Порт:"), this);
    EditServerProp2 = new QLineEdit(this);
    form->addRow(LabelServerProp2, EditServerProp2);
    top->addLayout(form);

    auto* formats = new QGroupBox(QStringLiteral("Настройки формата"), this);
    auto* grid = new QFormLayout(formats);
    EditFmtDate = new QLineEdit(formats);
    EditFmtTime = new QLineEdit(formats);
    EditFmtDecSep = new QLineEdit(formats);
    EditFmtDateSep = new QLineEdit(formats);
    EditFmtTimeSep = new QLineEdit(formats);
    EditFmtKSep = new QLineEdit(formats);
    // The four separators are limited to a single character in the edit.
    for (QLineEdit* e : {EditFmtDecSep, EditFmtDateSep, EditFmtTimeSep, EditFmtKSep})
        e->setMaxLength(1);
    grid->addRow(QStringLiteral("Дата"), EditFmtDate);
    grid->addRow(QStringLiteral("Время"), EditFmtTime);
    grid->addRow(QStringLiteral("Десятичный разделитель"), EditFmtDecSep);
    grid->addRow(QStringLiteral("Разделитель даты"), EditFmtDateSep);
    grid->addRow(QStringLiteral("Разделитель времени"), EditFmtTimeSep);
    grid->addRow(QStringLiteral("Разделитель тысяч"), EditFmtKSep);
    top->addWidget(formats);

    auto* presets = new QGroupBox(QStringLiteral("Выбрать формат"), this);
    auto* presetRow = new QGridLayout(presets);
    FormatGroup = new QButtonGroup(this);
    auto* ru = new QRadioButton(QStringLiteral("RU-формат"), presets);
    auto* en = new QRadioButton(QStringLiteral("EN-формат"), presets);
    // The button ids are the preset constants, which idClicked passes on to ChoosePreset.
    FormatGroup->addButton(ru, fpRU);
    FormatGroup->addButton(en, fpEN);
    presetRow->addWidget(ru, 0, 0);
    presetRow->addWidget(en, 0, 1);
    top->addWidget(presets);
    connect(FormatGroup, &QButtonGroup::idClicked, this, [this](int id) { ChoosePreset(id); });

    CheckBoxServerAutoRefresh = new QCheckBox(QStringLiteral("Автоподключение при потере связи"), this);
    top->addWidget(CheckBoxServerAutoRefresh);

    top->addWidget(AcceptCancelButtons(this, QStringLiteral("Применить"), [this] { Apply(); }));
}

// Refills only the format edits, so a preset click leaves the name and addresses as typed.
void TFormEditServer::showSettings()
{
    EditFmtDate->setText(q(settings_.DateFormat));
    EditFmtDateSep->setText(q(settings_.DateSeparator));
    EditFmtTime->setText(q(settings_.TimeFormat));
    EditFmtTimeSep->setText(q(settings_.TimeSeparator));
    EditFmtDecSep->setText(q(settings_.DecSeparator));
    EditFmtKSep->setText(q(settings_.ThousandSeparator));
}

void TFormEditServer::LoadServer(const TOPCServer& server)
{
    settings_ = LoadServerSettings(server);
    CheckBoxServerAutoRefresh->setChecked(settings_.AutoReconnect);
    EditServerAlias->setText(q(settings_.Name));
    const bool da = settings_.Protocol == skDA;
    LabelServerProp1->setText(da ? QStringLiteral("ProgID или СlassID сервера:") : QStringLiteral("Адрес сервера:"));
    LabelServerProp2->setText(QStringLiteral("IP-адрес или имя машины:"));
    // The second row exists only for DA servers.
    LabelServerProp2->setVisible(da);
    EditServerProp2->setVisible(da);
    EditServerProp1->setText(q(da ? settings_.ProgID : settings_.Endpoint));
    // For other protocols the hidden host edit is emptied.
    EditServerProp2->setText(q(da ? settings_.Host : std::string()));
    LabelHeadear->setText(q(ServerSettingsHeader(settings_.Protocol)));
    showSettings();
}

void TFormEditServer::ChoosePreset(int preset)
{
    // The preset changes settings_ itself, so format edits typed before the click are overwritten.
    // A later Cancel still leaves the server untouched, because only Edit writes back.
    ApplyFormatPreset(settings_, preset);
    showSettings();
}

void TFormEditServer::Apply()
{
    // Starting from settings_ keeps fields with no edit, such as Protocol and the address fields
    // of the other protocol, at their loaded values.
    TServerSettings entry = settings_;
    entry.Name = s(EditServerAlias);
    if (entry.Protocol == skDA) {
        entry.ProgID = s(EditServerProp1);
        entry.Host = s(EditServerProp2);
    } else {
        entry.Endpoint = s(EditServerProp1);
    }
    entry.DateFormat = s(EditFmtDate);
    entry.TimeFormat = s(EditFmtTime);
    entry.DateSeparator = s(EditFmtDateSep);
    entry.TimeSeparator = s(EditFmtTimeSep);
    entry.DecSeparator = s(EditFmtDecSep);
    entry.ThousandSeparator = s(EditFmtKSep);
    entry.AutoReconnect = CheckBoxServerAutoRefresh->isChecked();
    const std::vector<std::string> messages = ValidateServerSettings(entry);
    // On failure settings_ keeps its previous value and the dialog stays open.
    if (!messages.empty()) {
        QMessageBox::critical(this, windowTitle(), q(JoinMessages(messages)).replace('\r', '\n'));
        return;
    }
    settings_ = entry;
    accept();
}

bool TFormEditServer::Edit(TOPCServer& server)
{
    LoadServer(server);
    // A cancelled or closed dialog leaves the server unchanged.
    if (exec() != QDialog::Accepted)
        return false;
    ApplyServerSettings(server, settings_);
    return true;
}

} // namespace mivo
