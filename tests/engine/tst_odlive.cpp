// The engine going live end to end, through od-live: a paced test audio
// interface at 48000 Hz, a real icecast2 on 127.0.0.1, listeners made of
// ffmpeg, and ffprobe, ffmpeg and sqlite3 as the judges of the stream, the
// recording and its record. Each function runs in a CTest entry of its own.

#include "common/odmediatools.h"
#include "common/odownhostsfile.h"
#include "common/odsqlite3.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"
#include "common/odtesticecastserver.h"
#include "common/odtestprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <unistd.h>

namespace {

const QString kMount = QStringLiteral("/live");
const QString kUser = QStringLiteral("alice");
// The tones of Mic48's two channels: left and right of the mix.
constexpr double kLeftHz = 500;
constexpr double kRightHz = 1100;
// How far a recording's length may be from the broadcast's.
constexpr double kLengthTolerance = 0.3;

// One line of od-live's output: milliseconds since its start, and the text;
// or a report of the test interface (no time, ms -1), in its place among them.
struct LiveLine {
    qint64 ms = -1;
    QString text;
};

const QRegularExpression kHeldBackPattern(
    QStringLiteral("^odtest: \\S+ capture held back (\\d+) frames at (\\d+) Hz"));

QList<LiveLine> parseLines(const QString& output)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d+) ms  (.*)$"));
    QList<LiveLine> lines;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            lines.append({match.captured(1).toLongLong(), match.captured(2)});
        else if (kHeldBackPattern.match(line).hasMatch())
            lines.append({-1, line});
    }
    return lines;
}

double seconds(const QByteArray& s16)
{
    return s16.size() / 4.0 / 44100;
}

// The recording is as long as the broadcast was on air.
bool lengthMatches(const QByteArray& recorded, double onAir, double tolerance)
{
    qInfo().noquote() << QStringLiteral("recorded %1 s of %2 s on air").arg(seconds(recorded)).arg(onAir);
    return onAir > 0 && qAbs(seconds(recorded) - onAir) <= tolerance;
}

// icecast passes a stream on in blocks of 1400 bytes and drops the last,
// partial block when the source leaves, so its dump may end inside a frame:
// the dump up to its last whole ADTS frame.
QByteArray wholeAdtsFrames(const QByteArray& adts)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(adts.constData());
    int at = 0;
    while (at + 7 <= adts.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xF6) == 0xF0) {
        const int length = ((bytes[at + 3] & 0x03) << 11) | (bytes[at + 4] << 3) | (bytes[at + 5] >> 5);
        if (length < 7 || at + length > adts.size())
            break;
        at += length;
    }
    return adts.left(at);
}

// Both tones, each within 2%, and not quiet.
bool carriesTheTone(const QByteArray& s16, const QString& what, int rate = 44100)
{
    const double left = odZeroCrossingHz(s16, 2, 0, rate);
    const double right = odZeroCrossingHz(s16, 2, 1, rate);
    const bool ok = qAbs(left - kLeftHz) < kLeftHz * 0.02 && qAbs(right - kRightHz) < kRightHz * 0.02
        && odRms(s16, 2, 0) > 1000 && odRms(s16, 2, 1) > 1000;
    if (!ok)
        qWarning().noquote() << what << "carries" << left << "Hz and" << right << "Hz at RMS" << odRms(s16, 2, 0)
                             << odRms(s16, 2, 1);
    return ok;
}

// Decodes a file that must be `codec` at 44100 Hz stereo without an error.
QByteArray decodeChecked(const QString& path, const QString& codec, const QString& profile = QString())
{
    const QJsonObject stream = odProbeAudioStream(path);
    if (stream.value("codec_name").toString() != codec || stream.value("sample_rate").toString() != "44100"
        || stream.value("channels").toInt() != 2
        || (!profile.isEmpty() && stream.value("profile").toString() != profile)) {
        qWarning() << path << "is not" << codec << profile << "at 44100 Hz stereo:" << stream;
        return {};
    }
    const ODMediaRun run = odDecodeToS16(path);
    if (!run.ran || run.exitCode != 0 || !run.errors.isEmpty()) {
        qWarning() << "Decoding" << path << "failed:" << run.errors;
        return {};
    }
    return run.output;
}

