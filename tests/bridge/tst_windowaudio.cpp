// The window object's audio members over the real engine and the test audio
// interfaces: device maps, channel entries as the engine receives them, the
// engine's answers turned into the scene's signals, monitoring requests and
// levels.

#include "app/odapplication.h"
#include "bridge/windowqml.h"
#include "common/odlogcapture.h"
#include "common/odtestapplication.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Created by the set-up callback in main and kept for the whole run, so the test interfaces exist
// for as long as the engine may open them.
std::unique_ptr<ODTestAudioDevices> s_devices;

// No device of this name is created in main, so opening it as an input or as a monitoring output
// fails.
const QString kGone = QStringLiteral("Unplugged Interface");

// Any argument left invalid is left out of the map, so a row can send an entry with missing keys;
// entry("Quad44", 3) has no "volume" key at all.
QVariantMap entry(const QVariant& deviceName, const QVariant& channelIndex, const QVariant& volume = QVariant())
{
    QVariantMap map;
    if (deviceName.isValid())
        map.insert(QStringLiteral("deviceName"), deviceName);
    if (channelIndex.isValid())
        map.insert(QStringLiteral("channelIndex"), channelIndex);
    if (volume.isValid())
        map.insert(QStringLiteral("volume"), volume);
    return map;
}

// "name:channel:gain" for each channel, in order.
QStringList describe(const DeviceChannelList& channels)
{
    QStringList list;
    // Channels are listed in the order the engine received them, so order and duplicates show up
    // in comparisons.
    for (const DeviceChannel& channel : channels)
        list << QStringLiteral("%1:%2:%3").arg(channel.deviceName).arg(channel.channel).arg(double(channel.gain));
    return list;
}

// The latest peak of a device channel in the reports so far, -1 when none.
int latestPeak(const QSignalSpy& reports, const QString& deviceName, int channel)
{
    // Walks the reports from newest to oldest, and within a report takes the first map naming the
    // channel. Each report's first argument is a list of maps with deviceName, channelIndex and
    // peak. A channel that was never opened, such as Quad44 channel 0 in levelsFollowTheGain,
    // gives -1.
    for (int i = reports.size() - 1; i >= 0; --i) {
        for (const QVariant& value : reports.at(i).at(0).toList()) {
            const QVariantMap peak = value.toMap();
            if (peak.value(QStringLiteral("deviceName")).toString() == deviceName
                && peak.value(QStringLiteral("channelIndex")).toInt() == channel)
                return peak.value(QStringLiteral("peak")).toInt();
        }
    }
    return -1;
}

} // namespace

// Qt Test runs these slots in declaration order against the one window object of the application.
// Channels opened and monitoring set by one test are still in place when the next one runs.
class TestWindowAudio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deviceMaps();
    void channelEntries_data();
    void channelEntries();
    void gainsGoOnePerEntry();
    void engineOpensAndReportsFailures();
    void levelsFollowTheGain();
    void monitoringOutput();
    void monitoringRequestsInDeviceOrder();
    void peaksKeepTheirSign();
    void audioInitialisationFailure();

private:
    // Looks up the application's window object on each call; this class owns nothing.
    WindowQML* window() const { return ODApplication::instance()->windowQML(); }
    int indexOfInput(const QString& name) const;
};

// Waits up to 30 s because the device list is empty until the engine's first report arrives. Later
// tests find devices by name, so their positions in the list are never assumed.
void TestWindowAudio::initTestCase()
{
    // The engine's first report arrives once events run.
    QTRY_VERIFY_WITH_TIMEOUT(!window()->inputDevices().isEmpty(), 30000);
    QStringList names;
    for (const AudioDeviceInfo& device : window()->inputDevices())
        names << device.name;
    QVERIFY2(names.contains("Mic44") && names.contains("Quad44"), qPrintable(names.join(',')));
}

