// od-window ROOT.qml [arguments for the scene...]
//
// Starts exactly as the program does (single instance, log file, core
// objects, window object, event loop, clean quit on SIGTERM and SIGINT) but
// loads ROOT.qml instead of the main window. The scene sees its own
// arguments in Qt.application.arguments.
//
// OD_WINDOW_SERVICE_HOSTS (base URLs separated by blanks) names the hosts of
// a service stand-in that the scene talks to, in place of the build's: their
// certificates are taken on trust as the service's own are.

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
    QList<QUrl> serviceHosts;
    const QStringList hosts = QString::fromLocal8Bit(qgetenv("OD_WINDOW_SERVICE_HOSTS")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& host : hosts)
        serviceHosts.append(QUrl(host));
    WindowQML::setServiceHosts(serviceHosts);
    return ODMain(argc, argv);
}