// This thread, and every process it starts from now on, in a network
// namespace of its own holding only a loop-back interface, which the test
// may take down and bring up; back in the namespace it came from when the
// object goes. Needs root.
class OwnNetworkNamespace
{
public:
    OwnNetworkNamespace()
    {
        m_origin = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_origin < 0 || ::unshare(CLONE_NEWNET) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_entered = true;
        m_error = setLoopback(true);
    }
    ~OwnNetworkNamespace()
    {
        if (m_entered)
            ::setns(m_origin, CLONE_NEWNET);
        if (m_origin >= 0)
            ::close(m_origin);
    }
    OwnNetworkNamespace(const OwnNetworkNamespace&) = delete;
    OwnNetworkNamespace& operator=(const OwnNetworkNamespace&) = delete;

    bool isValid() const { return m_entered && m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    // Only ever inside the namespace made here; the failure, or empty.
    QString setLoopback(bool up) { return ip({"link", "set", "lo", up ? "up" : "down"}); }

    // One `ip` command, only ever inside the namespace made here; the
    // failure, or empty.
    QString ip(const QStringList& arguments)
    {
        if (!m_entered)
            return QStringLiteral("not in a network namespace of the test's own");
        QProcess ip;
        ip.setProcessChannelMode(QProcess::MergedChannels);
        ip.start(QStringLiteral("ip"), arguments);
        if (!ip.waitForFinished(20000) || ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0)
            return QStringLiteral("ip %1 failed: ").arg(arguments.join(QLatin1Char(' ')))
                + QString::fromLocal8Bit(ip.readAll());
        return QString();
    }

private:
    int m_origin = -1;
    bool m_entered = false;
    QString m_error;
};

} // namespace

class TestOdLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void aacBroadcastReachesListenersAndIsRecorded();
    void mp3BroadcastAnnouncesItsType();
    void reconnectionLeavesTheRecordingWhole();
    void resumedBroadcastContinuesItsRecording();
    void quittingOnAirCompletesTheRecording();
    void unwritableRecordingsFolderIsReportedOnce();
    void playlistWithoutAnInputDeviceIsBroadcastAndRecorded();
    void unpluggedInputIsReportedAndTheRecordingKeepsTime();
    void deadPathIsNoticedAndOvercome();
    void silentFirstAddressOfTheHostIsPassedOver();

private:
    // Starts od-live for the uid with the given encoder arguments, capturing
    // `input` (none when empty), on air to `icecast` (the test case's own
    // when none), reached by `host` (the server's address when empty).
    bool startLive(const QString& uid, double seconds, const QStringList& extra = {},
                   const QString& input = QStringLiteral("Mic48:0,1"), const ODTestIcecastServer* icecast = nullptr,
                   const QString& host = QString());
    // Waits for od-live's end; its output lines.
    QList<LiveLine> finishLive(int timeoutMs);
    static qint64 timeOf(const QList<LiveLine>& lines, const QString& prefix, int occurrence = 1);
    static int count(const QList<LiveLine>& lines, const QString& text);
    // The length between the broadcast request and the stop (or the quit),
    // less the audio the test interface held back meanwhile.
    static double onAirSeconds(const QList<LiveLine>& lines, const QString& endPrefix = QStringLiteral("> stop()"));
    QString recordingPath(const QString& uid) const;
    // The recording as the user finds it: MP3 at 192 kbit/s; decoded.
    QByteArray decodeRecording(const QString& uid);
    bool waitForLine(const QString& text, int timeoutMs);

    std::unique_ptr<ODTestEnvironment> m_environment;
    std::unique_ptr<ODTestAudioDevices> m_devices;
    std::unique_ptr<ODTestIcecastServer> m_icecast;
    std::unique_ptr<ODTestProcess> m_live;
};

void TestOdLive::initTestCase()
{
    m_environment = std::make_unique<ODTestEnvironment>();
    QVERIFY(m_environment->isValid());
    m_devices = std::make_unique<ODTestAudioDevices>(m_environment->root() + QStringLiteral("/audio"));
    QVERIFY2(m_devices->create({{QStringLiteral("Mic48"), 48000, 2, {int(kLeftHz), int(kRightHz)}, false},
                                {QStringLiteral("Spk44"), 44100, 2, {}, true}},
                               20.0, QStringLiteral("Mic48"), QStringLiteral("Spk44")),
             qPrintable(m_devices->errorString()));
    m_icecast = std::make_unique<ODTestIcecastServer>(m_environment->root() + QStringLiteral("/icecast"));
    m_icecast->addAdmittingMount(kMount);
    QVERIFY2(m_icecast->start(), qPrintable(m_icecast->errorLog()));
}

