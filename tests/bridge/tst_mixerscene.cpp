// The mixer on the real program (od-window) with the real engine and paced
// test audio interfaces named like a user's: its menus, the LEDs of a
// device's tones at the strip's gain, what the monitoring output receives,
// the set-up found again at the next start, and devices that vanish.

#include "common/odmediatools.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"
#include "common/odwindowscene.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

const QString kScene = QStringLiteral(OD_TEST_SCENES_DIR "/mixer.qml");

QList<ODTestAudioDevice> userDevices(bool withNineVolt = true)
{
    QList<ODTestAudioDevice> devices{
        {QStringLiteral("Built-in Microphone"), 44100, 2, {300, 700}, false},
        {QStringLiteral("9 Volt Mic"), 44100, 1, {1000}, false},
        {QStringLiteral("Mix (Ondelo LoopbackDriver)"), 44100, 2, {500, 1100}, true},
        {QStringLiteral("Quad"), 44100, 4, {400, 900, 1500, 2300}, false},
        {QStringLiteral("Monitor"), 44100, 2, {}, true},
    };
    if (!withNineVolt)
        devices.removeAt(1);
    return devices;
}

QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

// The strips of a sample report.
QJsonObject stripOf(const QJsonObject& sample, int index)
{
    return sample.value("state").toObject().value("strips").toArray().at(index).toObject();
}

} // namespace

class TestMixerScene : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void menusInOrder();
    void levelsAndMonitoring();
    void restartRestoresTheSetUp();
    void removedDeviceAtRestart();
    void removedDeviceAtReload();
    void vanishedMonitoringOutput();
    void monitoringOneStripLeavesAnotherOnItsDevice();
    void olderSetUpIsImported();

private:
    // Runs a scenario to its end in the test's environment; the scene quits.
    std::unique_ptr<ODWindowScene> runScenario(const QString& scenario, bool toEnd = true);
    QJsonObject sample(ODWindowScene& scene, const QString& tag);

    std::unique_ptr<ODTestEnvironment> m_environment;
    std::unique_ptr<ODTestAudioDevices> m_devices;
};

void TestMixerScene::init()
{
    m_environment = std::make_unique<ODTestEnvironment>();
    QVERIFY(m_environment->isValid());
    m_devices = std::make_unique<ODTestAudioDevices>(m_environment->root() + QStringLiteral("/devices"));
    QVERIFY2(m_devices->create(userDevices(), 30.0, QStringLiteral("Built-in Microphone"), QStringLiteral("Monitor")),
             qPrintable(m_devices->errorString()));
}

std::unique_ptr<ODWindowScene> TestMixerScene::runScenario(const QString& scenario, bool toEnd)
{
    QProcessEnvironment environment = m_environment->processEnvironment();
    m_devices->applyTo(environment);
    auto scene = std::make_unique<ODWindowScene>(environment);
    if (!scene->start(kScene, {scenario}))
        return scene;
    if (toEnd)
        scene->process().waitForFinished(120000);
    return scene;
}

QJsonObject TestMixerScene::sample(ODWindowScene& scene, const QString& tag)
{
    for (const QJsonObject& report : scene.events(QStringLiteral("sample"))) {
        if (report.value("tag").toString() == tag)
            return report;
    }
    return {};
}

// The ALSA default device is the system default: first, and the quick
// choice; the loop-back driver has its own quick item and never serves as a
// monitoring output. Two strips on the same channels: the older lets go.
void TestMixerScene::menusInOrder()
{
    auto scene = runScenario(QStringLiteral("menus"));
    const QJsonObject menus = scene->events(QStringLiteral("menus")).value(0);
    QVERIFY2(!menus.isEmpty(), qPrintable(scene->output()));
    QCOMPARE(strings(menus.value("strip")),
             (QStringList{"Quick start:", "default", "Ondelo LoopbackDriver", "---", "All devices:", "[default]",
                          "[Microphone (Built-in Input)]", "[Ondelo LoopbackDriver]", "[Quad]", "[9 Volt Mic]", "---",
                          "No Input", "---", "Reload devices"}));
    QCOMPARE(strings(menus.value("quad")), (QStringList{"Channels 1 and 2", "Channels 3 and 4", "---", "Mono Channels:",
                                                        "Channel 1", "Channel 2", "Channel 3", "Channel 4"}));
    QCOMPARE(strings(menus.value("nineVolt")), QStringList{"Channel 1"});
    QCOMPARE(strings(menus.value("outputs")), (QStringList{"default", "Monitor"}));

    const QJsonObject modal = scene->events("modal").value(0);
    QCOMPARE(modal.value("textMain").toString(), QStringLiteral("Turn monitoring on"));
    QCOMPARE(modal.value("textDetails").toString(),
             QStringLiteral("Select an output device from the 'Monitoring' menu above. This determines where your "
                            "monitoring audio will go."));
    QCOMPARE(strings(modal.value("buttons")), QStringList{"Got it"});
    const QJsonObject deduplicated = sample(*scene, "deduplicated");
    QCOMPARE(stripOf(deduplicated, 0).value("connected").toBool(), false);
    QCOMPARE(stripOf(deduplicated, 1).value("connection").toString(), QStringLiteral("Quad (Channels 1 and 2)"));

    // A first start without any stored set-up stores the defaults.
    const QJsonObject done = scene->events(QStringLiteral("done")).value(0);
    const QJsonObject stored = QJsonDocument::fromJson(done.value("stored").toString().toUtf8()).object();
    QCOMPARE(stored.value("channelConfigs").toArray().size(), 3);
    QVERIFY(scene->output().contains("[QML] [MixerConfiguration] invalid data stored for user: u1 channel: Microphone"));
}

