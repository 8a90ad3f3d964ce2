// The tray icon, its menu and the balloons, on a real X server (Xvfb started
// by the test). Run once without a tray host, once with `trayer` holding
// the system tray (argument --with-tray-host), and once more with a
// notification server of the test's own on a private session bus as well
// (--with-notification-server). Run last on a private session bus that holds
// the desktop's tray (a StatusNotifierWatcher) and starts the notification
// server only on demand, from a service file (--with-server-on-demand). A
// private bus starts on demand only the services the test installs, never
// the machine's own (a notification daemon installed there, say).

#include "app/odapplication.h"
#include "app/odqtnotifier.h"
#include "common/odchildprocess.h"
#include "common/odxserver.h"
#include "common/odlogcapture.h"
#include "common/odnotificationserverstandin.h"
#include "common/odprivatebus.h"
#include "common/odtestapplication.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "platform/oddock.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

namespace {

bool s_withTrayHost = false;
bool s_withNotificationServer = false;
bool s_withServerOnDemand = false;

#define OD_NEEDS_TRAY_HOST() \
    do { \
        if (!s_withTrayHost) \
            QSKIP("runs with a tray host only"); \
    } while (false)

#define OD_NEEDS_NOTIFICATION_SERVER() \
    do { \
        if (!s_withNotificationServer) \
            QSKIP("runs with a notification server only"); \
    } while (false)

#define OD_NEEDS_SERVER_ON_DEMAND() \
    do { \
        if (!s_withServerOnDemand) \
            QSKIP("runs with a notification server started on demand only"); \
    } while (false)

// A comment's author and text as a listener wrote them: markup, a NUL
// before the rest of the name, a terminal escape, a line break.
QString listenerMessage()
{
    return QStringLiteral("New") + QChar(0) + QStringLiteral("\u00e9 <b>Eve</b> & Bob: "
        "<a href=\"file:///etc/passwd\">look</a> <img src=\"http://127.0.0.1:9/x.png\">\x1b[31m red\nline two");
}

// That message as the body of a server that reads markup.
QString listenerMessageAsMarkup()
{
    return QStringLiteral("New\u00e9 &lt;b&gt;Eve&lt;/b&gt; &amp; Bob: "
                          "&lt;a href=\"file:///etc/passwd\"&gt;look&lt;/a&gt; "
                          "&lt;img src=\"http://127.0.0.1:9/x.png\"&gt;[31m red\nline two");
}

// The tray icon's balloon on the screen, if one shows.
QWidget* shownBalloon()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->inherits("QBalloonTip"))
            return widget;
    }
    return nullptr;
}

// Every ActionInvoked signal on the session bus, from any sender.
class ODActionInvokedWatch : public QObject
{
    Q_OBJECT

public:
    ODActionInvokedWatch()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(QString(), QStringLiteral("/org/freedesktop/Notifications"),
                    QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"), this,
                    SLOT(note(uint, QString)));
        // Qt asks the bus for these signals without waiting for its answer;
        // the answer to a later call on the same connection comes after it,
        // so a signal another connection sends from now on is not missed.
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    }
    int count = 0;

public slots:
    void note(uint id, const QString& actionKey)
    {
        Q_UNUSED(id)
        Q_UNUSED(actionKey)
        ++count;
    }
};

} // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TestTrayIcon(const ODTestEnvironment& environment)
        : m_environment(environment)
    {
    }

private slots:
    void resourcesAreRegistered();
    void withoutATrayNotificationsAreOnlyLogged();
    void iconIsEmbeddedInTheTray();
    void menuActionsReachTheApplication();
    void soundPreferencesStartTheSettingsProgram();
    void balloonClickRaisesTheWindow();
    void badgeLabelShowsInTheToolTip();
    void listenerTextReachesTheServerAsText_data();
    void listenerTextReachesTheServerAsText();
    void clickOnTheServersNotificationRaisesTheWindow();
    void withoutAServerTheTraysBalloonShows();
    void serverStartedOnDemandGetsTheTextEscaped_data();
    void serverStartedOnDemandGetsTheTextEscaped();
    void onlyAClickOnOurNotificationRaisesTheWindow();
    void aClickCountsOnlyFromTheServerThatGaveTheId_data();
    void aClickCountsOnlyFromTheServerThatGaveTheId();
    void aTrayWatcherThatDoesNotRunIsNotStarted();