// Linear search that returns the first match, or -1 when the name is absent.
int TestWindowAudio::indexOfInput(const QString& name) const
{
    for (int i = 0; i < window()->inputDevices().size(); ++i) {
        if (window()->inputDevices().at(i).name == name)
            return i;
    }
    return -1;
}

void TestWindowAudio::deviceMaps()
{
    const int quad = indexOfInput(QStringLiteral("Quad44"));
    QVERIFY(quad >= 0);
    const QVariantMap input = window()->getAudioInputDevice(quad).toMap();
    // QVariantMap keeps its keys sorted, so this checks the exact set of keys rather than their
    // insertion order.
    QCOMPARE(input.keys(), (QStringList{"hostApi", "isDefault", "isLoopback", "maximumBufferSizeInFrames",
                                        "minimumBufferSizeInFrames", "name", "numberOfChannels"}));
    QCOMPARE(input.value("name").toString(), QStringLiteral("Quad44"));
    QCOMPARE(input.value("numberOfChannels").toInt(), 4);
    QCOMPARE(input.value("hostApi").toString(), QStringLiteral("ALSA"));
    QCOMPARE(input.value("isLoopback").toBool(), false);
    // Checks the variant types, not just the values: the buffer sizes must arrive as int and
    // isDefault as bool.
    QCOMPARE(input.value("minimumBufferSizeInFrames").userType(), int(QMetaType::Int));
    QCOMPARE(input.value("minimumBufferSizeInFrames").toInt(), 64);
    QCOMPARE(input.value("maximumBufferSizeInFrames").toInt(), 16384);
    QCOMPARE(input.value("isDefault").userType(), int(QMetaType::Bool));
    // At most one input may be flagged default; none is accepted.
    int defaults = 0;
    for (int i = 0; i < window()->inputDevices().size(); ++i)
        defaults += window()->getAudioInputDevice(i).toMap().value("isDefault").toBool() ? 1 : 0;
    QVERIFY(defaults <= 1);

    QVERIFY(window()->outputDevices().size() >= 1);
    const QVariantMap output = window()->getAudioOutputDevice(0).toMap();
    QCOMPARE(output.keys(), (QStringList{"hostApi", "isDefault", "isLoopback", "name", "numberOfChannels"}));

    // Out of range: an empty map, never a null value.
    for (const QVariant& outside : {window()->getAudioInputDevice(-1),
                                    window()->getAudioInputDevice(window()->inputDevices().size()),
                                    window()->getAudioOutputDevice(window()->outputDevices().size())}) {
        // Both ends are probed: -1 and size(). An out-of-range index must still give a map-typed
        // variant, just an empty one.
        QCOMPARE(outside.userType(), int(QMetaType::QVariantMap));
        QVERIFY(outside.toMap().isEmpty());
    }
}

// Each row pairs the entries sent to selectAudioInputDevices with the "name:channel:gain" strings
// the engine should receive. A missing or negative volume becomes 0, text converts to numbers,
// missing keys give an empty name and channel 0, and a gain of 2 passes unclamped.
void TestWindowAudio::channelEntries_data()
{
    QTest::addColumn<QVariantList>("entries");
    QTest::addColumn<QStringList>("channels");

    QTest::newRow("no volume opens at 0") << QVariantList{entry("Quad44", 3)} << QStringList{"Quad44:3:0"};
    QTest::newRow("negative volume is 0") << QVariantList{entry("Quad44", 0, -0.5)} << QStringList{"Quad44:0:0"};
    QTest::newRow("numbers as text") << QVariantList{entry("Quad44", "2", "0.5")} << QStringList{"Quad44:2:0.5"};
    QTest::newRow("missing keys") << QVariantList{entry(QVariant(), QVariant(), 1.0)} << QStringList{":0:1"};
    QTest::newRow("unconvertible channel") << QVariantList{entry("Mic44", "left", 1.0)} << QStringList{"Mic44:0:1"};
    QTest::newRow("order kept, duplicates too")
        << QVariantList{entry("Mic44", 1, 0.25), entry("Mic44", 1, 0.25), entry("Quad44", 0, 2)}
        << QStringList{"Mic44:1:0.25", "Mic44:1:0.25", "Quad44:0:2"};
    QTest::newRow("empty list") << QVariantList{} << QStringList{};
}