// LEDs of the tones (-6 dB) on channels 3 and 4 at slider 80, 60 and 0; the
// monitoring output then carries the monitored strip at its gain and nothing
// of the strip that is not monitored.
void TestMixerScene::levelsAndMonitoring()
{
    auto scene = runScenario(QStringLiteral("levels"));
    QVERIFY2(scene->events(QStringLiteral("timeout")).isEmpty() && !scene->events("done").isEmpty(),
             qPrintable(scene->output()));
    struct Expected {
        const char* tag;
        int lowest;
        int highest;
    };
    // 16422 (-6 dB) is at the edge of the 8th LED; x 0.237 is 3892 (5 LEDs).
    for (const Expected& e : {Expected{"unity", 7, 8}, Expected{"sixty", 5, 5}, Expected{"off", 0, 0}}) {
        const QJsonObject strip = stripOf(sample(*scene, e.tag), 0);
        QVERIFY2(strip.value("connection").toString() == "Quad (Channels 3 and 4)", e.tag);
        for (const char* side : {"ledsLeft", "ledsRight"}) {
            const int leds = strip.value(side).toInt(-1);
            QVERIFY2(leds >= e.lowest && leds <= e.highest, qPrintable(QStringLiteral("%1 %2: %3").arg(e.tag, side).arg(leds)));
        }
    }
    QCOMPARE(stripOf(sample(*scene, "unity"), 0).value("label").toString(), QStringLiteral("3/4 Quad"));
    const QJsonObject monitored = sample(*scene, "monitored");
    QCOMPARE(stripOf(monitored, 0).value("monitoring").toBool(), true);
    QCOMPARE(stripOf(monitored, 1).value("monitoring").toBool(), false);
    QVERIFY(stripOf(monitored, 1).value("ledsLeft").toInt() >= 7);

    // A second of the monitor's last (the output is opened anew with every
    // input change): 1500 Hz left and 2300 Hz right at 0.237 of the tones,
    // none of the microphone's 300 and 700 Hz.
    QFile file(m_devices->outfilePath(QStringLiteral("Monitor")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    const int frameBytes = 4;
    const int frames = 44100;
    QVERIFY2(all.size() > 2 * frames * frameBytes, qPrintable(QString::number(all.size())));
    const QByteArray tail = all.mid(all.size() - frames * frameBytes - 44100 / 4 * frameBytes, frames * frameBytes);
    const std::vector<short> samples = odSamples(tail);
    const double expectedPeak = 32767.0 * std::pow(10.0, -6.0 / 20.0) * 0.237;
    for (int side = 0; side < 2; ++side) {
        const double hz = odZeroCrossingHz(samples, 2, side, 44100);
        const double wanted = side == 0 ? 1500 : 2300;
        QVERIFY2(std::abs(hz - wanted) < 20, qPrintable(QStringLiteral("side %1: %2 Hz").arg(side).arg(hz)));
        const double db = 20 * std::log10(odPeak(samples, 2, side) / expectedPeak);
        QVERIFY2(std::abs(db) <= 0.5, qPrintable(QStringLiteral("side %1: %2 dB off").arg(side).arg(db)));
    }
}

void TestMixerScene::restartRestoresTheSetUp()
{
    auto first = runScenario(QStringLiteral("store"));
    QVERIFY2(!first->events("done").isEmpty(), qPrintable(first->output()));
    const QString stored = first->events("done").value(0).value("stored").toString();
    // Keys in their order, the device as the menus knew it.
    QVERIFY2(stored.startsWith(R"({"channelConfigs":[{"sliderValue":60,"monitoringEnabled":false,"type":"CHANNEL",)"
                               R"("connection":{"device":{"name":"Quad","isLoopback":false,"isDefault":false,)"
                               R"("numberOfChannels":4,"hostApi":"ALSA","group":"System devices","nameList":"Quad",)"
                               R"("sortScore":66},"leftChannel":2,"rightChannel":3,"mono":false}})"),
             qPrintable(stored));
    QVERIFY2(stored.endsWith(R"({"sliderValue":95,"monitoringEnabled":false,"type":"PLAYLIST"}],"latencyInMilliseconds":100})"),
             qPrintable(stored));

    auto second = runScenario(QStringLiteral("restart"));
    const QJsonObject restarted = sample(*second, "restarted");
    QVERIFY2(!restarted.isEmpty(), qPrintable(second->output()));
    QCOMPARE(stripOf(restarted, 0).value("connection").toString(), QStringLiteral("Quad (Channels 3 and 4)"));
    QCOMPARE(stripOf(restarted, 0).value("slider").toInt(), 60);
    QCOMPARE(stripOf(restarted, 1).value("connection").toString(), QStringLiteral("9 Volt Mic (Channel 1)"));
    QCOMPARE(stripOf(restarted, 1).value("label").toString(), QStringLiteral("9 Volt Mic"));
    QCOMPARE(stripOf(restarted, 2).value("slider").toInt(), 95);
    QCOMPARE(restarted.value("state").toObject().value("latency").toInt(), 100);
    // 100 ms at 44100 Hz.
    QVERIFY(second->output().contains("Calling Pa_OpenStream with a buffer size of 4410"));
    QVERIFY(stripOf(restarted, 0).value("ledsLeft").toInt() >= 4);
}

void TestMixerScene::removedDeviceAtRestart()
{
    auto first = runScenario(QStringLiteral("store"));
    QVERIFY2(!first->events("done").isEmpty(), qPrintable(first->output()));
    QVERIFY(m_devices->create(userDevices(false), 30.0, QStringLiteral("Built-in Microphone"), QStringLiteral("Monitor")));

    auto second = runScenario(QStringLiteral("restart"));
    const QJsonObject restarted = sample(*second, "restarted");
    QVERIFY2(!restarted.isEmpty(), qPrintable(second->output()));
    const QJsonObject modal = second->events("modal").value(0);
    QCOMPARE(modal.value("textMain").toString(), QStringLiteral("Failed to open input device"));
    QCOMPARE(modal.value("textDetails").toString(),
             QStringLiteral("Could not find the input device - it may have been removed from the system"));
    QCOMPARE(strings(modal.value("buttons")), QStringList{"Ok"});
    QCOMPARE(stripOf(restarted, 1).value("label").toString(), QStringLiteral("Select Source"));
    QCOMPARE(stripOf(restarted, 0).value("connection").toString(), QStringLiteral("Quad (Channels 3 and 4)"));
    // The set-up without the vanished device is what is stored now.
    const QJsonObject stored = QJsonDocument::fromJson(restarted.value("state").toObject().value("stored").toString().toUtf8()).object();
    const QJsonArray configs = stored.value("channelConfigs").toArray();
    QVERIFY(configs.at(1).toObject().value("connection").isNull());
    QCOMPARE(configs.at(0).toObject().value("connection").toObject().value("leftChannel").toInt(), 2);
}

void TestMixerScene::removedDeviceAtReload()
{
    auto scene = runScenario(QStringLiteral("reload"), false);
    QVERIFY2(!scene->waitForEvent(QStringLiteral("remove"), 60000).isEmpty(), qPrintable(scene->output()));
    QVERIFY(m_devices->create(userDevices(false), 30.0, QStringLiteral("Built-in Microphone"), QStringLiteral("Monitor")));
    QVERIFY(scene->process().waitForFinished(120000));
    const QJsonObject reloaded = sample(*scene, "reloaded");
    QVERIFY2(!reloaded.isEmpty(), qPrintable(scene->output()));
    QVERIFY(scene->output().contains("[QML] [MIXER] will now reloadAudioDevices()"));
    const QJsonObject modal = scene->events("modal").value(0);
    QCOMPARE(modal.value("textMain").toString(), QStringLiteral("Failed to open input device"));
    QCOMPARE(modal.value("textDetails").toString(),
             QStringLiteral("Could not find the input device - it may have been removed from the system"));
    QVERIFY2(stripOf(reloaded, 1).value("label").toString() == QStringLiteral("Select Source"), qPrintable(scene->output()));
    const QJsonObject stored = QJsonDocument::fromJson(reloaded.value("state").toObject().value("stored").toString().toUtf8()).object();
    QVERIFY(stored.value("channelConfigs").toArray().at(1).toObject().value("connection").isNull());
}

void TestMixerScene::vanishedMonitoringOutput()
{
    auto scene = runScenario(QStringLiteral("monitor-gone"));
    const QJsonObject gone = sample(*scene, "gone");
    QVERIFY2(!gone.isEmpty(), qPrintable(scene->output()));
    const QJsonObject modal = scene->events("modal").value(0);
    // The engine's own pair for the output, as it logged it.
    QVERIFY(!modal.value("textMain").toString().isEmpty());
    QVERIFY2(scene->output().contains("WindowQML::setMonitoring FAILED!  userFriendlyError = " + modal.value("textMain").toString()
                                      + ", technicalError = " + modal.value("textDetails").toString()),
             qPrintable(scene->output()));
    QCOMPARE(gone.value("state").toObject().value("isMonitoring").toBool(), false);
}

// The monitor's last second, less the last quarter second: [left Hz, right
// Hz, left peak, right peak].
QList<double> monitorTail(const ODTestAudioDevices& devices)
{
    QFile file(devices.outfilePath(QStringLiteral("Monitor")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    const int frameBytes = 4;
    if (all.size() < 2 * 44100 * frameBytes)
        return {};
    const std::vector<short> samples =
        odSamples(all.mid(all.size() - 44100 * frameBytes - 44100 / 4 * frameBytes, 44100 * frameBytes));
    return {odZeroCrossingHz(samples, 2, 0, 44100), odZeroCrossingHz(samples, 2, 1, 44100),
            double(odPeak(samples, 2, 0)), double(odPeak(samples, 2, 1))};
}

// Each strip's monitoring request carries every strip on that device with its
// own flag: the second strip's switch leaves the first one heard.
void TestMixerScene::monitoringOneStripLeavesAnotherOnItsDevice()
{
    auto scene = runScenario(QStringLiteral("same-device"));
    QVERIFY2(!sample(*scene, "heard").isEmpty(), qPrintable(scene->output()));
    QVERIFY2(scene->output().contains(R"([QML] Update monitoring with args)"), qPrintable(scene->output()));
    const QList<double> tail = monitorTail(*m_devices);
    QVERIFY(tail.size() == 4);
    QVERIFY2(std::abs(tail.at(0) - 400) < 10 && std::abs(tail.at(1) - 900) < 15,
             qPrintable(QStringLiteral("%1 Hz, %2 Hz").arg(tail.at(0)).arg(tail.at(1))));
    const double unity = 32767.0 * std::pow(10.0, -6.0 / 20.0);
    QVERIFY2(std::abs(20 * std::log10(tail.at(2) / unity)) <= 0.5, qPrintable(QString::number(tail.at(2))));
}

// The older per-key set-up is found in the window object's device lists (the
// mixer's own are still empty when it loads) and stored anew; a device that
// no longer exists leaves its strip unconnected. The mixer's clearing at the
// end of the first run never reached the stored set-up.
void TestMixerScene::olderSetUpIsImported()
{
    auto first = runScenario(QStringLiteral("legacy"));
    QVERIFY2(!first->events("done").isEmpty(), qPrintable(first->output()));
    QVERIFY(first->output().contains("[QML] Clearing existing mixer connections..."));

    auto second = runScenario(QStringLiteral("restart"));
    const QJsonObject restarted = sample(*second, "restarted");
    QVERIFY2(!restarted.isEmpty(), qPrintable(second->output()));
    QCOMPARE(stripOf(restarted, 0).value("connection").toString(), QStringLiteral("Quad (Channels 3 and 4)"));
    QCOMPARE(stripOf(restarted, 0).value("slider").toInt(), 60);
    QCOMPARE(stripOf(restarted, 0).value("monitoring").toBool(), true);
    QCOMPARE(stripOf(restarted, 1).value("connected").toBool(), false);
    // Inside the snap band, and kept: only dragging snaps.
    QCOMPARE(stripOf(restarted, 1).value("slider").toInt(), 70);
    QCOMPARE(stripOf(restarted, 2).value("slider").toInt(), 90);
    const QString stored = restarted.value("state").toObject().value("stored").toString();
    QVERIFY2(stored.startsWith(R"({"channelConfigs":[{"sliderValue":60,"monitoringEnabled":true,"type":"CHANNEL",)"
                               R"("connection":{"device":{"name":"Quad",)"),
             qPrintable(stored));
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestMixerScene)

#include "tst_mixerscene.moc"
