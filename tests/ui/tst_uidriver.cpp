// The UI driver plugin in a real program on a private X server: a small
// scene of two windows, a modal window, a text field, buttons and a shortcut,
// whose every action the scene prints.

#include "common/oduidriverclient.h"
#include "common/odtestenvironment.h"
#include "common/odtestprocess.h"
#include "common/odxserver.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

// The slots run one after another in the order declared and share one scene process, so later
// tests rely on what earlier ones left behind: the name typed into the field, the Question window
// hidden again, and Closable closed.
class TestUiDriver : public QObject
{
    Q_OBJECT

private slots:
    // Every later slot needs the X server, the running scene and the driver connection made here;
    // a failed check here stops the whole test case.
    void initTestCase();
    void listsTheShownWindows();
    void findsItemsAsAUserSeesThem_data();
    void findsItemsAsAUserSeesThem();
    void typesKeyByKeyIntoTheFocusedField();
    void clicksButtonsAndItemsWithoutText();
    void shortcutsReachTheWindow();
    void modalWindowTakesTheClicks();
    void escapeDestroysTheDialogItWentTo();
    void typingEndsWithTheWindowItClosed();
    void closeSendsTheWindowItsCloseEvent();
    void grabsTheWindowToPng();
    void listsTextsAndTheOpenMenu();
    void hoverOpensASubMenuThatEscapeCloses();
    void dragsSliders_data();
    void dragsSliders();
    void refusesWhatItCannotDo_data();
    void refusesWhatItCannotDo();
    void cleanupTestCase();

private:
    // Every check of the scene's printed output goes through here, so all of them share one
    // timeout of 20000.
    bool waitForOutput(const QString& line) { return m_scene->waitForOutput(line, 20000); }

    // Supplies the runtime and temp directories and the base process environment the scene is
    // started with.
    ODTestEnvironment m_environment;
    ODXServer m_xServer;
    // Held by pointer so cleanupTestCase can end the scene when the tests finish, rather than when
    // the test object is destroyed.
    std::unique_ptr<ODTestProcess> m_scene;
    // Talks to the driver inside the scene over the socket named in initTestCase; connectTo must
    // succeed before any other call.
    ODUiDriverClient m_ui;
};

void TestUiDriver::initTestCase()
{
    QVERIFY(m_environment.isValid());
    // start gives the display name, or an empty string when the server did not come up.
    const QString display = m_xServer.start();
    QVERIFY2(!display.isEmpty(), "Xvfb did not start");
    // The same path goes into the scene's environment and to connectTo below, so both ends meet at
    // this socket in the test's runtime directory.
    const QString socketPath = m_environment.runtimeDir() + QStringLiteral("/ui driver.sock");
    m_scene = std::make_unique<ODTestProcess>(
        QStringLiteral("od-ui-scene"),
        ODUiDriverClient::environment(m_environment.processEnvironment(), socketPath, display));
    // The QML file becomes argv[1] of od-ui-scene, which exits with 1 when it loads no root
    // object.
    QVERIFY(m_scene->start({QStringLiteral(OD_UI_SCENE_DIR "/scene.qml")}));
    // On failure the scene's output is shown, since a scene that did not load never opens the
    // socket.
    QVERIFY2(m_ui.connectTo(socketPath), qPrintable(m_scene->output()));
    // Both windows must exist before any test looks for items in them.
    QVERIFY(m_ui.waitForWindow(QStringLiteral("Scene")));
    QVERIFY(m_ui.waitForWindow(QStringLiteral("Closable")));
}

void TestUiDriver::listsTheShownWindows()
{
    QStringList shown;
    for (const QJsonValue& window : m_ui.windows()) {
        // Windows that exist but are hidden, such as the Question dialog, are listed with visible
        // false and left out here.
        if (window[QStringLiteral("visible")].toBool())
            shown << window[QStringLiteral("title")].toString();
    }
    // Sorting makes the comparison independent of the order the driver lists windows in.
    shown.sort();
    QCOMPARE(shown, QStringList({QStringLiteral("Closable"), QStringLiteral("Scene")}));
}

