// od-window ROOT.qml [arguments for the scene...]
//
// Starts exactly as the program does (single instance, log file, core
// objects, window object, event loop, clean quit on SIGTERM and SIGINT) but
// loads ROOT.qml instead of the main window. The scene sees its own
// arguments in Qt.application.arguments.

#include "app/odmain.h"
#include "bridge/windowqml.h"

#include <QFileInfo>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: od-window ROOT.qml [arguments for the scene...]\n");
        return 2;
    }
    const QFileInfo root(QString::fromLocal8Bit(argv[1]));
    if (!root.isFile()) {
        std::fprintf(stderr, "od-window: %s is not a file\n", argv[1]);
        return 2;
    }
    WindowQML::setRootDocument(QUrl::fromLocalFile(root.absoluteFilePath()));
    return ODMain(argc, argv);
}