private:
    QString serviceDir() const { return m_environment.root() + QStringLiteral("/dbus-services"); }
    QString recordPath() const { return m_environment.root() + QStringLiteral("/notifications.jsonl"); }
    // Writes the service file that has the bus start `name` on demand (or
    // removes it, with no `exec`) and has the bus read its service files again.
    void installService(const QString& name, const QString& exec);
    // Stops the server started on demand, if one runs.
    void stopServerOnDemand();
    // Stops the server started on demand, if one runs, and installs the next
    // one with `arguments`, to be started by the bus when first called.
    void installServerOnDemand(const QStringList& arguments);
    // A server that reads plain bodies installed afresh, and a notification
    // of ours that starts it: the id it was given.
    void showFirstNotificationOnDemand(uint* id);
    // What the server started on demand has received, oldest first.
    QList<QVariantMap> receivedOnDemand() const;
    void invokeAction(uint id, const QString& actionKey);

    QString logText() const
    {
        return QString::fromLocal8Bit(odReadFile(m_environment.tempDir() + QStringLiteral("/ondelo.log")));
    }

    const ODTestEnvironment& m_environment;
};

void TestTrayIcon::resourcesAreRegistered()
{
    const QImage icon(QStringLiteral(":/ondelo_48_transparent.png"));
    QCOMPARE(icon.size(), QSize(48, 48));
    QVERIFY(icon.hasAlphaChannel());
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(icon.pixel(24, 24)), 255);

    QFile key(QStringLiteral(":/resources/dsa_pub.pem"));
    QVERIFY(key.open(QIODevice::ReadOnly));
    const QByteArray pem = key.readAll();
    QVERIFY(pem.startsWith("-----BEGIN PUBLIC KEY-----\n"));
    QVERIFY(pem.trimmed().endsWith("-----END PUBLIC KEY-----"));

    // An icon file with five images, the largest 256 x 256 (stored as 0).
    QFile ico(QStringLiteral(":/ondelo.ico"));
    QVERIFY(ico.open(QIODevice::ReadOnly));
    const QByteArray header = ico.read(6 + 5 * 16);
    QCOMPARE(header.left(6), QByteArray("\0\0\1\0\5\0", 6));
    QCOMPARE(int(quint8(header.at(6 + 4 * 16))), 0);
}

void TestTrayIcon::withoutATrayNotificationsAreOnlyLogged()
{
    if (s_withTrayHost || s_withServerOnDemand)
        QSKIP("runs without a tray host only");
    ODApplication* application = ODApplication::instance();
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(!application->trayIcon());
    QVERIFY(!application->notifier());
    QVERIFY(logText().contains(QStringLiteral("[D] No QSystemTray available, not creating\r\n")));

    ODLogCapture log;
    application->showNotificationWithImage(QStringLiteral("Reminder"), QStringLiteral("Live at 9: %1"),
                                           QStringLiteral("event"), QStringLiteral("http://127.0.0.1/a.png"));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("[Ignoring] showNotification: Reminder:Live at 9: %1")});
    QTest::qWait(300);
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
}

void TestTrayIcon::iconIsEmbeddedInTheTray()
{
    OD_NEEDS_TRAY_HOST();
    ODApplication* application = ODApplication::instance();
    QSystemTrayIcon* tray = application->trayIcon();
    QVERIFY(tray);
    QVERIFY(tray->isVisible());
    QVERIFY(application->notifier());
    QVERIFY(!logText().contains(QStringLiteral("No QSystemTray available")));
    QVERIFY(!logText().contains(QStringLiteral("does not support messages")));
    // Placed by the tray host: a real size, inside the screen.
    QTRY_VERIFY_WITH_TIMEOUT(!tray->geometry().isEmpty(), 10000);
    QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(tray->geometry()));
    QVERIFY(!tray->icon().isNull());
    QCOMPARE(tray->icon().availableSizes(), QList<QSize>{QSize(48, 48)});
}

