// od-audio, the device layer from the command line, run as a user would run
// it against the test audio interfaces; what it writes is judged by ffprobe,
// sox and a zero-crossing count.

#include "common/odmediatools.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odtestprocess.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

namespace {

// Upper bound for one od-audio run. When the process has not finished within it, run() returns
// false, so a hung tool fails the slot instead of blocking the whole test.
constexpr int kRunTimeoutMs = 60000;

} // namespace

// Each slot starts the od-audio executable with the environment built by environment() and checks
// its exit code and printed output. The capture and play slots also check the files it writes.
// initTestCase runs before every data function and slot here, and each of them uses m_environment
// and m_devices, so it has to succeed first.
class TestODAudioTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsEveryDeviceWithItsRate();
    void capturesTheRequestedChannelsInOrder();
    void playsOnTheChosenChannelsOnly();
    void reportsWhatCannotBeOpened_data();
    void reportsWhatCannotBeOpened();
    void withoutDevicesListsNothing_data();
    void withoutDevicesListsNothing();

private:
    // Runs od-audio to its end; false when it did not finish in time.
    bool run(const QStringList& arguments, const QProcessEnvironment& environment, QString& output, int& exitCode);
    // Builds a fresh environment on every call: the test environment's variables with the test
    // audio devices applied on top. withoutDevicesListsNothing builds its own environment instead.
    QProcessEnvironment environment() const;
    // Two seconds at 44100 Hz: 600 Hz on the left, 1300 Hz on the right.
    QString toneFile() const { return m_environment->root() + QStringLiteral("/tone.wav"); }

    // Holds the root folder: toneFile() and both device folders live under it.
    std::unique_ptr<ODTestEnvironment> m_environment;
    // Device set whose configuration environment() applies. outfilePath() names the file where a
    // playback device's output lands.
    std::unique_ptr<ODTestAudioDevices> m_devices;
};

void TestODAudioTool::initTestCase()
{
    m_environment.reset(new ODTestEnvironment);
    QVERIFY(m_environment->isValid());
    m_devices.reset(new ODTestAudioDevices(m_environment->root() + QStringLiteral("/audio")));
    // create() is called with no arguments. listsEveryDeviceWithItsRate fixes exactly which input
    // and output devices that yields.
    QVERIFY2(m_devices->create(), qPrintable(m_devices->errorString()));
    // The tone file is made once and shared by playsOnTheChosenChannelsOnly and by the play rows
    // of reportsWhatCannotBeOpened. A null result from odRunProgram counts as sox having failed.
    QVERIFY(!odRunProgram(QStringLiteral("sox"),
        { "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", toneFile(), "synth", "2", "sine", "600", "sine", "1300",
            "gain", "-6" })
                 .isNull());
}

QProcessEnvironment TestODAudioTool::environment() const
{
    QProcessEnvironment env = m_environment->processEnvironment();
    m_devices->applyTo(env);
    return env;
}

bool TestODAudioTool::run(const QStringList& arguments, const QProcessEnvironment& environment, QString& output,
    int& exitCode)
{
    ODTestProcess process(QStringLiteral("od-audio"), environment);
    // A failed start and a timeout both return false. In either case output and exitCode keep the
    // values the caller passed in.
    if (!process.start(arguments) || !process.waitForFinished(kRunTimeoutMs))
        return false;
    output = process.output();
    // A crash or kill becomes -1. No slot expects that code, so an abnormal end can never pass as
    // success.
    exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return true;
}

void TestODAudioTool::listsEveryDeviceWithItsRate()
{
    QString output;
    int exitCode = 0;
    QVERIFY(run({ "--list" }, environment(), output, exitCode));
    QCOMPARE(exitCode, 0);
    QStringList devices;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // Only the tab-separated device lines are compared. Other lines od-audio prints, such as
        // the default API index, are ignored.
        if (line.startsWith(QLatin1String("input\t")) || line.startsWith(QLatin1String("output\t")))
            devices << line;
    }
    // Sorting removes any dependence on enumeration order. The expected list below is already in
    // sorted order: uppercase names come before "default".
    devices.sort();
    // Fields are direction, name, channel count, rate, and "default" for the default device or "-"
    // otherwise.
    const QStringList expected {
        "input\tMic44\t2\t44100\t-", "input\tMic48\t2\t48000\t-", "input\tMic48x4\t4\t48000\t-",
        "input\tdefault\t2\t44100\tdefault", "output\tSpk44\t2\t44100\t-", "output\tSpk48x4\t4\t48000\t-",
        "output\tdefault\t2\t44100\tdefault",
    };
    QCOMPARE(devices, expected);
}