void TestUiDriver::findsItemsAsAUserSeesThem_data()
{
    QTest::addColumn<QJsonObject>("criteria");
    QTest::addColumn<int>("count");
    // Each row pairs match criteria with the number of matches expected; textContains matches
    // inside a text, so "lose m" finds "Close me".
    QTest::newRow("placeholder") << QJsonObject{{"placeholder", "User name"}} << 1;
    QTest::newRow("button text") << QJsonObject{{"text", "Greet"}} << 1;
    QTest::newRow("part of a text") << QJsonObject{{"textContains", "lose m"}} << 1;
    QTest::newRow("object name") << QJsonObject{{"objectName", "swatch"}} << 1;
    // Hidden items are skipped unless includeHidden is set, as the next row shows.
    QTest::newRow("hidden item") << QJsonObject{{"text", "Hidden label"}} << 0;
    QTest::newRow("hidden item asked for") << QJsonObject{{"text", "Hidden label"}, {"includeHidden", true}} << 1;
    // Yes lives in the Question window, which stays hidden until modalWindowTakesTheClicks presses
    // Ask.
    QTest::newRow("in a hidden window") << QJsonObject{{"text", "Yes"}} << 0;
    // A window criterion limits the search to that window, so the same text gives 1 or 0.
    QTest::newRow("in the named window") << QJsonObject{{"text", "Close me"}, {"window", "Closable"}} << 1;
    QTest::newRow("in another window") << QJsonObject{{"text", "Close me"}, {"window", "Scene"}} << 0;
}

void TestUiDriver::findsItemsAsAUserSeesThem()
{
    QFETCH(QJsonObject, criteria);
    QFETCH(int, count);
    QCOMPARE(m_ui.find(criteria).size(), count);
}

void TestUiDriver::typesKeyByKeyIntoTheFocusedField()
{
    QJsonArray fields = m_ui.find({{"placeholder", "User name"}});
    QCOMPARE(fields.size(), 1);
    // type goes to whatever item has focus in Scene, so the name field must already hold it;
    // activeFocus below checks that.
    QVERIFY(m_ui.type(QStringLiteral("Ada L@x"), QStringLiteral("Scene")));
    fields = m_ui.find({{"placeholder", "User name"}});
    QCOMPARE(fields.at(0)[QStringLiteral("text")].toString(), QStringLiteral("Ada L@x"));
    QVERIFY(fields.at(0)[QStringLiteral("activeFocus")].toBool());
    // Backspace removes the final x and Return accepts, so the scene prints "accepted Ada L@".
    QVERIFY(m_ui.key(QStringLiteral("Backspace")));
    QVERIFY(m_ui.key(QStringLiteral("Return")));
    QVERIFY(waitForOutput(QStringLiteral("accepted Ada L@")));
}

void TestUiDriver::clicksButtonsAndItemsWithoutText()
{
    QVERIFY(m_ui.click({{"text", "Greet"}}));
    // The greeting uses the field's text left by the previous test, so this row depends on test
    // order.
    QVERIFY(!m_ui.waitFor({{"text", "Hello Ada L@"}}).isEmpty());
    // The swatch has no text, so it can only be found by its objectName.
    QVERIFY(m_ui.click({{"objectName", "swatch"}}));
    QVERIFY(waitForOutput(QStringLiteral("clicked swatch")));
}

void TestUiDriver::shortcutsReachTheWindow()
{
    // The key helper takes no modifiers, so the raw request sends Control+G to Scene.
    QVERIFY(m_ui.request({{"cmd", "key"}, {"key", "G"}, {"modifiers", QJsonArray{"Control"}}, {"window", "Scene"}})
                .value(QStringLiteral("ok"))
                .toBool());
    QVERIFY(waitForOutput(QStringLiteral("shortcut")));
}

