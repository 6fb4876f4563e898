/*
 * Pages hold their main window by reference and reach the manager through it.
 */
#include "ui/pages/pageBase.h"

#include "ui/mainform.h"

namespace mivo {

TMivoPage::TMivoPage(TMivoMain& window, QWidget* parent) : QWidget(parent), window_(window) {}

TMivoAppLCL& TMivoPage::manager() { return window_.Manager(); }

} // namespace mivo