void TestWindowAudio::channelEntries()
{
    QFETCH(QVariantList, entries);
    QFETCH(QStringList, channels);
    // Spies are attached before the call. The request is checked without waiting, so
    // setInputChannels must be emitted within the call itself.
    QSignalSpy requests(window(), &WindowQML::setInputChannels);
    QSignalSpy answers(window(), &WindowQML::inputDeviceChangeSuccessful);

    window()->selectAudioInputDevices(entries, 50);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(describe(requests.at(0).at(0).value<DeviceChannelList>()), channels);
    // The second argument must reach the engine unchanged.
    QCOMPARE(requests.at(0).at(1).toInt(), 50);
    // Let the engine finish with it before the next row asks again.
    QVERIFY(answers.wait(20000));
}

void TestWindowAudio::gainsGoOnePerEntry()
{
    // One setInputChannelState emission per entry, in entry order and within the call. Both -1 and
    // a missing volume arrive as gain 0.
    QSignalSpy gains(window(), &WindowQML::setInputChannelState);
    window()->setAudioInputDevicesAmplitude({entry("Quad44", 2, 0.931), entry("Quad44", 3, -1), entry("Quad44", 3)});
    QCOMPARE(gains.size(), 3);
    QStringList sent;
    for (const QList<QVariant>& emission : gains)
        sent << describe({emission.at(0).value<DeviceChannel>()});
    QCOMPARE(sent, (QStringList{"Quad44:2:0.931", "Quad44:3:0", "Quad44:3:0"}));
}

// One failure per device that could not be opened, logged before the scene
// hears of it, then one success; the other devices open all the same.
void TestWindowAudio::engineOpensAndReportsFailures()
{
    // The capture starts here, so its counts cover only the lines logged during this test.
    ODLogCapture log;
    QSignalSpy failures(window(), &WindowQML::inputDeviceChangeFailed);
    QSignalSpy successes(window(), &WindowQML::inputDeviceChangeSuccessful);
    int loggedAtFailure = -1;
    const QString failureLine = QStringLiteral("WindowQML::setInputChannel FAILED! Device '%1' userFriendlyError = "
                                               "Failed to open input device, technicalError = Could not find the "
                                               "input device - it may have been removed from the system")
                                    .arg(kGone);
    // Records how often the failure line had been logged at the moment the signal fires. The
    // expected 1 shows that the log line comes before the scene hears of the failure.
    const QMetaObject::Connection probe = connect(window(), &WindowQML::inputDeviceChangeFailed, this,
                                                  [&] { loggedAtFailure = log.count(failureLine); });

    window()->selectAudioInputDevices({entry("Quad44", 2), entry("Quad44", 3), entry(kGone, 0)}, 50);
    // The failure is checked without a further wait, so it must already have arrived by the time
    // the success arrives.
    QVERIFY(successes.wait(20000));
    // The lambda captures locals by reference, so it must not run after this function returns.
    disconnect(probe);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0), (QVariantList{kGone, "Failed to open input device",
                                           "Could not find the input device - it may have been removed from the system"}));
    QCOMPARE(loggedAtFailure, 1);
    QCOMPARE(log.count(QStringLiteral("WindowQML::setInputChannel succeeded")), 1);
    QVERIFY(log.contains(QStringLiteral("Creating audio input for Quad44")));
}