void TestUiDriver::modalWindowTakesTheClicks()
{
    // Ask opens the modal Question window.
    QVERIFY(m_ui.click({{"text", "Ask"}}));
    QVERIFY(m_ui.waitForWindow(QStringLiteral("Question")));
    // The scene's output grows over the whole run, so earlier Greet clicks are counted first and
    // compared after the answer.
    const int greetsBefore = m_scene->output().count(QStringLiteral("clicked Greet"));
    // The window behind the modal one ignores the click; the answer comes after it.
    QVERIFY(m_ui.click({{"text", "Greet"}}));
    QVERIFY(m_ui.click({{"text", "Yes"}}));
    QVERIFY(waitForOutput(QStringLiteral("answered")));
    QCOMPARE(m_scene->output().count(QStringLiteral("clicked Greet")), greetsBefore);
    // With the third argument true, waitFor waits for the match to go away and reports it in gone.
    QVERIFY(m_ui.waitFor({{"window", "Question"}}, 20000, true).value(QStringLiteral("gone")).toBool());
}

// The key command used to read the dialog after the Escape that destroyed
// it: the program crashed in about half of such presses.
void TestUiDriver::escapeDestroysTheDialogItWentTo()
{
    // True only when Notice is the focus window and the driver reports a focus item inside it.
    const auto noticeHasTheFocus = [this] {
        const QJsonObject answer = m_ui.request({{"cmd", "windows"}});
        if (answer.value(QStringLiteral("focusWindow")).toString() != QLatin1String("Notice"))
            return false;
        for (const QJsonValue& window : answer.value(QStringLiteral("windows")).toArray()) {
            if (window[QStringLiteral("title")].toString() == QLatin1String("Notice"))
                return window[QStringLiteral("focusItem")].isObject();
        }
        return false;
    };
    // Each round opens a new Notice, and the scene numbers its dismissals from 1, matching i.
    constexpr int kDialogs = 20;
    for (int i = 1; i <= kDialogs; ++i) {
        QVERIFY(m_ui.click({{"text", "Notice"}}));
        QVERIFY(m_ui.waitForWindow(QStringLiteral("Notice")));
        QVERIFY(!m_ui.waitFor({{"text", "Escape dismisses me"}}).isEmpty());
        // As a user presses Escape: once the dialog has the keyboard focus.
        QTRY_VERIFY_WITH_TIMEOUT(noticeHasTheFocus(), 20000);
        // The reply must still name Notice as the window the key went to, although Escape destroys
        // it.
        const QJsonObject answer = m_ui.request({{"cmd", "key"}, {"key", "Escape"}, {"window", "Notice"}});
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(),
                 qPrintable(QStringLiteral("dialog %1: %2\n%3")
                                .arg(i)
                                .arg(answer.value(QStringLiteral("error")).toString(), m_scene->output())));
        QCOMPARE(answer.value(QStringLiteral("window")).toString(), QStringLiteral("Notice"));
        // The newline ends the number, so round 1's text is not just the start of round 10's line.
        QVERIFY(waitForOutput(QStringLiteral("notice dismissed %1\n").arg(i)));
        QVERIFY(m_ui.waitFor({{"window", "Notice"}}, 20000, true).value(QStringLiteral("gone")).toBool());
    }
    // After twenty dialogs the main window is still there and answering.
    QCOMPARE(m_ui.find({{"text", "Greet"}}).size(), 1);
}

// The characters after the one that closed the window were meant for it: the
// window that has the focus next must not get them.
void TestUiDriver::typingEndsWithTheWindowItClosed()
{
    const QJsonObject nameField{{"placeholder", "User name"}};
    // Kept to prove that no stray characters reached the name field once the prompt was gone.
    const QString nameBefore = m_ui.find(nameField).at(0)[QStringLiteral("text")].toString();
    QVERIFY(m_ui.click({{"text", "Prompt"}}));
    QVERIFY(m_ui.waitForWindow(QStringLiteral("Prompt")));
    const QJsonObject answerField{{"placeholder", "Answer"}, {"window", "Prompt"}};
    QTRY_VERIFY_WITH_TIMEOUT(m_ui.find(answerField).at(0)[QStringLiteral("activeFocus")].toBool(), 20000);
    // The scene prints "prompt answered ab", so the prompt takes ab and goes at the dot; the
    // driver must then stop and report it rather than send "cd" to the next focused window.
    const QJsonObject answer = m_ui.request({{"cmd", "type"}, {"text", "ab.cd"}, {"window", "Prompt"}});
    QCOMPARE(answer.value(QStringLiteral("ok")).toBool(), false);
    QCOMPARE(answer.value(QStringLiteral("error")).toString(), QStringLiteral("the window went while typing"));
    QVERIFY(waitForOutput(QStringLiteral("prompt answered ab\n")));
    QVERIFY(m_ui.waitFor({{"window", "Prompt"}}, 20000, true).value(QStringLiteral("gone")).toBool());
    QCOMPARE(m_ui.find(nameField).at(0)[QStringLiteral("text")].toString(), nameBefore);
    QCOMPARE(m_ui.find({{"text", "Greet"}}).size(), 1);
}

