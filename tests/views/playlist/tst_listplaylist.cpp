// The playlist panel in Qt Quick Test on the real playlist model: adding by
// the dialog's answer and by drops, the header, reordering by dragging, keys,
// the context menu, shuffle and loop stored per user, and the track reported
// as now playing.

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

// The window object as far as the panel reaches it: settings, the live
// record, and audio fixtures made with ffmpeg. Drops go through the window's
// own drag-and-drop events, as a file manager's reach it.
class ODPlaylistPanelWindow : public ODQmlKitHost
{
    Q_OBJECT
    Q_PROPERTY(QVariant liveBroadcast MEMBER m_liveBroadcast)

public:
    using ODQmlKitHost::ODQmlKitHost;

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

private:
    QVariant m_liveBroadcast;
    Playlist* m_playlist = nullptr;
};

class ODPlaylistPanelSetup : public QObject
{
    Q_OBJECT

public:
    ODPlaylistPanelSetup() { m_environment.applyToThisProcess(); }

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        auto* window = new ODPlaylistPanelWindow(engine);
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

QUICK_TEST_MAIN_WITH_SETUP(tst_listplaylist, ODPlaylistPanelSetup)

#include "tst_listplaylist.moc"
