#pragma once
// Editor of one link: a server item (OPC DA tag or OPC UA node) or another
// processor's attribute, bound to an attribute of a component.
#include "plant/uLinkEdit.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace mivo {

class TNumberEdit;

class TFormEditLink : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditLink(QWidget* parent = nullptr);
    ~TFormEditLink() override;

    // Works on a copy of the link; the live link is the caller's to change on OK.
    void LoadLink(const TMivoLink& link);
    // "Применить": every failing check in one message, else applied to the
    // copy and OK.
    bool Apply();
    // The edited copy; null before a link was loaded.
    const TMivoLink* Copy() const { return copy_.get(); }
    // Asked before a DA link's control flag is settled; answers "Yes" by default.
    std::function<bool(const std::string& question)> AskYesNo;

    QLabel* Caption = nullptr;
    QTreeWidget* TreeViewComponents = nullptr;
    QComboBox* ComboAttr = nullptr;
    QCheckBox* CheckBoxControlLink = nullptr;
    QStackedWidget* Pages = nullptr;
    QLineEdit* EditTag = nullptr;
    TNumberEdit* EditNs = nullptr;
    QComboBox* ComboIdType = nullptr;
    QLabel* LabelId = nullptr;
    TNumberEdit* EditId = nullptr;
    QRadioButton* RadioRead = nullptr;
    QRadioButton* RadioWrite = nullptr;
    QComboBox* ComboSourceProc = nullptr;
    QComboBox* ComboSourceComponent = nullptr;
    QLineEdit* EditSourceAttr = nullptr;

private:
    void fillTree();
    void fillAttributes();
    void fillSourceComponents();
    TLinkEditFields collect() const;

    std::unique_ptr<TMivoLink> copy_;
    TMivoLink* link_ = nullptr; // the copy
};

} // namespace mivo
