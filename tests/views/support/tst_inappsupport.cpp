// In-app support on the real program offscreen (od-window with a scene of the
// test's own), its window on the stand-in's support page: made hidden at its
// size, unread counts and the desktop notification they raise, opening,
// the close button, and the page hearing that its window closed.

#include "common/odtestenvironment.h"
#include "common/odteststandin.h"
#include "common/odwindowscene.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

class TestInAppSupport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void madeHiddenOnTheSupportPage();
    void growingCountsNotify();
    void notificationWaitsForTheMainView();
    void openShowsOnce();
    void closeButtonHidesAndThePageHears();
    void goesWithItsOwner();

private:
    QJsonObject report(const QString& event);
    int logged(const QString& line);
    QString sceneLines();
    QJsonObject pageRequest(const QString& path);

    ODTestEnvironment m_environment;
    std::unique_ptr<ODTestStandin> m_standin;
    std::unique_ptr<ODWindowScene> m_scene;
    QString m_supportUrl;
};

void TestInAppSupport::initTestCase()
{
    QVERIFY(m_environment.isValid());
    m_standin = std::make_unique<ODTestStandin>(m_environment.processEnvironment(), m_environment.root() + QStringLiteral("/standin"));
    QVERIFY2(m_standin->start(), qPrintable(m_standin->output()));
    m_supportUrl = m_standin->webUrl() + QStringLiteral("/support?user_id=1");
    m_scene = std::make_unique<ODWindowScene>(m_environment.processEnvironment());
    QVERIFY(m_scene->start(QStringLiteral(OD_TEST_SCENE), {m_supportUrl}));
    // The scene walks every step by itself; its reports are judged below.
    if (m_scene->waitForEvent(QStringLiteral("destroyed"), 60000).isEmpty()) {
        qWarning().noquote() << sceneLines();
        QFAIL("the scene did not reach its end");
    }
}

QJsonObject TestInAppSupport::report(const QString& event)
{
    return m_scene->events(event).value(0);
}

// What the scene and the QML layer said, without the sound system's noise.
QString TestInAppSupport::sceneLines()
{
    const QStringList lines = m_scene->output().split(QLatin1Char('\n'));
    QStringList kept;
    for (const QString& line : lines)
        if (!line.startsWith(QLatin1String("ALSA lib")) && !line.contains(QLatin1String("SQL"))
            && !line.contains(QLatin1String("TABLE")))
            kept.append(line);
    return kept.join(QLatin1Char('\n'));
}

// The stand-in's log entry of the first request for `path` (waiting for it).
QJsonObject TestInAppSupport::pageRequest(const QString& path)
{
    return m_standin->waitForLog(
        [&path](const QJsonObject& e) {
            return e.value(QStringLiteral("kind")) == QLatin1String("request")
                   && e.value(QStringLiteral("path")).toString() == path;
        },
        0);
}

int TestInAppSupport::logged(const QString& line)
{
    return m_scene->output().split(QLatin1Char('\n')).filter(line).size();
}

void TestInAppSupport::madeHiddenOnTheSupportPage()
{
    QCOMPARE(logged(QStringLiteral("[D] [QML] Creating new InAppSupport Webkit View...")), 1);
    const QJsonObject created = report(QStringLiteral("created"));
    QCOMPARE(created.value(QStringLiteral("visible")).toBool(), false);
    QCOMPARE(created.value(QStringLiteral("width")).toInt(), 370);
    QCOMPARE(created.value(QStringLiteral("height")).toInt(), 550);
    QCOMPARE(created.value(QStringLiteral("url")).toString(), m_supportUrl);

    const QJsonObject loaded = report(QStringLiteral("loaded"));
    QVERIFY(loaded.value(QStringLiteral("ok")).toBool());
    QCOMPARE(loaded.value(QStringLiteral("visible")).toBool(), false);
    QCOMPARE(loaded.value(QStringLiteral("title")).toString(), QStringLiteral("Ondelo"));
    // The page was fetched while hidden, as a web view, not by the QML stack.
    const QJsonObject page = pageRequest(QStringLiteral("/support"));
    QVERIFY(!page.isEmpty());
    const QJsonObject headers = page.value(QStringLiteral("headers")).toObject();
    QVERIFY(headers.value(QStringLiteral("User-Agent")).toString().contains(QLatin1String("Safari")));
    QVERIFY(!headers.contains(QStringLiteral("Authorization")));
    QVERIFY(!headers.contains(QStringLiteral("X-Ondelo-Version")));
}

