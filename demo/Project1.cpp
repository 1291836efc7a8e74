// Project1: starts the demonstration window and runs it until it is closed.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "NXmlUtils.h"
#include "Unit1.h"

namespace {

const char kNoDisplayHint[] =
    "nxml-demo: there is no display to open the window on.\n"
    "  On a desktop, start it from a graphical session (DISPLAY or WAYLAND_DISPLAY set).\n"
    "  Without one, give it a virtual screen:  xvfb-run make run\n"
    "  or show it to a VNC viewer (port 5900): QT_QPA_PLATFORM=vnc make run\n";

bool DisplayNamed() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
#else
    return true;
#endif
}

// Until the application object stands, a fatal message can only mean that no
// window system could be reached (a display named but not running, say):
// explain that instead of aborting.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplayHint, stderr);
        std::_Exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!DisplayNamed()) {
        std::fputs(kNoDisplayHint, stderr);
        return 2;
    }
    const QtMessageHandler previous = qInstallMessageHandler(StartupMessages);
    QApplication Application(argc, argv);
    qInstallMessageHandler(previous);

    // A big document parses on all cores; the results are the one-thread ones.
    nxml::XMLParseThreads = 0;
    TForm1 Form1;
    Form1.show();
    return Application.exec();
}
