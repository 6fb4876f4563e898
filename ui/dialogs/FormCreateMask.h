#pragma once
// The mask editor: per category, the history columns hidden from and shown
// in an export mask, moved and ordered between two lists, then saved as a
// mask file in the masks folder.
#include "storage/uExportMask.h"
#include "ui/model/classMivoApp.h"

#include <QDialog>

#include <functional>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QTreeWidget;

namespace mivo {

// The message boxes of the mask and export dialogs: through the manager's
// dialog hook when a test installed it, otherwise a modal message box.
bool ExportDialogMessage(QWidget* parent, TDeskDialog kind, const std::string& text);

// The file dialogs of the mask and export dialogs; tests replace them.
// save: a save dialog preset with the name; answers the chosen file or "".
std::function<std::string(QWidget* parent, bool save, const std::string& preset)>& ExportFileDialogHook();
std::string ChooseExportFile(QWidget* parent, bool save, const std::string& preset, const QString& filter);
// Runs a dialog modally; tests replace it to drive the dialog instead.
std::function<int(QDialog& dialog)>& ExportModalHook();
int RunExportModal(QDialog& dialog);

class TFormCreateMaskDB : public QDialog {
    Q_OBJECT
public:
    explicit TFormCreateMaskDB(QWidget* parent = nullptr);

    // The editor was opened on an existing mask.
    bool EditingMask = false;
    // Set only while an export to a chosen file runs.
    bool SaveAsMode = false;
    // The file of the mask being edited.
    std::string MaskPath;
    // The category the two list boxes show.
    int CurrentCategory = 0;
    // HiddenLists and ShownLists; the list boxes hold the current category's.
    TMaskLists Lists;

    // Called before the editor is shown modally; an empty name for a new mask.
    void PrepareMaskEditor(bool editing, const std::string& name);
    void ResetMaskLists();
    // Reads the file into the lists; a failure is shown.
    void LoadMask(const std::string& path);
    // Writes the lists to the path; false when refused, declined or failed (shown).
    bool SaveMask(const std::string& path);
    // Saves under the edit's name in the masks folder.
    bool SaveMaskToFolder();
    // The category tree's click on the node of the index.
    void SelectCategory(int index);
    // The list boxes copied into the current category's lists.
    void StoreCategory();

    // ---- Commands ----
    void MoveSelectedToShown();
    void MoveAllToShown();
    void MoveSelectedToHidden();
    void MoveAllToHidden();
    void SortHidden(bool ascending);
    void SortShown(bool ascending);
    void MoveUp();
    void MoveDown();
    void SaveCommand();
    void NewCommand();
    void DeleteCommand();
    void ImportCommand();
    void ExportCommand();

    QLineEdit* EditName = nullptr;
    QTreeWidget* TreeCategories = nullptr;
    QLabel* LabelCategory = nullptr;
    QListWidget* ListHidden = nullptr;
    QListWidget* ListShown = nullptr;
    QAction* ActionDelete = nullptr;

    // The tree caption of a category.
    static QString CategoryCaption(int category);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void showCategory();
    void showMessage(const std::string& text);
};

} // namespace mivo