void TestTrayIcon::menuActionsReachTheApplication()
{
    OD_NEEDS_TRAY_HOST();
    ODApplication* application = ODApplication::instance();
    QMenu* menu = application->trayIcon()->contextMenu();
    QVERIFY(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("Show Ondelo window..."), QStringLiteral("Sound preferences")}));

    QSignalSpy visible(application, &ODApplication::appMustBecomeVisible);
    menu->actions().at(0)->trigger();
    QCOMPARE(visible.count(), 1);

    // Without a settings program on the path, the choice is only logged.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_environment.root()));
    ODLogCapture log;
    menu->actions().at(1)->trigger();
    qputenv("PATH", path);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("No sound settings program was found (pavucontrol is not installed)")});
    QCOMPARE(visible.count(), 1);
}

void TestTrayIcon::soundPreferencesStartTheSettingsProgram()
{
    OD_NEEDS_TRAY_HOST();
    // A stand-in settings program that leaves a mark, first on the path.
    const QString bin = m_environment.root() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    const QString mark = m_environment.root() + QStringLiteral("/settings-started");
    {
        QFile program(bin + QStringLiteral("/pavucontrol"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write(QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(mark).toLocal8Bit());
        program.close();
        QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);
    ODApplication::instance()->trayIcon()->contextMenu()->actions().at(1)->trigger();
    qputenv("PATH", path);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), 10000);
}

void TestTrayIcon::balloonClickRaisesTheWindow()
{
    OD_NEEDS_TRAY_HOST();
    if (s_withNotificationServer)
        QSKIP("notifications go to the notification server");
    ODApplication* application = ODApplication::instance();
    QSignalSpy clicked(application, &ODApplication::notificationClicked);
    ODLogCapture log;
    application->showNotification(QStringLiteral("New comment"), QStringLiteral("Hello from Ana"),
                                  QStringLiteral("comment"));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("showNotification: New comment:Hello from Ana")});

    // The balloon is a window of its own, near the icon.
    QWidget* balloon = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((balloon = shownBalloon()) != nullptr, 10000);
    QStringList shownTexts;
    for (QLabel* label : balloon->findChildren<QLabel*>()) {
        shownTexts << label->text();
        // A listener's markup shows as the text they wrote.
        if (!label->text().isEmpty())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QVERIFY2(shownTexts.contains(QStringLiteral("New comment")), qPrintable(shownTexts.join('|')));
    QVERIFY2(shownTexts.contains(QStringLiteral("Hello from Ana")), qPrintable(shownTexts.join('|')));
    QCOMPARE(clicked.count(), 0);

    QTest::mouseClick(balloon, Qt::LeftButton, Qt::NoModifier, balloon->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), 1, 5000);
}

void TestTrayIcon::badgeLabelShowsInTheToolTip()
{
    OD_NEEDS_TRAY_HOST();
    QSystemTrayIcon* tray = ODApplication::instance()->trayIcon();
    QString unread = QStringLiteral("3");
    ODSetBadgeLabel(unread);
    QCOMPARE(ODBadgeLabel(), unread);
    QCOMPARE(tray->toolTip(), QStringLiteral("Ondelo (3)"));
    QString none;
    ODSetBadgeLabel(none);
    QCOMPARE(tray->toolTip(), QStringLiteral("Ondelo"));
}

namespace {
ODNotificationServerStandIn* s_notificationServer = nullptr;
}

void TestTrayIcon::listenerTextReachesTheServerAsText_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::newRow("a server that reads body markup")
        << QStringList{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")}
        << listenerMessageAsMarkup();
    QTest::newRow("a server of plain bodies")
        << QStringList{QStringLiteral("body"), QStringLiteral("actions")}
        << QStringLiteral("New\u00e9 <b>Eve</b> & Bob: <a href=\"file:///etc/passwd\">look</a> "
                          "<img src=\"http://127.0.0.1:9/x.png\">[31m red\nline two");
}