void TestOdLive::cleanup()
{
    if (m_live && QTest::currentTestFailed())
        qWarning().noquote() << "od-live said:\n" << m_live->output();
    m_live.reset();
    QVERIFY(m_devices->plugIn(QStringLiteral("Mic48")));
}

bool TestOdLive::startLive(const QString& uid, double seconds, const QStringList& extra, const QString& input,
                           const ODTestIcecastServer* icecast, const QString& host)
{
    if (!icecast)
        icecast = m_icecast.get();
    QProcessEnvironment environment = m_environment->processEnvironment();
    m_devices->applyTo(environment);
    m_live = std::make_unique<ODTestProcess>(QStringLiteral("od-live"), environment);
    QStringList arguments{"--host", host.isEmpty() ? icecast->host() : host, "--port", QString::number(icecast->port()), "--mount",
                          kMount, "--uid", uid, "--title", "Morning show", "--genre", "Talk", "--user", kUser,
                          "--seconds", QString::number(seconds)};
    if (!input.isEmpty())
        arguments << "--input" << input;
    return m_live->start(arguments + extra);
}

QList<LiveLine> TestOdLive::finishLive(int timeoutMs)
{
    if (!m_live->waitForFinished(timeoutMs))
        return {};
    return parseLines(m_live->output());
}

bool TestOdLive::waitForLine(const QString& text, int timeoutMs)
{
    return m_live->waitForOutput(QRegularExpression(QStringLiteral("\\d+ ms  ") + QRegularExpression::escape(text)),
                                 timeoutMs);
}

qint64 TestOdLive::timeOf(const QList<LiveLine>& lines, const QString& prefix, int occurrence)
{
    for (const LiveLine& line : lines) {
        if (line.text.startsWith(prefix) && --occurrence == 0)
            return line.ms;
    }
    return -1;
}

int TestOdLive::count(const QList<LiveLine>& lines, const QString& text)
{
    int n = 0;
    for (const LiveLine& line : lines)
        n += line.text == text ? 1 : 0;
    return n;
}

double TestOdLive::onAirSeconds(const QList<LiveLine>& lines, const QString& endPrefix)
{
    const qint64 start = timeOf(lines, QStringLiteral("> broadcast("));
    const qint64 end = timeOf(lines, endPrefix);
    if (start < 0 || end < 0)
        return -1;
    // On a busy machine the capture thread is sometimes held off the processor
    // for longer than the interface's buffer. The interface then shifts its
    // clock rather than overrun (as hardware would, losing the audio), so the
    // program never received that stretch and no recording can hold it: it is
    // not on air as far as the recording goes.
    double heldBack = 0;
    bool onAir = false;
    for (const LiveLine& line : lines) {
        if (line.text.startsWith(QLatin1String("> broadcast(")))
            onAir = true;
        else if (line.text.startsWith(endPrefix))
            break;
        const QRegularExpressionMatch match = kHeldBackPattern.match(line.text);
        if (onAir && match.hasMatch())
            heldBack += match.captured(1).toDouble() / match.captured(2).toDouble();
    }
    if (heldBack > 0)
        qInfo().noquote() << QStringLiteral("the test interface held back %1 s while on air: the program read it late")
                                 .arg(heldBack);
    return (end - start) / 1000.0 - heldBack;
}

QString TestOdLive::recordingPath(const QString& uid) const
{
    return m_environment->applicationDataDir() + QStringLiteral("/Recordings/ZavoriviRecording_%1.mp3").arg(uid);
}

QByteArray TestOdLive::decodeRecording(const QString& uid)
{
    const QString path = recordingPath(uid);
    if (odProbeAudioStream(path).value("bit_rate").toString() != "192000") {
        qWarning() << path << "is not at 192 kbit/s:" << odProbeAudioStream(path);
        return {};
    }
    return decodeChecked(path, "mp3");
}

