/*
 * Builds the application's main QQuickView. It exposes itself, paths, settings, the playlist and a
 * shared JavaScript object to QML, registers QML types and loads the root document last.
 * makeConnections wires the scene's signals to the application singleton, the broadcaster, the
 * recordings manager and the upload manager; every link with the broadcaster is queued. Closing
 * the window becomes a quit request to the scene, and quit() runs when quitSignalConfirmed is
 * emitted.
 */
#include "bridge/windowqml.h"

#include "app/odapplication.h"
#include "app/odprivatefile.h"
#include "app/odserviceid.h"
#include "app/ondelonetworkaccessmanagerfactory.h"
#include "bridge/odhubsocket.h"
#include "engine/ondelobroadcaster.h"
#include "platform/oddesktopservices.h"
#include "playlist/playlist.h"
#include "recordings/odzavorivimanager.h"
#include "recordings/uploadmanager.h"
#include "webview/webkit1jsobject.h"
#include "webview/webkit1view.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QSqlRecord>

namespace {

// Read by the constructor's setSource, so setRootDocument must be called before a WindowQML is
// built for the new url to count.
QUrl s_rootDocument(QStringLiteral("qrc:/MainWindow.qml"));

// Written empty at every start: earlier versions kept the service's settings
// here; the scene now reads them from OndeloSettings.
const char* const kClearedBuildKeys[] = {
    "ONDELO_VERSION",  "ONDELO_OS",   "ONDELO_APIHOST",           "ONDELO_APICLIENTID",     "ONDELO_LOGINHOST",
    "ONDELO_ANALYTICS_ID", "ONDELO_WSURL", "ONDELO_WSCHANNEL_PRESENCE", "ONDELO_WSCHANNEL_PREFIX",
};

} // namespace

WindowQML::WindowQML()
    : QQuickView(static_cast<QWindow*>(nullptr))
    , m_settings(this)
    , m_desktopServices(new ODDesktopServices(this))
{
    // Logs each screen's index and name before the view is set up.
    logScreens();

    setTitle(QStringLiteral("Ondelo"));

    QQmlContext* context = rootContext();
    // Context properties are set before setSource, so the root document finds them as it loads.
    context->setContextProperty(QStringLiteral("WindowQML"), this);
    context->setContextProperty(QStringLiteral("currentPath"), QDir::currentPath());
    context->setContextProperty(QStringLiteral("tempPath"), QDir::tempPath());

    // The store holds the user's access tokens. QSettings writes it anew each
    // time through a new file that takes the old one's permissions: made the
    // user's alone here, before the first write, it stays so after every one.
    const QString store = m_settings.fileName();
    // Both steps must succeed. On failure there is only a warning, and the window still starts.
    if (!odMakePrivatePath(QFileInfo(store).path()) || !odKeepFilePrivate(store))
        qWarning().noquote() << "[WindowQML] could not make the settings file private:" << store;

    for (const char* key : kClearedBuildKeys)
        m_settings.setValue(QLatin1String(key), QString(QLatin1String("")));

    context->setContextProperty(QStringLiteral("OndeloSettings"), &m_ondeloSettings);

    m_networkAccessManagerFactory = std::make_unique<OndeloNetworkAccessManagerFactory>();
    // Set before setSource, so the engine makes its network access managers through this factory.
    // The window owns the factory through a unique_ptr.
    engine()->setNetworkAccessManagerFactory(m_networkAccessManagerFactory.get());

    setResizeMode(QQuickView::SizeRootObjectToView);

    ODApplication* application = ODApplication::instance();
    // Registered as uncreatable with an empty reason: QML can name the type but cannot make one.
    qmlRegisterUncreatableType<Playlist>("Ondelo", 1, 0, "PlaylistClass", QString());
    context->setContextProperty(QStringLiteral("Playlist"), application->playlist());

    qmlRegisterUncreatableType<WebKit1View>("Ondelo", 1, 0, "WebKit1View", QString());
    ODHubSocket::registerType();
    m_sharedJSObject = new WebKit1JSObject(this);
    connect(m_sharedJSObject, &WebKit1JSObject::navigableLinkClicked, this, &WindowQML::openURLInBrowser);
    context->setContextProperty(QStringLiteral("sharedJSObject"), m_sharedJSObject);

    makeConnections();

    ODRegisterAudioMetaTypes();

    // Last, so every property, type and connection above is in place when the scene loads.
    setSource(s_rootDocument);
}