void TestUiDriver::closeSendsTheWindowItsCloseEvent()
{
    // close delivers a close event, which the scene reports by printing "closing Closable";
    // Closable is gone for the remaining tests.
    QVERIFY(m_ui.close(QStringLiteral("Closable")));
    QVERIFY(waitForOutput(QStringLiteral("closing Closable")));
    QVERIFY(m_ui.waitFor({{"window", "Closable"}}, 20000, true).value(QStringLiteral("gone")).toBool());
}

void TestUiDriver::grabsTheWindowToPng()
{
    // The test makes no shots folder itself, so the grab has to write there on its own.
    const QString path = m_environment.tempDir() + QStringLiteral("/shots/scene.png");
    QVERIFY2(m_ui.grab(QStringLiteral("Scene"), path), qPrintable(m_ui.lastError()));
    QImage image(path);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 320 && image.height() >= 240);
    // The red swatch is in the picture.
    bool red = false;
    // The scan stops at the first pixel that is exactly opaque pure red.
    for (int y = 0; y < image.height() && !red; ++y) {
        for (int x = 0; x < image.width() && !red; ++x)
            red = image.pixel(x, y) == qRgb(255, 0, 0);
    }
    QVERIFY(red);
}

void TestUiDriver::listsTextsAndTheOpenMenu()
{
    // Shown texts in the scene's order; hidden ones left out.
    const QJsonArray texts = m_ui.request({{"cmd", "list"}, {"window", "Scene"}}).value("items").toArray();
    // indexOf gives -1 for a missing text, so requiring greet >= 0 and each later index to be
    // greater checks both presence and the order Greet, Ask, Pick.
    const int greet = texts.toVariantList().indexOf("Greet");
    QVERIFY2(greet >= 0 && texts.toVariantList().indexOf("Ask") > greet
                 && texts.toVariantList().indexOf("Pick") > texts.toVariantList().indexOf("Ask"),
             QJsonDocument(texts).toJson().constData());
    QVERIFY(!texts.contains("Hidden label"));

    // With the menu open, list returns the menu's entries instead of the window's texts.
    QVERIFY(m_ui.click({{"text", "Pick"}}));
    QVERIFY(!m_ui.waitFor({{"text", "First"}}).isEmpty());
    const QJsonObject menu = m_ui.request({{"cmd", "list"}, {"window", "Scene"}});
    QVERIFY2(menu.value("items").toArray() == (QJsonArray{"First", "---", "More", "Last"}), QJsonDocument(menu).toJson().constData());
    const QJsonArray details = menu.value("details").toArray();
    // details line up with items, so index 2 is More and index 3 is Last.
    QCOMPARE(details.at(2).toObject().value("subMenu").toBool(), true);
    QCOMPARE(details.at(3).toObject().value("checked").toBool(), true);
    QVERIFY(m_ui.click({{"text", "First"}}));
    QVERIFY(waitForOutput(QStringLiteral("picked First")));
    // Clicking an entry closes the menu, so First must disappear.
    QVERIFY(!m_ui.waitFor({{"text", "First"}}, 20000, true).isEmpty());
    // Closed: the window's texts again.
    QVERIFY(m_ui.request({{"cmd", "list"}, {"window", "Scene"}}).value("items").toArray().contains("Greet"));
}