// Twenty seconds of AAC: the server's dump and a listener decode AAC-LC at
// 44100 Hz stereo with the device's tones (the 48000 Hz input resampled);
// the recording is the MP3 of the whole broadcast; its record is in the
// library, live, with the engine's bit rate and quality.
void TestOdLive::aacBroadcastReachesListenersAndIsRecorded()
{
    QVERIFY(startLive("aac20", 20, {"--encoder", "aacfdk", "--options", R"({"bits_per_second": 128000})"}));
    QVERIFY(waitForLine("broadcastAttempted(true, false)", 30000));

    const QString heard = m_environment->root() + QStringLiteral("/listener.aac");
    QProcess listener;
    listener.start("ffmpeg", {"-nostdin", "-v", "error", "-i",
                              QStringLiteral("http://%1:%2%3").arg(m_icecast->host()).arg(m_icecast->port()).arg(kMount),
                              "-t", "5", "-c", "copy", "-f", "adts", "-y", heard});
    QVERIFY(listener.waitForFinished(30000));
    QCOMPARE(listener.exitCode(), 0);

    const QList<LiveLine> lines = finishLive(60000);
    QCOMPARE(m_live->exitCode(), 0);
    // The status reaches the window before the answer it causes.
    QVERIFY(timeOf(lines, "connectionStatusChanged(\"connected\", 0)") >= 0);
    QVERIFY(timeOf(lines, "connectionStatusChanged(\"connected\", 0)")
            <= timeOf(lines, "broadcastAttempted(true, false)"));
    QCOMPARE(count(lines, "recordingStarted(true, \"" + recordingPath("aac20") + "\")"), 1);
    QCOMPARE(count(lines, "stopped()"), 1);
    QVERIFY(m_icecast->terminate());

    const QByteArray listened = decodeChecked(heard, "aac", "LC");
    QVERIFY(!listened.isEmpty());
    QVERIFY(seconds(listened) > 4);
    QVERIFY(carriesTheTone(odMiddleS16(listened, 2), "the listener's stream"));

    const QString dump = m_environment->root() + QStringLiteral("/dump.aac");
    QVERIFY(odWriteFile(dump, wholeAdtsFrames(m_icecast->dump(kMount))));
    const QByteArray dumped = decodeChecked(dump, "aac", "LC");
    QVERIFY(!dumped.isEmpty());
    // All but the moments of connecting and the block icecast drops at the end.
    const double onAir = onAirSeconds(lines);
    QVERIFY2(seconds(dumped) > onAir - 2, qPrintable(QStringLiteral("%1 s dumped").arg(seconds(dumped))));
    QVERIFY(carriesTheTone(odMiddleS16(dumped, 2), "the server's dump"));

    const QByteArray recorded = decodeRecording("aac20");
    QVERIFY(!recorded.isEmpty());
    QVERIFY(lengthMatches(recorded, onAir, kLengthTolerance));
    QVERIFY(carriesTheTone(odMiddleS16(recorded, 2), "the recording"));

    bool ok = false;
    const QString row = odSqlite3(m_environment->applicationDataDir() + "/ondelo.sqlite",
                                  "SELECT uid, user_id, title, category_name, host, port, mount, bitrate, quality, "
                                  "is_live, absolute_path FROM broadcasts;",
                                  &ok);
    QVERIFY2(ok, qPrintable(row));
    QCOMPARE(row.trimmed(), QStringLiteral("aac20|alice|Morning show|Talk|%1|%2|/live|48|0|1|%3")
                                .arg(m_icecast->host())
                                .arg(m_icecast->port())
                                .arg(recordingPath("aac20")));
}

