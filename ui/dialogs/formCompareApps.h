#pragma once
// Compare-on-load dialog: the loaded application beside the one the
// registry holds under the same name.
#include <QDialog>

class QLabel;
class QTreeWidget;

namespace mivo {

class TApp;
struct TStructureNode;

class TFormCompareApp : public QDialog {
    Q_OBJECT
public:
    explicit TFormCompareApp(QWidget* parent = nullptr);

    void ShowComparison(const TApp& loaded, const TApp& stored);
    void ClearComparison();
    // True when the operator continues the load; the window's close button cancels.
    bool Ask(const TApp& loaded, const TApp& stored);

    QLabel* LabelAppIDLoadApp = nullptr;
    QLabel* LabelNameLoadApp = nullptr;
    QTreeWidget* TreeViewLoadApp = nullptr;
    QLabel* LabelAppIDFindApp = nullptr;
    QLabel* LabelNameFindApp = nullptr;
    QTreeWidget* TreeViewFindApp = nullptr;

private:
    void fillStructureTree(const TApp& app, QTreeWidget* tree);
};

} // namespace mivo