void TestTrayIcon::listenerTextReachesTheServerAsText()
{
    OD_NEEDS_NOTIFICATION_SERVER();
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    s_notificationServer->capabilities = capabilities;
    s_notificationServer->received.clear();
    ODApplication::instance()->showNotificationWithImage(QStringLiteral("New") + QChar(0) + QStringLiteral(" message"),
                                                         listenerMessage(), QStringLiteral("comment"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(s_notificationServer->received.size(), 1, 10000);
    const QVariantMap received = s_notificationServer->received.first();
    QCOMPARE(received.value(QStringLiteral("app")).toString(), QStringLiteral("Ondelo"));
    QCOMPARE(received.value(QStringLiteral("summary")).toString(), QStringLiteral("New message"));
    QCOMPARE(received.value(QStringLiteral("body")).toString(), body);
    QCOMPARE(received.value(QStringLiteral("timeout")).toInt(), ODQTNotifier::kDisplayTimeMs);
    QVERIFY(received.value(QStringLiteral("actions")).toStringList().contains(QStringLiteral("default")));
    // Shown by the server alone: no balloon of the tray icon.
    QTest::qWait(300);
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!(widget->isVisible() && widget->inherits("QBalloonTip")), "a balloon was shown as well");
}

void TestTrayIcon::clickOnTheServersNotificationRaisesTheWindow()
{
    OD_NEEDS_NOTIFICATION_SERVER();
    ODApplication* application = ODApplication::instance();
    s_notificationServer->capabilities = QStringList{QStringLiteral("body"), QStringLiteral("actions")};
    s_notificationServer->received.clear();
    application->showNotification(QStringLiteral("Ondelo"), QStringLiteral("Your Ondelo event 'Morning' has started"),
                                  QStringLiteral("notification"));
    QTRY_COMPARE_WITH_TIMEOUT(s_notificationServer->received.size(), 1, 10000);
    const uint id = s_notificationServer->lastId();
    QSignalSpy clicked(application, &ODApplication::notificationClicked);
    // Another program's notification, and an action that is not the click, raise nothing.
    emit s_notificationServer->ActionInvoked(id + 100, QStringLiteral("default"));
    emit s_notificationServer->ActionInvoked(id, QStringLiteral("other"));
    emit s_notificationServer->ActionInvoked(id, QStringLiteral("default"));
    QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), 1, 5000);
    QTest::qWait(300);
    QCOMPARE(clicked.count(), 1);
}

void TestTrayIcon::withoutAServerTheTraysBalloonShows()
{
    // A bus, a tray of the X display, but no server running or to be started.
    OD_NEEDS_NOTIFICATION_SERVER();
    QDBusConnection serverBus(QStringLiteral("notification-server"));
    QVERIFY(serverBus.unregisterService(QLatin1String(ODNotificationServerStandIn::kService)));
    ODApplication* application = ODApplication::instance();
    QSignalSpy clicked(application, &ODApplication::notificationClicked);
    application->showNotification(QStringLiteral("New comment"), QStringLiteral("Hello <b>from</b> Ana"),
                                  QStringLiteral("comment"));
    QWidget* balloon = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((balloon = shownBalloon()) != nullptr, 10000);
    QStringList shownTexts;
    for (QLabel* label : balloon->findChildren<QLabel*>())
        shownTexts << label->text();
    QVERIFY2(shownTexts.contains(QStringLiteral("Hello <b>from</b> Ana")), qPrintable(shownTexts.join('|')));
    QTest::mouseClick(balloon, Qt::LeftButton, Qt::NoModifier, balloon->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), 1, 5000);
    QVERIFY(serverBus.registerService(QLatin1String(ODNotificationServerStandIn::kService)));
}

void TestTrayIcon::installService(const QString& name, const QString& exec)
{
    const QString path = serviceDir() + QLatin1Char('/') + name + QStringLiteral(".service");
    if (exec.isEmpty()) {
        QFile::remove(path);
    } else {
        QFile service(path);
        QVERIFY(service.open(QIODevice::WriteOnly | QIODevice::Truncate));
        service.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(name, exec).toLocal8Bit());
        service.close();
    }
    const QDBusMessage reload = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    QVERIFY2(reload.type() == QDBusMessage::ReplyMessage, qPrintable(reload.errorMessage()));
}