void TestODAudioTool::capturesTheRequestedChannelsInOrder()
{
    // The space and comma in the file name check that the path reaches the tool as one argument.
    const QString wav = m_environment->tempDir() + QStringLiteral("/captured 3,1.wav");
    QString output;
    int exitCode = 0;
    QVERIFY(run({ "--capture", "Mic48x4", "--channels", "3,1", "--ms", "20", "--seconds", "2", "--out", wav },
        environment(), output, exitCode));
    QVERIFY2(exitCode == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("PortAudio sampleRate confirmation: 48000")), qPrintable(output));
    // "--ms 20" at 48000 Hz gives 48000 * 20 / 1000 = 960 frames, the buffer size this log line
    // must show.
    QVERIFY2(output.contains(QLatin1String("Calling Pa_OpenStream with a buffer size of 960")), qPrintable(output));
    const QRegularExpression largest(QStringLiteral("in (\\d+) chunks, the largest (\\d+) frames"));
    const QRegularExpressionMatch match = largest.match(output);
    QVERIFY2(match.hasMatch(), qPrintable(output));
    // Two seconds at 48000 Hz are 96000 frames. In chunks of at most 512 frames that takes at
    // least 96000 / 512 = 187 chunks (integer division).
    QVERIFY(match.captured(1).toInt() >= 96000 / 512);
    QVERIFY(match.captured(2).toInt() <= 512);

    const QByteArray probe = odRunProgram(QStringLiteral("ffprobe"),
        { "-v", "error", "-show_entries", "stream=sample_rate,channels,codec_name,duration", "-of", "default=nw=1", wav });
    QVERIFY2(probe.contains("sample_rate=48000"), probe.constData());
    QVERIFY2(probe.contains("channels=2"), probe.constData());
    QVERIFY2(probe.contains("codec_name=pcm_s16le"), probe.constData());
    QVERIFY2(probe.contains("duration=2.000000"), probe.constData());

    // Decoded by sox, one side at a time: device channel 3 first, then 1.
    const struct {
        int side;
        double frequency;
    } sides[] = { { 1, 2300.0 }, { 2, 900.0 } };
    for (const auto& side : sides) {
        const std::vector<short> samples = odSamples(odRunProgram(QStringLiteral("sox"),
            { wav, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-", "remix", QString::number(side.side) }));
        // Exactly 96000 samples per side: no frame lost or added over two seconds at 48000 Hz.
        QCOMPARE(samples.size(), size_t(96000));
        const double frequency = odZeroCrossingHz(samples, 1, 0, 48000);
        // A 0.2% tolerance allows 2300 ± 4.6 Hz and 900 ± 1.8 Hz.
        QVERIFY2(std::abs(frequency - side.frequency) < side.frequency * 0.002,
            qPrintable(QStringLiteral("side %1: %2 Hz").arg(side.side).arg(frequency)));
    }
}

void TestODAudioTool::playsOnTheChosenChannelsOnly()
{
    // A 44100 Hz file on a 48000 Hz device: resampled on the way, the pitch stays.
    const QString wav = toneFile();
    const QString played = m_devices->outfilePath(QStringLiteral("Spk48x4"));
    // Removed first, so a file left by an earlier run cannot satisfy the checks below.
    QFile::remove(played);

    QString output;
    int exitCode = 0;
    QVERIFY(run({ "--play", "Spk48x4", "--left", "2", "--right", "3", "--in", wav }, environment(), output, exitCode));
    QVERIFY2(exitCode == 0, qPrintable(output));

    // Four channels * 2 bytes * 96000 frames: two seconds of four-channel 16-bit audio at 48000
    // Hz, the length the 44100 Hz tone must reach after resampling.
    QVERIFY2(odReadFile(played).size() >= 4 * 2 * 96000, qPrintable(output));
    const struct {
        int channel;
        double frequency; // 0: silent
    } channels[] = { { 0, 0.0 }, { 1, 0.0 }, { 2, 600.0 }, { 3, 1300.0 } };
    for (const auto& channel : channels) {
        // sox reads the device's raw file and picks out the channel.
        const std::vector<short> samples = odSamples(odRunProgram(QStringLiteral("sox"),
            { "-t", "raw", "-r", "48000", "-c", "4", "-b", "16", "-e", "signed", "-L", played, "-t", "raw", "-e",
                "signed", "-b", "16", "-c", "1", "-", "remix", QString::number(channel.channel + 1) }));
        QVERIFY(samples.size() >= size_t(96000));
        if (channel.frequency == 0.0) {
            QCOMPARE(odPeak(samples, 1, 0), 0);
            continue;
        }
        // A tone at -6 dB peaks near 16384, so a peak above 15000 shows the level arrived without
        // loss.
        QVERIFY(odPeak(samples, 1, 0) > 15000);
        const double frequency = odZeroCrossingHz(samples, 1, 0, 48000);
        // A 0.5% tolerance, looser than in the capture slot, allows 600 ± 3 Hz and 1300 ± 6.5 Hz
        // after resampling.
        QVERIFY2(std::abs(frequency - channel.frequency) < channel.frequency * 0.005,
            qPrintable(QStringLiteral("channel %1: %2 Hz").arg(channel.channel).arg(frequency)));
    }
}

void TestODAudioTool::reportsWhatCannotBeOpened_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // No row writes this path; the "unreadable file" row uses it as its input.
    const QString out = QDir::tempPath() + QStringLiteral("/never.wav");
    // Names are matched case-sensitively, so "mic48x4" does not find Mic48x4.
    QTest::newRow("input name in another case")
        << QStringList { "--capture", "mic48x4", "--seconds", "1", "--out", out } << 1
        << "error: Failed to open input device: Could not find the input device - it may have been removed from the system";
    // Mic48x4's channels are 0 to 3, so 4 is out of range.
    QTest::newRow("channel out of range")
        << QStringList { "--capture", "Mic48x4", "--channels", "3,4", "--seconds", "1", "--out", out } << 1
        << "error: Failed to open input device: Invalid channel index to open";
    QTest::newRow("output name in another case")
        << QStringList { "--play", "spk48x4", "--in", toneFile() } << 1
        << "error: Could not open output device: The device was not found - it may have been removed from the system";
    // Spk44 has channels 0 and 1, so a right channel of 2 is out of range.
    QTest::newRow("output channel out of range")
        << QStringList { "--play", "Spk44", "--left", "0", "--right", "2", "--in", toneFile() } << 1
        << "error: Failed to open output device: Invalid channel index to open";
    QTest::newRow("unreadable file") << QStringList { "--play", "Spk44", "--in", out } << 1 << "error: cannot read";
    // Exit code 2 marks wrong usage (no mode, non-numeric channels); 1 marks device or file
    // failures.
    QTest::newRow("no mode") << QStringList {} << 2 << "error: give one of --list, --capture or --play";
    QTest::newRow("channels not numbers")
        << QStringList { "--capture", "Mic44", "--channels", "one", "--out", out } << 2 << "error: --capture needs";
}

void TestODAudioTool::reportsWhatCannotBeOpened()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QString output;
    int code = 0;
    QVERIFY(run(arguments, environment(), output, code));
    QVERIFY2(code == exitCode, qPrintable(output));
    // Messages are matched as substrings, so a prefix such as "error: --capture needs" is enough.
    QVERIFY2(output.contains(message), qPrintable(output));
}