void TestInAppSupport::growingCountsNotify()
{
    // 2, 1, 3: on 2 and on 3.
    const QJsonObject counted = report(QStringLiteral("counted"));
    QCOMPARE(counted.value(QStringLiteral("unread")).toInt(), 3);
    QCOMPARE(counted.value(QStringLiteral("notifications")).toInt(), 2);
    const QJsonObject notification = report(QStringLiteral("notification"));
    QCOMPARE(notification.value(QStringLiteral("title")).toString(), QStringLiteral("Ondelo"));
    QCOMPARE(notification.value(QStringLiteral("message")).toString(),
             QStringLiteral("You have a new message from support"));
    QCOMPARE(notification.value(QStringLiteral("type")).toString(), QStringLiteral("notification"));
    // No tray offscreen: the application logs what it would show.
    QVERIFY(logged(QStringLiteral("[D] [Ignoring] showNotification: Ondelo:You have a new message from support")) >= 2);

    // A negative count is none; the 1 after it is new again.
    const QJsonObject nonsense = report(QStringLiteral("nonsense"));
    QCOMPARE(nonsense.value(QStringLiteral("unread")).toInt(), 1);
    QCOMPARE(nonsense.value(QStringLiteral("notifications")).toInt(), 3);
}

void TestInAppSupport::notificationWaitsForTheMainView()
{
    const QJsonObject hidden = report(QStringLiteral("hidden"));
    QCOMPARE(hidden.value(QStringLiteral("whileHidden")).toInt(), 0);
    QCOMPARE(hidden.value(QStringLiteral("onShowing")).toInt(), 1);
    QCOMPARE(hidden.value(QStringLiteral("afterwards")).toInt(), 0);
    QCOMPARE(hidden.value(QStringLiteral("unread")).toInt(), 5);
}

void TestInAppSupport::openShowsOnce()
{
    const QJsonObject opened = report(QStringLiteral("opened"));
    QCOMPARE(opened.value(QStringLiteral("visible")).toBool(), true);
    QCOMPARE(opened.value(QStringLiteral("title")).toString(), QStringLiteral("Ondelo Help"));
    // Opening what shows already changes nothing, the title included.
    const QJsonObject again = report(QStringLiteral("openedAgain"));
    QCOMPARE(again.value(QStringLiteral("visible")).toBool(), true);
    QCOMPARE(again.value(QStringLiteral("title")).toString(), QStringLiteral("Another title"));
    QCOMPARE(logged(QStringLiteral("[C] [QML] Bringing InAppSupport Window into view.")), 1);
}

void TestInAppSupport::closeButtonHidesAndThePageHears()
{
    QCOMPARE(report(QStringLiteral("closePressed")).value(QStringLiteral("visible")).toBool(), false);
    // The page counted its messages read and told the bridge so.
    const QJsonObject heard = report(QStringLiteral("pageHeard"));
    QCOMPARE(heard.value(QStringLiteral("unread")).toInt(), 0);
    QCOMPARE(heard.value(QStringLiteral("visible")).toBool(), false);
    const QJsonObject ping = pageRequest(QStringLiteral("/support/closed"));
    QVERIFY(!ping.isEmpty());
}

void TestInAppSupport::goesWithItsOwner()
{
    const QJsonObject destroyed = report(QStringLiteral("destroyed"));
    QVERIFY(destroyed.value(QStringLiteral("support")).toBool());
    QVERIFY(destroyed.value(QStringLiteral("viewHidden")).toBool());
    // Once from the close button, once as its owner went.
    QCOMPARE(logged(QStringLiteral("[D] [QML] InAppSupport Window Closed")), 2);
    QVERIFY2(!m_scene->output().contains(QLatin1String("destroy()")), qPrintable(m_scene->output()));
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestInAppSupport)

#include "tst_inappsupport.moc"