WindowQML::~WindowQML() = default;

QUrl WindowQML::rootDocument()
{
    return s_rootDocument;
}

void WindowQML::setRootDocument(const QUrl& url)
{
    // Changes only windows built afterwards.
    s_rootDocument = url;
}

void WindowQML::logScreens()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i)
        qDebug().noquote() << "Screen" << i << ":" << screens.at(i)->name();
}

void WindowQML::makeConnections()
{
    ODApplication* application = ODApplication::instance();
    OndeloBroadcaster* broadcaster = application->broadcaster();
    ODZavoriviManager* recordings = application->zavoriviManager();
    UploadManager* uploads = application->uploadManager();
    // The broadcaster runs on a thread of its own: every link with it is
    // queued, in both directions, and its answers arrive as events here.
    const Qt::ConnectionType queued = Qt::QueuedConnection;

    connect(this, &WindowQML::checkForUpdates, application, &ODApplication::checkForUpdates);
    connect(application, &ODApplication::networkReachabilityChanged, this, &WindowQML::networkReachabilityChanged);
    // By name: the application has a slot of the same name taking the action's flag.
    connect(application, SIGNAL(showPreferences()), this, SIGNAL(showPreferences()));
    connect(application, &ODApplication::appMustBecomeVisible, this, &WindowQML::appMustBecomeVisible);
    connect(this, &WindowQML::showNotification, application, &ODApplication::showNotification);
    connect(this, &WindowQML::showNotificationWithImage, application, &ODApplication::showNotificationWithImage);
    connect(application, &ODApplication::notificationClicked, this, &WindowQML::appMustBecomeVisible);
    connect(application, &ODApplication::quitSignalReceived, this, &WindowQML::quitSignalReceived);
    // A close request ends here: the scene confirms and the application quits.
    connect(this, &WindowQML::quitSignalConfirmed, this, &WindowQML::quit);
    connect(this, &WindowQML::beginProtectedSession, application, &ODApplication::beginProtectedSession);
    connect(this, &WindowQML::endProtectedSession, application, &ODApplication::endProtectedSession);
    // Queued: the scene asks from inside a handler and the window appears
    // once that handler has returned.
    connect(this, &WindowQML::showMainWindow, this, &QWindow::show, queued);

    connect(broadcaster, &OndeloBroadcaster::notifyAudioInitialized, this,
            &WindowQML::processAudioInitializationState, queued);
    connect(broadcaster, &OndeloBroadcaster::notifyAvailableDevices, this, &WindowQML::notifyAvailableDevices, queued);
    connect(this, &WindowQML::setInputChannels, broadcaster, &OndeloBroadcaster::setInputChannels, queued);
    connect(broadcaster, &OndeloBroadcaster::setInputChannelResult, this, &WindowQML::setInputChannelResult, queued);
    connect(broadcaster, &OndeloBroadcaster::setMonitoringResult, this, &WindowQML::setMonitoringResult, queued);
    connect(this, &WindowQML::setMonitoringDevice, broadcaster, &OndeloBroadcaster::setMonitoringDevice, queued);
    connect(this, &WindowQML::reloadAudioDevices, broadcaster, &OndeloBroadcaster::reloadAudioDevices, queued);
    connect(this, &WindowQML::setInputChannelState, broadcaster, &OndeloBroadcaster::setInputChannelState, queued);
    connect(this, &WindowQML::toggleMonitorDevice, broadcaster, &OndeloBroadcaster::toggleMonitorDevice, queued);
    connect(this, &WindowQML::stopBroadcast, broadcaster, &OndeloBroadcaster::stop, queued);
    connect(broadcaster, &OndeloBroadcaster::stopped, this, &WindowQML::broadcastStopped, queued);
    connect(this, &WindowQML::startBroadcast, broadcaster, &OndeloBroadcaster::broadcast, queued);
    // By name, to a slot taking one argument fewer: the quality the scene
    // passes last never reaches the engine.
    connect(this, SIGNAL(startBroadcastExtraParams(QString, QString, QString, QString, int, QString, int, int)),
            broadcaster, SLOT(broadcastExtraParams(QString, QString, QString, QString, int, QString, int)), queued);
    connect(this, &WindowQML::setRecording, broadcaster, &OndeloBroadcaster::setRecording, queued);
    connect(broadcaster, &OndeloBroadcaster::recordingStarted, this, &WindowQML::recordingStarted, queued);
    connect(broadcaster, &OndeloBroadcaster::recordingStateChanged, this, &WindowQML::recordingStateChanged, queued);
    connect(broadcaster, &OndeloBroadcaster::recordingClosed, this, &WindowQML::recordingClosed, queued);

    // Runs before the playlist reloads the user's list (connected later by
    // the application), so a recovery offer sees the earlier list.
    connect(application, &ODApplication::currentUserIdChanged, this, &WindowQML::handleUserIdChanged);
    connect(this, &WindowQML::setCurrentUserID, application, &ODApplication::setCurrentUserID);
    // These links take Qt's automatic connection type, unlike the queued broadcaster links.
    connect(this, &WindowQML::markAllBroadcastsAsFinished, recordings, &ODZavoriviManager::markAllBroadcastsAsFinished);
    connect(this, &WindowQML::markBroadcastAsUploaded, recordings, &ODZavoriviManager::markBroadcastAsUploaded);
    connect(this, &WindowQML::deleteBroadcast, recordings, &ODZavoriviManager::deleteBroadcast);
    connect(this, &WindowQML::updateBroadcastTitle, recordings, &ODZavoriviManager::updateBroadcastTitle);

    connect(broadcaster, &OndeloBroadcaster::broadcastAttempted, this, &WindowQML::broadcastAttempted, queued);
    connect(this, &WindowQML::loadRecordings, recordings, &ODZavoriviManager::loadRecordings);
    // The request goes out on an automatic connection and the answer comes back queued, so the
    // data arrives after the asking handler has returned.
    connect(recordings, &ODZavoriviManager::recordingDataLoaded, this, &WindowQML::recordingDataLoaded, queued);
    connect(broadcaster, &OndeloBroadcaster::peaksUpdated, this, &WindowQML::peaksReceived, queued);
    connect(this, &WindowQML::setEncoderType, broadcaster, &OndeloBroadcaster::setEncoderType, queued);
    // The broadcaster relays the options to its current encoder.
    connect(this, &WindowQML::setEncoderOptions, broadcaster, &OndeloBroadcaster::setEncoderOptions, queued);
    connect(this, &WindowQML::setUseMemoryRecorder, broadcaster, &OndeloBroadcaster::setUseMemoryRecorder, queued);
    connect(this, &WindowQML::setPlaybackMemoryRecorder, broadcaster, &OndeloBroadcaster::setPlaybackMemoryRecorder,
            queued);
    // A signal-to-signal relay named by string. The names are checked at run time, and connect
    // fails with a warning if they do not match.
    connect(broadcaster, SIGNAL(connectionStatusChanged(QString, int)), this,
            SIGNAL(connectionStatusChanged(QString, int)), queued);

    // Direct: the scene hears of a failure inside the upload manager's
    // emission, before the finished task is dropped.
    connect(this, &WindowQML::uploadRecordingToZavorivi, uploads, &UploadManager::upload);
    connect(this, &WindowQML::cancelUploadingToZavorivi, uploads, &UploadManager::cancelUpload);
    connect(uploads, &UploadManager::uploadProgress, this, &WindowQML::uploadProgress);
    connect(uploads, &UploadManager::uploadError, this, &WindowQML::uploadError);
    connect(uploads, &UploadManager::uploadFinished, this, &WindowQML::uploadFinished);
    connect(uploads, &UploadManager::uploadCancelled, this, &WindowQML::uploadCancelled);
}

bool WindowQML::isServiceId(QString id)
{
    // Passes the id straight to odIsServiceId.
    return odIsServiceId(id);
}

void WindowQML::quit()
{
    QCoreApplication::quit();
}

void WindowQML::setWindowTitle(QString title)
{
    setTitle(title);
}

bool WindowQML::event(QEvent* event)
{
    if (event->type() == QEvent::Close) {
        // Ignoring the event keeps the window open, and returning true stops QQuickView from
        // handling it; the scene decides whether to quit.
        event->ignore();
        emit quitSignalRequest();
        return true;
    }
    // Every other event takes the view's usual path.
    return QQuickView::event(event);
}
