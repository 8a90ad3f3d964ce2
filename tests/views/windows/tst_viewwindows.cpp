// The playlist panel (on the real playlist model), the recordings window and
// the preferences window in Qt Quick Test, one CTest entry per QML file.

#include "../odqmlkithost.h"
#include "common/odmediatools.h"
#include "common/odqmltestbridges.h"
#include "common/odtestenvironment.h"
#include "playlist/playlist.h"

#include <QDir>
#include <QMimeData>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QtQuickTest>

#include <memory>

// The window object as far as these windows reach it: settings, the live
// record, the recordings library's calls (recorded in `calls`, each
// [name, arguments...]) and its signals, and audio fixtures made with ffmpeg.
// Drops go through the window's own drag-and-drop events, as a file
// manager's reach it.
class ODViewsTestWindow : public ODQmlKitHost
{
    Q_OBJECT
    Q_PROPERTY(QVariant liveBroadcast MEMBER m_liveBroadcast)
    Q_PROPERTY(QVariantList calls MEMBER m_calls)
    // The uids whose recorder still holds the recording open.
    Q_PROPERTY(QStringList openRecordings MEMBER m_openRecordings)

public:
    using ODQmlKitHost::ODQmlKitHost;

    Q_INVOKABLE void loadRecordings(QStringList existing, QString insertTop) { record("loadRecordings", {existing, insertTop}); }
    Q_INVOKABLE void uploadRecordingToZavorivi(QString uid, QString url, QVariantMap fields, QVariantMap headers,
                                               int maxDuration)
    {
        record("uploadRecordingToZavorivi", {uid, url, fields, headers, maxDuration});
    }
    Q_INVOKABLE void cancelUploadingToZavorivi(QString uid) { record("cancelUploadingToZavorivi", {uid}); }
    Q_INVOKABLE void markBroadcastAsUploaded(QString uid) { record("markBroadcastAsUploaded", {uid}); }
    Q_INVOKABLE void markAllBroadcastsAsFinished() { record("markAllBroadcastsAsFinished", {}); }
    Q_INVOKABLE void deleteBroadcast(QString uid) { record("deleteBroadcast", {uid}); }
    Q_INVOKABLE void revealFile(QString path) { record("revealFile", {path}); }
    Q_INVOKABLE bool isRecordingOpen(QString uid)
    {
        record("isRecordingOpen", {uid});
        return m_openRecordings.contains(uid);
    }
    Q_INVOKABLE void setAutoSendCrashReports(bool on) { record("setAutoSendCrashReports", {on}); }

    Q_INVOKABLE QVariant settingsGet(QString key, QVariant defaultValue = QVariant())
    {
        return QSettings().value(key, defaultValue);
    }
    Q_INVOKABLE void settingsSet(QString key, QVariant value) { QSettings().setValue(key, value); }
    Q_INVOKABLE QVariant findCurrentLiveBroadcast() { return m_liveBroadcast; }
    Q_INVOKABLE QString resolveMacFileReferenceURL(QString url) { return url; }

    // A one-second tone file under the temporary folder; its path.
    Q_INVOKABLE QString makeAudioFile(const QString& name, const QString& title)
    {
        const QString path = QDir(QDir::tempPath()).filePath(name);
        QFile::remove(path);
        if (path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
            return odWriteFile(path, "not audio") ? path : QString();
        const QString suffix = QFileInfo(path).suffix().toLower();
        const QString format = suffix == QLatin1String("m4a") ? QStringLiteral("ipod")
                               : suffix == QLatin1String("aif") || suffix == QLatin1String("aiff") ? QStringLiteral("aiff")
                                                                                                    : QString();
        return odMakeAudioFile(path, 1.0, {{QStringLiteral("title"), title}, {QStringLiteral("artist"), QStringLiteral("Tester")}},
                               format)
                   ? path
                   : QString();
    }

    // The saved list file of the playlist under test.
    Q_INVOKABLE QString playlistFileText() const
    {
        QFile file(m_playlist ? m_playlist->getFilename() : QString());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void setPlaylist(Playlist* playlist) { m_playlist = playlist; }

    // Enters, moves over and drops on `item` at (x, y) the URLs, as the
    // window system hands a file manager's drag to the window.
    Q_INVOKABLE bool dropUrls(QQuickItem* item, qreal x, qreal y, const QVariantList& urls)
    {
        if (!item || !item->window())
            return false;
        QList<QUrl> list;
        for (const QVariant& url : urls)
            list.append(url.toUrl());
        QMimeData mime;
        mime.setUrls(list);
        const QPoint point = item->mapToScene(QPointF(x, y)).toPoint();
        QQuickWindow* window = item->window();
        QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        QDropEvent drop(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        return drop.isAccepted();
    }

signals:
    void recordingDataLoaded(QVariantMap broadcast, bool insertTop);
    void uploadProgress(QString broadcastId, qlonglong bytesSent, qlonglong bytesTotal);
    void uploadError(QString broadcastId, QString error, QString technicalError);
    void uploadFinished(QString broadcastId, QString md5, int numberOfSeconds, int numberOfBytes);
    void uploadCancelled(QString broadcastId);
    void recordingClosed(QString uid);

private:
    void record(const QString& name, QVariantList arguments)
    {
        arguments.prepend(name);
        m_calls.append(QVariant(arguments));
    }

    QVariantList m_calls;
    QStringList m_openRecordings;
    QVariant m_liveBroadcast;
    Playlist* m_playlist = nullptr;
};

class ODViewsWindowsSetup : public QObject
{
    Q_OBJECT

public:
    ODViewsWindowsSetup() { m_environment.applyToThisProcess(); }

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        auto* window = new ODViewsTestWindow(engine);
        QString error;
        if (!window->install(engine, &error))
            qFatal("the interface kit did not load: %s", qPrintable(error));
        qmlRegisterUncreatableType<Playlist>("Ondelo", 1, 0, "PlaylistClass", QString());
        // The application makes its data folder at start; the list file goes there.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
        m_playlist = std::make_unique<Playlist>(QStringLiteral("default"));
        window->setPlaylist(m_playlist.get());
        engine->rootContext()->setContextProperty(QStringLiteral("Playlist"), m_playlist.get());
        engine->rootContext()->setContextProperty(QStringLiteral("testLog"), &m_log);
    }
    void cleanupTestCase() { m_playlist.reset(); }

private:
    ODTestEnvironment m_environment;
    std::unique_ptr<Playlist> m_playlist;
    ODQmlLogCapture m_log;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_viewwindows, ODViewsWindowsSetup)

#include "tst_viewwindows.moc"