// Channels open at gain 0 and take the strip's gain afterwards; the levels
// (the -6 dB tones at that gain) follow.
void TestWindowAudio::levelsFollowTheGain()
{
    QSignalSpy successes(window(), &WindowQML::inputDeviceChangeSuccessful);
    // These entries carry no volume, so both channels open at gain 0 and their first peaks are 0.
    window()->selectAudioInputDevices({entry("Quad44", 2), entry("Quad44", 3)}, 50);
    QVERIFY(successes.wait(20000));

    QSignalSpy reports(window(), &WindowQML::sendPeaks);
    QVERIFY(reports.wait(20000));
    QCOMPARE(latestPeak(reports, "Quad44", 2), 0);
    QCOMPARE(latestPeak(reports, "Quad44", 0), -1);
    // The report's second argument is 0 as well while every gain is 0.
    QCOMPARE(reports.constLast().at(1).toInt(), 0);

    // At gain 1 a -6 dB tone peaks at about 32767 × 10^(-6/20) ≈ 16422, inside the 15000–17000
    // window. At 0.056 it drops to about 920, inside 800–1000.
    window()->setAudioInputDevicesAmplitude({entry("Quad44", 2, 1.0), entry("Quad44", 3, 1.0)});
    QTRY_VERIFY_WITH_TIMEOUT(reports.constLast().at(1).toInt() > 15000 && reports.constLast().at(2).toInt() > 15000,
                             20000);
    QVERIFY(latestPeak(reports, "Quad44", 2) > 15000);
    QVERIFY(latestPeak(reports, "Quad44", 3) < 17000);
    window()->setAudioInputDevicesAmplitude({entry("Quad44", 2, 0.056), entry("Quad44", 3, 0.056)});
    QTRY_VERIFY_WITH_TIMEOUT(reports.constLast().at(1).toInt() < 1000 && reports.constLast().at(1).toInt() > 800,
                             20000);
}

void TestWindowAudio::monitoringOutput()
{
    ODLogCapture log;
    QSignalSpy applied(window(), &WindowQML::outputDeviceChangeSuccessful);
    QSignalSpy failed(window(), &WindowQML::outputDeviceChangeFailed);
    QSignalSpy requests(window(), &WindowQML::setMonitoringDevice);

    // The last two arguments are channel numbers; compare the request checked at the end of this
    // test.
    window()->selectAudioOutputDevice(QStringLiteral("Spk44"), 0, 1);
    QVERIFY(applied.wait(20000));
    QCOMPARE(applied.at(0).at(0).toString(), QStringLiteral("Spk44"));
    QCOMPARE(log.count(QStringLiteral("WindowQML::setMonitoring succeeded")), 1);
    QCOMPARE(log.count(QStringLiteral("WindowQML::selectAudioOutputDevice(Spk44)")), 1);

    // The scene hears of a failure before it is logged.
    int loggedAtFailure = -1;
    const QMetaObject::Connection probe = connect(window(), &WindowQML::outputDeviceChangeFailed, this, [&] {
        // The count taken when the signal fires is expected to be 0, so the failure is logged only
        // after the scene has been told.
        loggedAtFailure = log.count(QStringLiteral("WindowQML::setMonitoring FAILED!"), false);
    });
    window()->selectAudioOutputDevice(kGone, 0, 1);
    QVERIFY(failed.wait(20000));
    disconnect(probe);
    QCOMPARE(failed.at(0).at(0).toString(), kGone);
    QVERIFY(!failed.at(0).at(1).toString().isEmpty());
    QCOMPARE(loggedAtFailure, 0);
    // The logged line joins the signal's second and third arguments exactly, and appears once.
    QCOMPARE(log.count(QStringLiteral("WindowQML::setMonitoring FAILED!  userFriendlyError = ") + failed.at(0).at(1).toString()
                           + QStringLiteral(", technicalError = ") + failed.at(0).at(2).toString()),
             1);

    // No name: monitoring off, whatever channels came with it.
    requests.clear();
    // A null name turns monitoring off; the channels sent with it (4 and 5) are replaced by 0 in
    // the request.
    window()->selectAudioOutputDevice(QString(), 4, 5);
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests.at(0).at(0).toString().isNull());
    QCOMPARE(requests.at(0).at(1).toInt(), 0);
    QCOMPARE(requests.at(0).at(2).toInt(), 0);
}

