#pragma once
// The one application object of a GUI test program, offscreen.
#include "ui/MivoApplication.h"

#include <QCoreApplication>

#include <cstdlib>

namespace mivo::test {

inline TMivoApplication& guiApp()
{
    static int argc = 1;
    static char name[] = "mivo-gui-test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static TMivoApplication* app = new TMivoApplication(argc, argv);
    return *app;
}

} // namespace mivo::test