void TestODAudioTool::withoutDevicesListsNothing_data()
{
    QTest::addColumn<bool>("systemConfiguration");
    QTest::newRow("configuration without devices") << false;
    QTest::newRow("the system's configuration") << true;
}

void TestODAudioTool::withoutDevicesListsNothing()
{
    QFETCH(bool, systemConfiguration);

    // Starts from the bare test environment, without m_devices applied.
    QProcessEnvironment env = m_environment->processEnvironment();
    ODTestAudioDevices none(m_environment->root() + QStringLiteral("/no-audio"));
    // With ALSA_CONFIG_PATH removed, ALSA falls back to the system's configuration. That is
    // checked only on a machine without sound cards, and JACK_NO_START_SERVER keeps the listing
    // from launching a JACK server.
    if (systemConfiguration) {
        if (QFile::exists(QStringLiteral("/proc/asound/cards"))
            && !odReadFile(QStringLiteral("/proc/asound/cards")).contains("no soundcards"))
            QSKIP("this machine has a sound card");
        env.remove(QStringLiteral("ALSA_CONFIG_PATH"));
        env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    } else {
        // An empty device list yields a configuration that exists but offers no device.
        QVERIFY2(none.create({}), qPrintable(none.errorString()));
        none.applyTo(env);
    }
    QString output;
    int exitCode = 0;
    QVERIFY(run({ "--list" }, env, output, exitCode));
    QVERIFY2(exitCode == 0, qPrintable(output));
    // Even with no devices, the tool exits 0 and names the default API, but prints no device line
    // and no default entry.
    QVERIFY2(output.contains(QLatin1String("Default API index: ")), qPrintable(output));
    QVERIFY2(!output.contains(QLatin1String("\tdefault")), qPrintable(output));
    for (const QString& line : output.split(QLatin1Char('\n')))
        QVERIFY2(!line.startsWith(QLatin1String("input\t")) && !line.startsWith(QLatin1String("output\t")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestODAudioTool)
#include "tst_odaudiotool.moc"
