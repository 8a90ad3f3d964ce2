#pragma once

#include <QObject>
#include <QString>

class QUrl;

// What the interface asks of the desktop: the browser, the file manager, the
// clipboard, the badge, the temporary folder and the loop-back driver. Every
// call runs on the GUI thread and returns at once; nothing waits on another
// program.
class ODDesktopServices : public QObject
{
    Q_OBJECT

public:
    explicit ODDesktopServices(QObject* parent = nullptr);

    // Opens web and mail links in the user's programs. Links from web pages
    // reach here too, so any other scheme (file:, custom handlers) is refused.
    void openURLInBrowser(const QString& url);
    static bool isBrowsable(const QUrl& url);

    // Shows the file selected in the file manager (FileManager1.ShowItems on
    // the session bus, the path travelling as an argument); without a file
    // manager on the bus, or when it fails, opens the containing folder.
    void revealFile(const QString& pathIn);
    // Copies the debug logs out (ODApplication::writeLogFiles) and reveals the copy.
    void revealLogs();

    void copyToClipboard(const QString& string);
    void setBadgeLabel(QString string);
    QString resolveMacFileReferenceURL(QString fileReferenceURL);
    // Puts a fresh copy of the sound-check file, audiocheck.mp3, in a folder of
    // the user's own and returns its path; empty when none was written.
    QString copyAudioResourceToTemp();
    // No loop-back driver exists for this system: says so and starts nothing.
    void installLoopbackDevice();

private:
    static void openFolderOf(const QString& path);
};

// Hands a URL to the desktop's opener (QDesktopServices, or xdg-open where
// the platform plugin has none, as under offscreen rendering).
bool odOpenWithDesktop(const QUrl& url);