void TestOdLive::mp3BroadcastAnnouncesItsType()
{
    QVERIFY(startLive("mp3", 6, {"--encoder", "mp3lame"}));
    QVERIFY(waitForLine("broadcastAttempted(true, false)", 30000));
    QVERIFY(m_icecast->waitForSource(kMount, 10000));
    // icecast lists a source before it has filled in the stream's headers.
    QTRY_COMPARE_WITH_TIMEOUT(m_icecast->sourceStats(kMount).value("server_type"), QStringLiteral("audio/mp3"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_icecast->sourceStats(kMount).value("server_name"), QStringLiteral("Morning show"),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_icecast->sourceStats(kMount).value("genre"), QStringLiteral("Talk"), 10000);
    finishLive(60000);
    QCOMPARE(m_live->exitCode(), 0);
    QVERIFY(m_icecast->terminate());

    // LAME itself chooses the output rate for the stream's 96 kbit/s.
    const QJsonObject stream = odProbeAudioStream(m_icecast->dumpPath(kMount));
    QCOMPARE(stream.value("codec_name").toString(), QStringLiteral("mp3"));
    QCOMPARE(stream.value("channels").toInt(), 2);
    const ODMediaRun dumped = odDecodeToS16(m_icecast->dumpPath(kMount));
    QVERIFY2(dumped.ran && dumped.exitCode == 0, qPrintable(dumped.errors));
    QVERIFY(carriesTheTone(odMiddleS16(dumped.output, 2), "the server's dump",
                           stream.value("sample_rate").toString().toInt()));
}

// icecast2 killed ten seconds into a forty-second broadcast and started again
// ten seconds later: the stream comes back by itself, and the recording,
// which never depended on the server, is whole: its full length, the tone in
// every second of it.
void TestOdLive::reconnectionLeavesTheRecordingWhole()
{
    QVERIFY(startLive("reconnected", 40));
    QVERIFY(waitForLine("broadcastAttempted(true, false)", 30000));
    QTest::qWait(10000);
    m_icecast->kill();
    QVERIFY(waitForLine("connectionStatusChanged(\"waiting\"", 20000));
    QTest::qWait(10000);
    QVERIFY2(m_icecast->restart(), qPrintable(m_icecast->errorLog()));

    const QList<LiveLine> lines = finishLive(90000);
    QCOMPARE(m_live->exitCode(), 0);
    QCOMPARE(count(lines, "connectionStatusChanged(\"connected\", 0)"), 2);
    QCOMPARE(count(lines, "broadcastAttempted(true, false)"), 2);
    QVERIFY(timeOf(lines, "connectionStatusChanged(\"reconnecting\"") > timeOf(lines, "connectionStatusChanged(\"waiting\""));
    QCOMPARE(count(lines, "recordingStarted(true, \"" + recordingPath("reconnected") + "\")"), 1);

    const QByteArray recorded = decodeRecording("reconnected");
    QVERIFY(!recorded.isEmpty());
    const double onAir = onAirSeconds(lines);
    QVERIFY(lengthMatches(recorded, onAir, kLengthTolerance));
    for (int second = 1; second + 1 < int(seconds(recorded)); ++second)
        QVERIFY2(carriesTheTone(recorded.mid(second * 44100 * 4, 44100 * 4), QStringLiteral("second %1").arg(second)),
                 qPrintable(QStringLiteral("no tone in second %1 of the recording").arg(second)));
}

// The same uid live twice (a broadcast resumed): one file, both parts.
void TestOdLive::resumedBroadcastContinuesItsRecording()
{
    double onAir = 0;
    for (int part = 0; part < 2; ++part) {
        QVERIFY(startLive("resumed", 5));
        const QList<LiveLine> lines = finishLive(60000);
        QCOMPARE(m_live->exitCode(), 0);
        QCOMPARE(count(lines, "recordingStarted(true, \"" + recordingPath("resumed") + "\")"), 1);
        onAir += onAirSeconds(lines);
    }
    const QByteArray recorded = decodeRecording("resumed");
    QVERIFY(!recorded.isEmpty());
    QVERIFY(lengthMatches(recorded, onAir, 2 * kLengthTolerance));
    bool ok = false;
    QCOMPARE(odSqlite3(m_environment->applicationDataDir() + "/ondelo.sqlite",
                       "SELECT count(*) FROM broadcasts WHERE uid = 'resumed';", &ok)
                 .trimmed(),
             QStringLiteral("1"));
}

// Quitting the application on air (here SIGTERM, as a session ending sends
// it) ends the engine without a stop: the recording still holds everything
// up to the quit.
void TestOdLive::quittingOnAirCompletesTheRecording()
{
    QVERIFY(startLive("quit", 60));
    QVERIFY(waitForLine("broadcastAttempted(true, false)", 30000));
    QTest::qWait(4000);
    QVERIFY(m_live->signalAndWait(SIGTERM, 30000));
    const QList<LiveLine> lines = parseLines(m_live->output());
    QCOMPARE(m_live->exitCode(), 0);
    QVERIFY(timeOf(lines, "> ended") >= 0);
    QCOMPARE(count(lines, "stopped()"), 0);

    const QByteArray recorded = decodeRecording("quit");
    QVERIFY(!recorded.isEmpty());
    const double onAir = onAirSeconds(lines, QStringLiteral("> quit on a signal"));
    QVERIFY(lengthMatches(recorded, onAir, kLengthTolerance));
}

// No recording can be made: the broadcast still goes on air, and the
// window hears about the recording once.
void TestOdLive::unwritableRecordingsFolderIsReportedOnce()
{
    const QString folder = m_environment->applicationDataDir() + QStringLiteral("/Recordings");
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(m_environment->applicationDataDir()));
    QVERIFY(odWriteFile(folder, "not a folder"));

    QVERIFY(startLive("unwritable", 4));
    const QList<LiveLine> lines = finishLive(60000);
    QCOMPARE(m_live->exitCode(), 0);
    QCOMPARE(count(lines, "recordingStarted(false, \"\")"), 1);
    int recordingReports = 0;
    for (const LiveLine& line : lines)
        recordingReports += line.text.startsWith("recordingStarted(") ? 1 : 0;
    QCOMPARE(recordingReports, 1);
    QCOMPARE(count(lines, "broadcastAttempted(true, false)"), 1);
    QVERIFY(QFileInfo(folder).isFile());
}