void TestUiDriver::hoverOpensASubMenuThatEscapeCloses()
{
    QVERIFY(m_ui.click({{"text", "Pick"}}));
    QVERIFY(!m_ui.waitFor({{"text", "More"}}).isEmpty());
    // hover only moves the pointer onto the match and returns the item it landed on.
    const QJsonObject pointed = m_ui.request({{"cmd", "hover"}, {"text", "More"}});
    QVERIFY2(pointed.value("ok").toBool(), qPrintable(pointed.value("error").toString()));
    QCOMPARE(pointed.value("item").toObject().value("text").toString(), QStringLiteral("More"));
    // Nothing clicked: the pointer resting there opens the sub-menu.
    QVERIFY(!m_ui.waitFor({{"text", "Deep"}}).isEmpty());
    // The first Escape closes only the sub-menu, so First is still shown; the second closes the
    // menu.
    QVERIFY(m_ui.key(QStringLiteral("Escape"), QStringLiteral("Scene")));
    QVERIFY(!m_ui.waitFor({{"text", "Deep"}}, 20000, true).isEmpty());
    QCOMPARE(m_ui.find({{"text", "First"}}).size(), 1);
    QVERIFY(m_ui.key(QStringLiteral("Escape"), QStringLiteral("Scene")));
    QVERIFY(!m_ui.waitFor({{"text", "First"}}, 20000, true).isEmpty());
}

void TestUiDriver::dragsSliders_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("down") << 20;
    QTest::newRow("up") << 90;
    QTest::newRow("to the end") << 100;
}

void TestUiDriver::dragsSliders()
{
    QFETCH(int, value);
    const QJsonObject answer = m_ui.request({{"cmd", "drag"}, {"objectName", "level"}, {"value", value}});
    QVERIFY2(answer.value("ok").toBool(), qPrintable(answer.value("error").toString()));
    // The value reached may differ from the one asked for by at most 1.
    QVERIFY2(qAbs(answer.value("value").toDouble() - value) <= 1, qPrintable(QString::number(answer.value("value").toDouble())));
    // The scene prints the reached value, formatted here the same way as the reply's number.
    QVERIFY(waitForOutput(QStringLiteral("level %1").arg(answer.value("value").toDouble())));
}

void TestUiDriver::refusesWhatItCannotDo_data()
{
    QTest::addColumn<QJsonObject>("command");
    // Each command must fail with a non-empty error and leave the program running.
    QTest::newRow("unknown command") << QJsonObject{{"cmd", "dance"}};
    QTest::newRow("drag of a button") << QJsonObject{{"cmd", "drag"}, {"text", "Greet"}, {"value", 3}};
    QTest::newRow("click on nothing") << QJsonObject{{"cmd", "click"}, {"text", "No such button"}};
    QTest::newRow("hover over nothing") << QJsonObject{{"cmd", "hover"}, {"text", "No such button"}};
    // Index counts from zero and there is one Greet, so index 1 is past the matches.
    QTest::newRow("click past the matches") << QJsonObject{{"cmd", "click"}, {"text", "Greet"}, {"index", 1}};
    QTest::newRow("unknown key") << QJsonObject{{"cmd", "key"}, {"key", "Hyper"}, {"window", "Scene"}};
    // Question was hidden again once modalWindowTakesTheClicks answered it.
    QTest::newRow("grab of a hidden window") << QJsonObject{{"cmd", "grab"}, {"window", "Question"}, {"path", "/tmp/x.png"}};
    // A short timeout keeps this failing row quick.
    QTest::newRow("wait that times out") << QJsonObject{{"cmd", "wait"}, {"text", "Never"}, {"timeout", 300}};
}

void TestUiDriver::refusesWhatItCannotDo()
{
    QFETCH(QJsonObject, command);
    const QJsonObject answer = m_ui.request(command);
    QCOMPARE(answer.value(QStringLiteral("ok")).toBool(), false);
    QVERIFY(!answer.value(QStringLiteral("error")).toString().isEmpty());
    // The program is still there and answering.
    QCOMPARE(m_ui.find({{"text", "Greet"}}).size(), 1);
}

void TestUiDriver::cleanupTestCase()
{
    // Ends the scene process as soon as the last test is done.
    m_scene.reset();
}

// Creates no GUI application for the test itself; only the scene process shows windows.
QTEST_GUILESS_MAIN(TestUiDriver)
#include "tst_uidriver.moc"