void TestWindowAudio::monitoringRequestsInDeviceOrder()
{
    QSignalSpy toggles(window(), &WindowQML::toggleMonitorDevice);
    // An empty map produces no toggle at all.
    window()->setMonitoringDevices({});
    QCOMPARE(toggles.size(), 0);

    const QVariantMap onB{{"2", true}, {"3", false}};
    const QVariantMap onA{{"0", false}};
    // The outer map keeps its keys sorted, so Mic44 is toggled before Quad44. Each toggle carries
    // that device's channel-to-flag map unchanged, including the false flags.
    window()->setMonitoringDevices({{"Quad44", onB}, {"Mic44", onA}});
    QCOMPARE(toggles.size(), 2);
    QCOMPARE(toggles.at(0).at(0).toString(), QStringLiteral("Mic44"));
    QCOMPARE(toggles.at(0).at(1).toMap(), onA);
    QCOMPARE(toggles.at(1).at(0).toString(), QStringLiteral("Quad44"));
    QCOMPARE(toggles.at(1).at(1).toMap(), onB);
}

// Feeds peaksReceived directly with both extremes of the 16-bit range. Each value must come out
// with its sign and size unchanged.
void TestWindowAudio::peaksKeepTheirSign()
{
    QSignalSpy reports(window(), &WindowQML::sendPeaks);
    DeviceChannelPeakMap peaks;
    peaks.insert(DeviceChannel(QStringLiteral("Quad44"), 3, 1.0f), -32768);
    peaks.insert(DeviceChannel(QStringLiteral("Mic44"), 0, 1.0f), 32767);
    window()->peaksReceived(peaks, -32768, 32767);
    QCOMPARE(reports.size(), 1);
    const QVariantList list = reports.at(0).at(0).toList();
    QCOMPARE(list.size(), 2);
    // The order of the list is not asserted, so entries are matched by device name.
    QVariantMap byDevice;
    for (const QVariant& value : list)
        byDevice.insert(value.toMap().value("deviceName").toString(), value);
    QCOMPARE(byDevice.value("Quad44").toMap(),
             (QVariantMap{{"deviceName", "Quad44"}, {"channelIndex", 3}, {"peak", -32768}}));
    QCOMPARE(byDevice.value("Mic44").toMap().value("peak").toInt(), 32767);
    QCOMPARE(reports.at(0).at(1).toInt(), -32768);
    QCOMPARE(reports.at(0).at(2).toInt(), 32767);
}

void TestWindowAudio::audioInitialisationFailure()
{
    QSignalSpy warnings(window(), &WindowQML::updateAudioDrivers);
    // A successful initialisation emits nothing. A failed one emits updateAudioDrivers once, with
    // 0 as its argument.
    window()->processAudioInitializationState(true);
    QCOMPARE(warnings.size(), 0);
    window()->processAudioInitializationState(false);
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.at(0).at(0).toInt(), 0);
}

int main(int argc, char** argv)
{
    // The first callback builds the test object. The second creates the test devices and points
    // this process at them, returning false after printing the reason if they could not be made.
    return odExecWithApplication(
        argc, argv, [](const ODTestEnvironment&) { return std::make_unique<TestWindowAudio>(); }, true,
        [](const ODTestEnvironment& environment) {
            s_devices = std::make_unique<ODTestAudioDevices>(environment.root() + QStringLiteral("/devices"));
            // Two inputs with tones on each channel and Spk44, which has no tones, serving as the
            // monitoring output in monitoringOutput.
            const bool made = s_devices->create({{QStringLiteral("Mic44"), 44100, 2, {300, 700}, false},
                                                 {QStringLiteral("Quad44"), 44100, 4, {400, 900, 1500, 2300}, false},
                                                 {QStringLiteral("Spk44"), 44100, 2, {}, true}});
            if (!made) {
                qWarning().noquote() << s_devices->errorString();
                return false;
            }
            s_devices->applyToThisProcess();
            return true;
        });
}

#include "tst_windowaudio.moc"
