/*
 * Both factories return null for every index, so the window keeps its placeholders.
 */
#include "ui/pageBase.h"

namespace mivo {

TMivoPage* CreateMainPage(TMivoMain&, int, QWidget*) { return nullptr; }

TMivoPage* CreateProcTab(TMivoMain&, int, QWidget*) { return nullptr; }

} // namespace mivo