void TestTrayIcon::stopServerOnDemand()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))) {
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                QStringLiteral("/Control"),
                                                QStringLiteral("org.ondelo.NotificationServerStandIn"),
                                                QStringLiteral("Quit")));
        QTRY_VERIFY_WITH_TIMEOUT(!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")),
                                 10000);
    }
}

void TestTrayIcon::installServerOnDemand(const QStringList& arguments)
{
    stopServerOnDemand();
    if (QTest::currentTestFailed())
        return;
    QFile::remove(recordPath());
    installService(QStringLiteral("org.freedesktop.Notifications"),
                   QStringLiteral("%1 --activated %2 %3")
                       .arg(QStringLiteral(OD_NOTIFICATION_SERVER), recordPath(), arguments.join(QLatin1Char(' '))));
    if (QTest::currentTestFailed())
        return;
    // Only installed: nothing holds the name until somebody calls it.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));
}

void TestTrayIcon::showFirstNotificationOnDemand(uint* id)
{
    installServerOnDemand({QStringLiteral("body"), QStringLiteral("actions")});
    if (QTest::currentTestFailed())
        return;
    ODApplication::instance()->showNotification(
        QStringLiteral("Ondelo"), QStringLiteral("Your Ondelo event 'Morning' has started"),
        QStringLiteral("notification"));
    QTRY_COMPARE_WITH_TIMEOUT(receivedOnDemand().size(), 1, 10000);
    *id = receivedOnDemand().first().value(QStringLiteral("id")).toUInt();
    QVERIFY(*id > 0);
}

QList<QVariantMap> TestTrayIcon::receivedOnDemand() const
{
    QList<QVariantMap> received;
    for (const QByteArray& line : odReadFile(recordPath()).split('\n')) {
        if (!line.isEmpty())
            received.append(QJsonDocument::fromJson(line).object().toVariantMap());
    }
    return received;
}

void TestTrayIcon::invokeAction(uint id, const QString& actionKey)
{
    QDBusMessage invoke = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/Control"),
        QStringLiteral("org.ondelo.NotificationServerStandIn"), QStringLiteral("InvokeAction"));
    invoke << id << actionKey;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(invoke);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

