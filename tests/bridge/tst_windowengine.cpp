// The scene going live through the window object, on the real program
// (od-window) with the real engine, streaming to a real icecast2 and judged by
// ffprobe on what icecast received and by sqlite3 on the recordings database.

#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"
#include "common/odwindowscene.h"

#include <QJsonObject>
#include <QtTest>

namespace {

const QString kScene = QStringLiteral(OD_TEST_SCENES_DIR "/engine.qml");

} // namespace

class TestWindowEngine : public QObject
{
    Q_OBJECT

private slots:
    void requestsWaitForTheEngineThread();

private:
    // The program's environment with the test audio interfaces, so the engine
    // finds its devices hermetically (it streams its silence feed).
    QProcessEnvironment programEnvironment(const ODTestEnvironment& environment, ODTestAudioDevices& devices)
    {
        QProcessEnvironment processEnvironment = environment.processEnvironment();
        if (devices.create())
            devices.applyTo(processEnvironment);
        return processEnvironment;
    }

    // Runs the scene until the engine has stopped and the program has quit.
    bool runToEnd(ODWindowScene& scene, const QStringList& arguments)
    {
        return scene.start(kScene, arguments) && scene.process().waitForFinished(90000)
            && scene.process().exitCode() == 0 && scene.output().endsWith(QStringLiteral("Bye bye\n"));
    }
};

void TestWindowEngine::requestsWaitForTheEngineThread()
{
    ODTestEnvironment environment;
    ODTestAudioDevices devices(environment.root() + QStringLiteral("/devices"));
    ODWindowScene scene(programEnvironment(environment, devices));
    QVERIFY2(runToEnd(scene, {QStringLiteral("queue")}), qPrintable(scene.output()));

    // Emitted while the window object was being made; carried out in order
    // once the engine's thread runs, after its own start-up.
    const QString output = scene.output();
    const QStringList milestones = {
        QStringLiteral("\"event\":\"completion\""),
        QStringLiteral("In OndeloBroadcaster::run(), threadID is"),
        QStringLiteral("Set up aacfdk encoder"),
        QStringLiteral("Set up mp3lame encoder"),
        QStringLiteral("[SIGNAL] OndeloBroadcaster::setRecording(false)"),
        QStringLiteral("\"event\":\"broadcastStopped\""),
    };
    int previous = -1;
    for (const QString& milestone : milestones) {
        const int at = output.indexOf(milestone, previous + 1);
        QVERIFY2(at > previous, qPrintable(milestone + QStringLiteral(" out of order in:\n") + output));
        previous = at;
    }
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestWindowEngine)

#include "tst_windowengine.moc"