// No device at all: the engine's silence feed carries the playlist, and what
// the listeners get and what is recorded is the playlist's 440 Hz tone on
// both sides, at its own level.
void TestOdLive::playlistWithoutAnInputDeviceIsBroadcastAndRecorded()
{
    const QString tone = m_environment->root() + QStringLiteral("/tone440.mp3");
    QVERIFY(odMakeTone(tone, "sine=frequency=440", 44100, 2, 12.0, {"-c:a", "libmp3lame", "-b:a", "192k"}));

    QVERIFY(startLive("playlist", 8, {"--playlist", tone}, QString()));
    const QList<LiveLine> lines = finishLive(60000);
    QCOMPARE(m_live->exitCode(), 0);
    QCOMPARE(count(lines, "setInputChannelResult(true, \"\", \"\", \"\")"), 1);
    QVERIFY(timeOf(lines, "> playlist start()") >= timeOf(lines, "> broadcast("));
    QCOMPARE(count(lines, "playlist state playing"), 1);
    QCOMPARE(count(lines, "recordingStarted(true, \"" + recordingPath("playlist") + "\")"), 1);
    QVERIFY(m_icecast->terminate());

    const auto carries440 = [](const QByteArray& s16, const QString& what) {
        const QByteArray middle = odMiddleS16(s16, 2);
        const double left = odZeroCrossingHz(middle, 2, 0, 44100);
        const double right = odZeroCrossingHz(middle, 2, 1, 44100);
        // The file's level: a sine of peak 2810, RMS 1987, within 1 dB.
        const auto atLevel = [&middle](int channel) {
            return qAbs(20 * std::log10(odRms(middle, 2, channel) / 1987.0)) < 1.0;
        };
        const bool ok = qAbs(left - 440) < 440 * 0.02 && qAbs(right - 440) < 440 * 0.02 && atLevel(0) && atLevel(1);
        if (!ok)
            qWarning().noquote() << what << "carries" << left << "Hz and" << right << "Hz at RMS" << odRms(middle, 2, 0)
                                 << odRms(middle, 2, 1);
        return ok;
    };

    const QString dump = m_environment->root() + QStringLiteral("/playlist-dump.aac");
    QVERIFY(odWriteFile(dump, wholeAdtsFrames(m_icecast->dump(kMount))));
    const QByteArray dumped = decodeChecked(dump, "aac", "LC");
    QVERIFY(seconds(dumped) > 6);
    QVERIFY(carries440(dumped, "the server's dump"));

    const QByteArray recorded = decodeRecording("playlist");
    QVERIFY(lengthMatches(recorded, onAirSeconds(lines), kLengthTolerance));
    QVERIFY(carries440(recorded, "the recording"));
}