void TestTrayIcon::serverStartedOnDemandGetsTheTextEscaped_data()
{
    QTest::addColumn<QStringList>("serverArguments");
    QTest::newRow("a server that reads body markup")
        << QStringList{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    // Not known to read markup, so taken for one that does.
    QTest::newRow("a server that does not give its capabilities")
        << QStringList{QStringLiteral("--refuse-capabilities"), QStringLiteral("body"), QStringLiteral("actions")};
}

void TestTrayIcon::serverStartedOnDemandGetsTheTextEscaped()
{
    // The first notification of a session, when no server runs yet.
    OD_NEEDS_SERVER_ON_DEMAND();
    QFETCH(QStringList, serverArguments);
    installServerOnDemand(serverArguments);
    if (QTest::currentTestFailed())
        return;
    ODApplication::instance()->showNotificationWithImage(QStringLiteral("New message"), listenerMessage(),
                                                         QStringLiteral("comment"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(receivedOnDemand().size(), 1, 10000);
    const QVariantMap received = receivedOnDemand().first();
    QCOMPARE(received.value(QStringLiteral("summary")).toString(), QStringLiteral("New message"));
    QCOMPARE(received.value(QStringLiteral("body")).toString(), listenerMessageAsMarkup());
    QVERIFY(received.value(QStringLiteral("actions")).toStringList().contains(QStringLiteral("default")));
}

void TestTrayIcon::onlyAClickOnOurNotificationRaisesTheWindow()
{
    // The tray icon lives on the bus: it hears every click the server reports.
    OD_NEEDS_SERVER_ON_DEMAND();
    QDBusInterface tray(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                        QStringLiteral("org.kde.StatusNotifierWatcher"));
    QCOMPARE(tray.property("RegisteredStatusNotifierItems").toStringList().size(), 1);
    uint id = 0;
    showFirstNotificationOnDemand(&id);
    if (QTest::currentTestFailed())
        return;
    ODApplication* application = ODApplication::instance();

    ODActionInvokedWatch clicks;
    QSignalSpy clicked(application, &ODApplication::notificationClicked);
    // Another program's notification clicked, then an action of ours that is not the click.
    invokeAction(id + 100, QStringLiteral("default"));
    invokeAction(id, QStringLiteral("other"));
    QTRY_COMPARE_WITH_TIMEOUT(clicks.count, 2, 5000);
    QCOMPARE(clicked.count(), 0);
    invokeAction(id, QStringLiteral("default"));
    QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(clicks.count, 3, 5000);
    QCOMPARE(clicked.count(), 1);
}

void TestTrayIcon::aClickCountsOnlyFromTheServerThatGaveTheId_data()
{
    QTest::addColumn<bool>("serverRestarted");
    QTest::newRow("sent by a program that does not hold the server's name") << false;
    QTest::newRow("sent by the next server, for another program's notification of the same id") << true;
}

void TestTrayIcon::aClickCountsOnlyFromTheServerThatGaveTheId()
{
    OD_NEEDS_SERVER_ON_DEMAND();
    QFETCH(bool, serverRestarted);
    uint id = 0;
    showFirstNotificationOnDemand(&id);
    if (QTest::currentTestFailed())
        return;
    ODApplication* application = ODApplication::instance();

    // Another program on the same bus, over a connection of its own.
    QDBusConnection otherProgram = QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("another-program"));
    QVERIFY(otherProgram.isConnected());
    ODActionInvokedWatch clicks;
    QSignalSpy clicked(application, &ODApplication::notificationClicked);
    if (serverRestarted) {
        // The server ends (as one that quits when idle does); the other
        // program's notification starts the next, which numbers from 1 again.
        stopServerOnDemand();
        if (QTest::currentTestFailed())
            return;
        QDBusMessage notify = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        notify << QStringLiteral("another program") << uint(0) << QString() << QStringLiteral("Theirs")
               << QStringLiteral("Their text") << QStringList{QStringLiteral("default"), QStringLiteral("Open")}
               << QVariantMap() << int(-1);
        const QDBusMessage theirs = otherProgram.call(notify);
        QVERIFY2(theirs.type() == QDBusMessage::ReplyMessage, qPrintable(theirs.errorMessage()));
        QCOMPARE(theirs.arguments().value(0).toUInt(), id);
        invokeAction(id, QStringLiteral("default"));
    } else {
        QDBusMessage click = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                        QStringLiteral("org.freedesktop.Notifications"),
                                                        QStringLiteral("ActionInvoked"));
        click << id << QStringLiteral("default");
        QVERIFY(otherProgram.send(click));
    }
    QTRY_COMPARE_WITH_TIMEOUT(clicks.count, 1, 5000);
    QCOMPARE(clicked.count(), 0);

    // A click on ours, from the server that holds the name, still counts.
    application->showNotification(QStringLiteral("Ondelo"), QStringLiteral("Your Ondelo event 'Evening' has started"),
                                  QStringLiteral("notification"));
    QTRY_COMPARE_WITH_TIMEOUT(receivedOnDemand().size(), serverRestarted ? 3 : 2, 10000);
    invokeAction(receivedOnDemand().last().value(QStringLiteral("id")).toUInt(), QStringLiteral("default"));
    QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(clicks.count, 2, 5000);
    QCOMPARE(clicked.count(), 1);
}

void TestTrayIcon::aTrayWatcherThatDoesNotRunIsNotStarted()
{
    // A tray of the X display, and the bus's tray installed to start on
    // demand only: Qt asks whether one runs, which starts none, and uses the
    // X display's; the notifier tells the tray apart the same way.
    OD_NEEDS_NOTIFICATION_SERVER();
    const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
    installService(watcherName, QStringLiteral("%1 --activated %2 --only-tray")
                                    .arg(QStringLiteral(OD_NOTIFICATION_SERVER),
                                         m_environment.root() + QStringLiteral("/watcher.jsonl")));
    if (QTest::currentTestFailed())
        return;
    ODApplication* application = ODApplication::instance();
    auto notifier = std::make_unique<ODQTNotifier>(application->trayIcon());
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool watcherStarted = bus.interface()->isServiceRegistered(watcherName);
    if (watcherStarted) {
        bus.call(QDBusMessage::createMethodCall(watcherName, QStringLiteral("/Control"),
                                                QStringLiteral("org.ondelo.NotificationServerStandIn"),
                                                QStringLiteral("Quit")));
        QTRY_VERIFY_WITH_TIMEOUT(!bus.interface()->isServiceRegistered(watcherName), 10000);
    }
    installService(watcherName, QString());
    QVERIFY2(!watcherStarted, "the tray's watcher was started");

    // A click on the X tray's balloon is a click on ours.
    QSignalSpy clicked(notifier.get(), &ODQTNotifier::clicked);
    application->trayIcon()->showMessage(QStringLiteral("New comment"), QStringLiteral("Hello from Ana"),
                                         QSystemTrayIcon::Information, ODQTNotifier::kDisplayTimeMs);
    QWidget* balloon = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((balloon = shownBalloon()) != nullptr, 10000);
    QTest::mouseClick(balloon, Qt::LeftButton, Qt::NoModifier, balloon->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), 1, 5000);
}

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "--with-tray-host") == 0)
            s_withTrayHost = true;
        else if (qstrcmp(argv[i], "--with-notification-server") == 0)
            s_withTrayHost = s_withNotificationServer = true;
        else if (qstrcmp(argv[i], "--with-server-on-demand") == 0)
            s_withServerOnDemand = true;
        else
            arguments.push_back(argv[i]);
    }
    int count = int(arguments.size());

    ODTestEnvironment environment;
    ODXServer xServer;
    if (!odPrepareDisplayTest(environment, xServer))
        return 2;
    // Only the X tray protocol: no desktop bus whose tray could take over;
    // with a notification server, a bus that holds that server alone and
    // starts on demand only what the test installs in its service folder.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    ODPrivateBus bus;
    if (s_withNotificationServer || s_withServerOnDemand) {
        const QString serviceDir = environment.root() + QStringLiteral("/dbus-services");
        QString error;
        if (!QDir().mkpath(serviceDir) || !bus.start(&error, serviceDir)) {
            qCritical("%s", qPrintable(error));
            return 2;
        }
        bus.applyToThisProcess(false);
    }
    ODNotificationServerStandIn notificationServer;
    if (s_withNotificationServer) {
        if (!notificationServer.registerOn(bus.address(), QStringLiteral("notification-server"))) {
            qCritical("the notification server could not take its name");
            return 2;
        }
        s_notificationServer = &notificationServer;
    }
    // The tray on the bus, the notification server installed to start on demand.
    ODChildProcess trayWatcher;
    if (s_withServerOnDemand) {
        const QString watcherReady = odStartAndReadFirstLine(trayWatcher, QStringLiteral(OD_NOTIFICATION_SERVER),
                                                             {QStringLiteral("--only-tray")});
        if (watcherReady != QLatin1String("READY")) {
            qCritical("the tray's watcher did not start");
            return 2;
        }
    }

    ODChildProcess trayHost;
    if (s_withTrayHost) {
        trayHost.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
        if (!trayHost.waitForStarted(10000)) {
            qCritical("trayer did not start");
            return 2;
        }
    }

    int result = 0;
    {
        QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
        QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));
        ODApplication application(count, arguments.data());
        if (s_withTrayHost) {
            QDeadlineTimer deadline(20000);
            while (!QSystemTrayIcon::isSystemTrayAvailable() && !deadline.hasExpired())
                QTest::qWait(100);
        }
        application.init();
        odWaitForBroadcasterStartUp();

        TestTrayIcon test(environment);
        result = QTest::qExec(&test, count, arguments.data());
        application.cleanUp();
    }
    return result;
}

#include "tst_trayicon.moc"
