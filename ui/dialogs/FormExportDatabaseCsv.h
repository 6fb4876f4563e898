#pragma once
// The archive export dialog: an export mask, an optional period and a
// target file, handed to the export of the processor's history.
#include "core/mcCreate.h"

#include <QDialog>
#include <QStringList>

#include <string>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QPushButton;
class QToolButton;

namespace mivo {

class TFormCreateMaskDB;
class TMivoDatabase;
class TMivoMain;
class TProc;
struct TExportRequest;

class TFormExportDatabase : public QDialog {
    Q_OBJECT
public:
    explicit TFormExportDatabase(QWidget* parent = nullptr);

    // Results, read after the dialog closed with OK; kept between showings.
    TDateTime PeriodStart = 0;
    TDateTime PeriodEnd = 0;
    bool WithPeriod = false;
    std::string TargetFile;
    std::string MaskFile;

    // Before each showing: the mask list, both pickers at the current second.
    void Prepare();
    void RefillMaskList();

    // ---- Commands ----
    void AddMask();
    void EditMask();
    void DeleteMask();
    // "Сохранить": validates, asks for the target file and closes with OK.
    void Save();

    QComboBox* ComboMasks = nullptr;
    QToolButton* ButtonEditMask = nullptr;
    QToolButton* ButtonAddMask = nullptr;
    QToolButton* ButtonDeleteMask = nullptr;
    QCheckBox* CheckPeriod = nullptr;
    QDateTimeEdit* PickerFrom = nullptr;
    QDateTimeEdit* PickerTo = nullptr;
    QPushButton* ButtonSave = nullptr;
    QPushButton* ButtonCancel = nullptr;
    TFormCreateMaskDB* MaskEditor = nullptr;

private:
    void enablePickers();
    // After the mask editor: the mask it made becomes the chosen one, else
    // the one chosen before stays.
    void refillAfterEditor(const QStringList& before, const QString& chosen);
};

// Runs the export with a progress dialog that can cancel it and shows the
// rows written or why it failed; false when nothing was written. Meanwhile
// the main window (parent's, or the run's) takes no input but the emergency
// stop, and a close of it is refused with the reason on screen.
bool ExportArchiveReported(QWidget* parent, TMivoDatabase& db, TProc& proc, const TExportRequest& request);

// The processor page's command: for the editing account only, the dialog,
// then the export of the processor's history.
void ShowExportArchiveDialog(TMivoMain& window, TProc& proc);

} // namespace mivo