// The only input device pulled out in the middle of the broadcast: the loss
// is logged and reported to the window at once (as a failed input, which the
// mixer shows), the broadcast goes on, and the recording keeps time: silence
// from the moment the device stopped, so it is as long as the broadcast was
// on air.
void TestOdLive::unpluggedInputIsReportedAndTheRecordingKeepsTime()
{
    QVERIFY(startLive("unplugged", 8));
    QVERIFY(waitForLine("broadcastAttempted(true, false)", 30000));
    QTest::qWait(3000);
    QVERIFY(m_devices->unplug(QStringLiteral("Mic48")));
    QVERIFY(waitForLine("Lost the input device Mic48", 5000));
    QVERIFY(waitForLine("setInputChannelResult(false, \"Mic48\", \"Lost the input device\"", 5000));

    const QList<LiveLine> lines = finishLive(60000);
    QCOMPARE(m_live->exitCode(), 0);
    // Reported while on air, once.
    const qint64 reported = timeOf(lines, "setInputChannelResult(false, \"Mic48\"");
    QVERIFY(reported > timeOf(lines, "broadcastAttempted(true, false)") && reported < timeOf(lines, "> stop()"));
    QCOMPARE(timeOf(lines, "setInputChannelResult(false, \"Mic48\"", 2), -1);
    QCOMPARE(count(lines, "stopped()"), 1);

    const QByteArray recorded = decodeRecording("unplugged");
    QVERIFY(!recorded.isEmpty());
    QVERIFY(lengthMatches(recorded, onAirSeconds(lines), kLengthTolerance));
    // The device's tones up to the unplugging, silence at the end.
    QVERIFY(carriesTheTone(recorded.mid(44100 * 4, 44100 * 4), "the recording's second second"));
    const QByteArray end = recorded.right(44100 * 4);
    QVERIFY2(odRms(end, 2, 0) < 10 && odRms(end, 2, 1) < 10,
             qPrintable(QStringLiteral("the last second is not silent: RMS %1").arg(odRms(end, 2, 0))));
}

// The path to the server dies without a word for a minute: the loop-back
// interface of a network namespace of the test's own goes down, so no packet
// passes and no interface goes away, while the system still takes every write
// into its send buffer. The client notices what the server no longer
// acknowledges and says so within 20 s, is back on air within 15 s of the
// path's return, and the recording runs on throughout.
void TestOdLive::deadPathIsNoticedAndOvercome()
{
    OwnNetworkNamespace network;
    if (!network.isValid())
        QSKIP(qPrintable(QStringLiteral("needs a network namespace of its own (run as root): ") + network.errorString()));
    ODTestIcecastServer icecast(m_environment->root() + QStringLiteral("/icecast-outage"));
    icecast.addAdmittingMount(kMount);
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));

    QVERIFY(startLive("outage", 90, {}, QStringLiteral("Mic48:0,1"), &icecast));
    QVERIFY(waitForLine("broadcastAttempted(true, false)", 30000));
    QVERIFY(icecast.waitForSource(kMount, 10000));
    QTest::qWait(5000);

    constexpr qint64 kOutageMs = 60000;
    QElapsedTimer outage;
    QString error = network.setLoopback(false);
    outage.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(waitForLine("connectionStatusChanged(\"waiting\"", 20000),
             "no reconnection shown within 20 s of the path's death");
    qInfo().noquote() << QStringLiteral("reconnecting shown %1 s after the path died").arg(outage.elapsed() / 1000.0);
    QTest::qWait(int(qMax<qint64>(0, kOutageMs - outage.elapsed())));
    error = network.setLoopback(true);
    QElapsedTimer back;
    back.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QRegularExpression onAirAgain(QStringLiteral("broadcastAttempted\\(true, false\\)[\\s\\S]*"
                                                       "broadcastAttempted\\(true, false\\)"));
    QVERIFY2(m_live->waitForOutput(onAirAgain, 15000), "not on air again within 15 s of the path's return");
    qInfo().noquote() << QStringLiteral("on air again %1 s after the path came back").arg(back.elapsed() / 1000.0);
    QVERIFY(icecast.waitForSource(kMount, 10000));
    const int dumped = icecast.dump(kMount).size();
    QVERIFY2(QTest::qWaitFor([&] { return icecast.dump(kMount).size() > dumped + 8000; }, 10000),
             "the stream does not flow again");

    const QList<LiveLine> lines = finishLive(60000);
    QCOMPARE(m_live->exitCode(), 0);
    QCOMPARE(count(lines, "recordingStarted(true, \"" + recordingPath("outage") + "\")"), 1);
    const QByteArray recorded = decodeRecording("outage");
    QVERIFY(!recorded.isEmpty());
    QVERIFY(lengthMatches(recorded, onAirSeconds(lines), 1.5));
    for (int second = 1; second + 1 < int(seconds(recorded)); ++second)
        QVERIFY2(carriesTheTone(recorded.mid(second * 44100 * 4, 44100 * 4), QStringLiteral("second %1").arg(second)),
                 qPrintable(QStringLiteral("no tone in second %1 of the recording").arg(second)));
}

// The server's name gives first an address whose path swallows every packet
// without a word (a broken IPv6 route behind the name's AAAA record, here a
// neighbour that never answers), then the server's own. Each address has its
// own limit: the broadcast goes on air within 15 s, and when the server is
// gone for 3 s it is back on air within 25 s of the server's return.
void TestOdLive::silentFirstAddressOfTheHostIsPassedOver()
{
    OwnNetworkNamespace network;
    if (!network.isValid())
        QSKIP(qPrintable(QStringLiteral("needs a network namespace of its own (run as root): ") + network.errorString()));
    const QString deadAddress = QStringLiteral("2001:db8:77::2");
    // The link's own addresses also make the name's look-up give both kinds
    // of answer: it leaves out a kind no interface but loop-back has.
    for (const QStringList& command :
         {QStringList{"link", "add", "odsilent", "type", "veth", "peer", "name", "odsilentpeer"},
          QStringList{"addr", "add", "10.77.0.1/24", "dev", "odsilent"},
          QStringList{"-6", "addr", "add", "2001:db8:77::1/64", "dev", "odsilent", "nodad"},
          QStringList{"link", "set", "odsilent", "up"}, QStringList{"link", "set", "odsilentpeer", "up"},
          QStringList{"-6", "neigh", "add", deadAddress, "lladdr", "02:00:5e:10:77:02", "dev", "odsilent", "nud",
                      "permanent"}}) {
        const QString error = network.ip(command);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    QFile systemHosts(QStringLiteral("/etc/hosts"));
    QVERIFY(systemHosts.open(QIODevice::ReadOnly));
    const QString hostsPath = m_environment->root() + QStringLiteral("/hosts");
    QVERIFY(odWriteFile(hostsPath, systemHosts.readAll() + "\n" + deadAddress.toLatin1()
                                       + " stream.ondelo.test\n127.0.0.1 stream.ondelo.test\n"));
    ODOwnHostsFile hosts(hostsPath);
    QVERIFY2(hosts.isValid(), qPrintable(hosts.errorString()));
    const QHostInfo lookedUp = QHostInfo::fromName(QStringLiteral("stream.ondelo.test"));
    QCOMPARE(lookedUp.addresses(), (QList<QHostAddress>{QHostAddress(deadAddress), QHostAddress::LocalHost}));

    ODTestIcecastServer icecast(m_environment->root() + QStringLiteral("/icecast-two-addresses"));
    icecast.addAdmittingMount(kMount);
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));

    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(startLive("twoaddresses", 120, {}, QStringLiteral("Mic48:0,1"), &icecast,
                      QStringLiteral("stream.ondelo.test")));
    QVERIFY2(waitForLine("connectionStatusChanged(\"connected\", 0)", 15000), "not on air within 15 s");
    qInfo().noquote() << QStringLiteral("on air %1 s after the start").arg(sinceStart.elapsed() / 1000.0);
    QVERIFY(icecast.waitForSource(kMount, 10000));
    QTest::qWait(3000);

    icecast.kill();
    QVERIFY(waitForLine("connectionStatusChanged(\"waiting\"", 20000));
    QTest::qWait(3000);
    QVERIFY2(icecast.restart(), qPrintable(icecast.errorLog()));
    QElapsedTimer back;
    back.start();
    const QRegularExpression onAirAgain(QStringLiteral("connectionStatusChanged\\(\"connected\", 0\\)[\\s\\S]*"
                                                       "connectionStatusChanged\\(\"connected\", 0\\)"));
    QVERIFY2(m_live->waitForOutput(onAirAgain, 25000), "not on air again within 25 s of the server's return");
    qInfo().noquote() << QStringLiteral("on air again %1 s after the server came back").arg(back.elapsed() / 1000.0);
    QVERIFY(icecast.waitForSource(kMount, 10000));

    QVERIFY(m_live->signalAndWait(SIGTERM, 30000));
    QCOMPARE(m_live->exitCode(), 0);
}

OD_TEST_GUILESS_MAIN_IN_ENVIRONMENT(TestOdLive)
#include "tst_odlive.moc"

