// The disk recorder on its own thread, fed from this one as the broadcaster
// feeds it; ffprobe and ffmpeg judge the MP3 files it writes (format, bit
// rate, length, and which tone lies where).

#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "common/odtestenvironment.h"
#include "engine/diskrecorder.h"
#include "recordings/odzavorivimanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 44100;

// Set by main: whether this process has mounts of its own, for a small file
// system under the recordings folder that the test can fill.
bool s_privateMounts = false;
QString s_privateMountsError;

// Distinct tones on left and right, so a swapped or mixed channel shows.
struct Tone {
    double left;
    double right;
};
const QHash<QString, Tone> kTones = {
    {"A", {440, 660}},
    {"B", {880, 1320}},
    // Fed only while the recording is off: must never reach the file.
    {"C", {3000, 2500}},
};

QByteArray tone(const QString& name, double seconds);

// A recorder moved to its own thread and started, as the broadcaster does it.
class RecorderRun
{
public:
    RecorderRun(const QString& uid, bool recording, int portionSizeInBytes = DiskRecorder::kPortionSizeInBytes)
        : recorder(new DiskRecorder(uid, recording, portionSizeInBytes))
        , started(recorder.get(), &DiskRecorder::started)
        , failed(recorder.get(), &DiskRecorder::writingFailed)
        , resumed(recorder.get(), &DiskRecorder::writingResumed)
    {
        recorder->moveToThread(recorder.get());
    }

    bool start()
    {
        recorder->start(QThread::InheritPriority);
        QElapsedTimer waited;
        waited.start();
        while (started.count() == 0 && waited.elapsed() < 20000)
            QTest::qWait(10);
        return started.count() > 0;
    }

    // Hands audio over in the broadcaster's chunk size.
    void record(const QByteArray& s16)
    {
        const auto* samples = reinterpret_cast<const short*>(s16.constData());
        const int frames = s16.size() / 4;
        for (int done = 0; done < frames; done += 512)
            recorder->record(samples + 2 * done, static_cast<ulong>(std::min(512, frames - done)));
    }

    // Runs a slot on the recorder's thread and returns once it has run.
    bool call(const char* slot)
    {
        return QMetaObject::invokeMethod(recorder.get(), slot, Qt::BlockingQueuedConnection);
    }

    // "A 1.0": one second of tone A handed over, then a drain; "enable",
    // "disable": the broadcaster's signals; any other step goes to `other`.
    // The recorder's switches counted in *switches.
    bool play(const QStringList& steps, int* switches = nullptr,
              const std::function<bool(const QString&)>& other = {})
    {
        for (const QString& step : steps) {
            const QStringList parts = step.split(' ');
            bool done = false;
            if (parts.size() == 2) {
                record(tone(parts.at(0), parts.at(1).toDouble()));
                done = call("writeDataToDisk");
            } else if (step == QLatin1String("enable") || step == QLatin1String("disable")) {
                done = call(step.toLatin1().constData());
                if (switches)
                    ++*switches;
            } else {
                done = other && other(step);
            }
            if (!done) {
                qWarning() << "Step failed:" << step;
                return false;
            }
        }
        return true;
    }

    bool end()
    {
        const bool finished = call("finish");
        recorder->quit();
        return recorder->wait(20000) && finished;
    }

    std::unique_ptr<DiskRecorder> recorder;
    QSignalSpy started;
    QSignalSpy failed;
    QSignalSpy resumed;
};

// A tmpfs of a few pages over the recordings folder, and a ballast file that
// takes whatever room is left in it.
class SmallDisk
{
public:
    explicit SmallDisk(const QString& folder)
        : m_folder(folder)
    {
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m,mode=0755") == 0;
        if (!m_mounted)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

    // Until the file system refuses even a byte.
    bool fill()
    {
        QFile ballast(ballastPath());
        if (!ballast.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, '\x55');
        while (ballast.write(block) == block.size()) {
        }
        while (ballast.write("x", 1) == 1) {
        }
        return true;
    }
    bool free() { return QFile::remove(ballastPath()); }

    // An append-only file takes writes at its end but refuses to be cut back,
    // as a file system short of room for its own bookkeeping may.
    static bool setAppendOnly(const QString& path, bool appendOnly)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = appendOnly ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

private:
    QString ballastPath() const { return m_folder + QStringLiteral("/ballast"); }

    QString m_folder;
    bool m_mounted = false;
    QString m_error;
};

// The descriptor this process holds open on `path`; -1 when none.
int descriptorOf(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(descriptors.filePath(name)).symLinkTarget() == target)
            return name.toInt();
    }
    return -1;
}

// From now until the calling thread ends, the kernel answers every size
// query of that thread on descriptor `fd` (fstat, fstatat, statx) with EIO,
// as a network file system that lost its server does; writes and cut-backs
// still reach the file system. Returns whether a size query now fails so.
bool refuseSizeQueries(int fd)
{
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
    constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#else
    constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#endif
    const std::vector<long> sizeQueries = {
#ifdef __NR_fstat
        __NR_fstat,
#endif
        __NR_newfstatat, __NR_statx};
    // Both architectures are little-endian: the descriptor is the low half of
    // the first argument.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(fd), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long query : sizeQueries) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(query), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Both hold for this thread alone: the test's own thread keeps its sizes.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        qWarning() << "No seccomp filter:" << std::strerror(errno);
        return false;
    }
    struct stat status;
    return ::fstat(fd, &status) != 0 && errno == EIO;
#else
    Q_UNUSED(fd)
    qWarning() << "Size queries can be refused on x86-64 and AArch64 only";
    return false;
#endif
}

QByteArray tone(const QString& name, double seconds)
{
    const Tone t = kTones.value(name);
    return odToneS16(seconds, t.left, t.right);
}

// Seconds of decoded stereo 44100 Hz audio.
double seconds(const QByteArray& s16)
{
    return s16.size() / 4.0 / kRate;
}

QByteArray window(const QByteArray& s16, double from, double to)
{
    const int first = static_cast<int>(from * kRate) * 4;
    const int last = static_cast<int>(to * kRate) * 4;
    return s16.mid(first, last - first);
}

// The tone in [from, to) of decoded audio, both channels within 2%.
bool hasTone(const QByteArray& s16, double from, double to, const QString& name)
{
    const QByteArray part = window(s16, from, to);
    const double left = odZeroCrossingHz(part, 2, 0, kRate);
    const double right = odZeroCrossingHz(part, 2, 1, kRate);
    const Tone expected = kTones.value(name);
    const bool ok = qAbs(left - expected.left) < expected.left * 0.02
        && qAbs(right - expected.right) < expected.right * 0.02;
    if (!ok)
        qWarning() << "Expected tone" << name << "in" << from << "-" << to << "s, found" << left << right;
    return ok;
}

// The tones one after the other, each over an equal share of `length`.
bool hasSegments(const QByteArray& decoded, double length, const QStringList& segments)
{
    const double each = length / segments.size();
    for (int i = 0; i < segments.size(); ++i) {
        if (!hasTone(decoded, (i + 0.2) * each, (i + 0.8) * each, segments.at(i)))
            return false;
    }
    return true;
}

// The recording as the user would meet it: an MP3 at 192 kbit/s, 44100 Hz
// stereo that decodes without an error. Returns the decoded audio.
QByteArray decodeRecording(const QString& path)
{
    const QJsonObject stream = odProbeAudioStream(path);
    if (stream.value("codec_name").toString() != "mp3" || stream.value("sample_rate").toString() != "44100"
        || stream.value("channels").toInt() != 2 || stream.value("bit_rate").toString() != "192000") {
        qWarning() << "Not an MP3 of 192 kbit/s, 44100 Hz stereo:" << stream;
        return {};
    }
    const ODMediaRun run = odDecodeToS16(path);
    if (!run.ran || run.exitCode != 0 || !run.errors.isEmpty()) {
        qWarning() << "Decoding failed:" << run.errors;
        return {};
    }
    return run.output;
}

// The length that `fed` seconds of audio must decode to: all of it (nothing
// left in the ring or the encoder), plus at most the encoder's delay and the
// padding of the last frame for each recording session.
bool hasLength(const QByteArray& decoded, double fed, int sessions = 1)
{
    const double length = seconds(decoded);
    const bool ok = length >= fed && length <= fed + 0.1 * sessions;
    if (!ok)
        qWarning() << "Decoded" << length << "s for" << fed << "s recorded in" << sessions << "session(s)";
    return ok;
}

} // namespace

class TestDiskRecorder : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void fileIsNamedAfterTheUid_data();
    void fileIsNamedAfterTheUid();
    void recordsTheMixInRealTime();
    void enableAndDisable_data();
    void enableAndDisable();
    void recordingsOfOneUidAppend();
    void endingTheThreadCompletesTheFile_data();
    void endingTheThreadCompletesTheFile();
    void unopenableFileIsReportedOnce_data();
    void unopenableFileIsReportedOnce();
    void portionsLargerThanAnEncoderSlice_data();
    void portionsLargerThanAnEncoderSlice();
    void fullDiskLosesOnlyWhatCameWhileFull_data();
    void fullDiskLosesOnlyWhatCameWhileFull();
};

void TestDiskRecorder::init()
{
    QVERIFY(QDir().mkpath(ODZavoriviManager::recordingLocation()));
}

void TestDiskRecorder::fileIsNamedAfterTheUid_data()
{
    QTest::addColumn<QString>("uid");
    QTest::newRow("plain") << "abc";
    QTest::newRow("blank and dash") << "7f3e-12 b";
    QTest::newRow("non-ASCII") << QString::fromUtf8("sé-ü");
}

void TestDiskRecorder::fileIsNamedAfterTheUid()
{
    QFETCH(QString, uid);
    const QString expected =
        QFileInfo(ODZavoriviManager::recordingLocation() + "/ZavoriviRecording_" + uid + ".mp3").absoluteFilePath();
    QCOMPARE(DiskRecorder::filenameForBroadcastUID(uid), expected);
    QCOMPARE(QFileInfo(expected).dir().dirName(), QStringLiteral("Recordings"));
}

// Four seconds, more than the ring holds, handed over in 100 ms chunks as the
// broadcaster does, drained by the recorder's own timer, and finished right
// after the last chunk: the file holds all of it.
void TestDiskRecorder::recordsTheMixInRealTime()
{
    ODLogCapture log;
    RecorderRun run("realtime", true);
    QCOMPARE(run.recorder->objectName(), QStringLiteral("disk_recorder_thread (not yet running)"));
    // Before the thread has built its ring, audio goes nowhere.
    run.record(tone("C", 0.5));

    QVERIFY(run.start());
    const QString path = DiskRecorder::filenameForBroadcastUID("realtime");
    QCOMPARE(run.started.count(), 1);
    QCOMPARE(run.started.at(0).at(0).toBool(), true);
    QCOMPARE(run.started.at(0).at(1).toString(), path);
    QCOMPARE(run.recorder->objectName(), QStringLiteral("disk_recorder_thread (running)"));
    QCOMPARE(log.count("[Recorder] start on thread ", false), 1);
    QCOMPARE(log.count("[Recorder] temporary file open with filename: " + path), 1);

    const QByteArray audio = tone("A", 4.0);
    const int chunk = kRate / 10 * 4;
    QElapsedTimer clock;
    clock.start();
    for (int offset = 0; offset < audio.size(); offset += chunk) {
        run.record(audio.mid(offset, chunk));
        const qint64 due = (offset / chunk + 1) * 100;
        while (clock.elapsed() < due)
            QTest::qWait(static_cast<int>(due - clock.elapsed()));
    }
    QVERIFY(run.end());
    QVERIFY(QFile::exists(path));

    const QByteArray decoded = decodeRecording(path);
    QVERIFY(!decoded.isEmpty());
    QVERIFY(hasLength(decoded, 4.0));
    QVERIFY(hasTone(decoded, 0.5, 3.5, "A"));
}

void TestDiskRecorder::enableAndDisable_data()
{
    QTest::addColumn<bool>("recording");
    // "A 1.0": hand over one second of tone A, then let the recorder drain;
    // "enable", "disable": the broadcaster's signals.
    QTest::addColumn<QStringList>("steps");
    // The tones the file must hold, one second each unless the step said otherwise.
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<double>("length");

    QTest::newRow("enabled throughout") << true << QStringList{"A 1.5"} << QStringList{"A"} << 1.5;
    QTest::newRow("made disabled, enabled later")
        << false << QStringList{"C 1.0", "enable", "A 1.0"} << QStringList{"A"} << 1.0;
    QTest::newRow("disable then enable leaves a gap")
        << true << QStringList{"A 1.0", "disable", "C 1.0", "enable", "B 1.0"} << QStringList{"A", "B"} << 2.0;
    QTest::newRow("disabled to the end") << true << QStringList{"A 1.0", "disable", "C 1.0"} << QStringList{"A"}
                                         << 1.0;
    QTest::newRow("enable while enabled") << true << QStringList{"A 1.0", "enable", "B 1.0"}
                                          << QStringList{"A", "B"} << 2.0;
}

void TestDiskRecorder::enableAndDisable()
{
    QFETCH(bool, recording);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, segments);
    QFETCH(double, length);

    const QString uid = QStringLiteral("switch-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    ODLogCapture log;
    RecorderRun run(uid, recording);
    QVERIFY(run.start());
    int switches = 0;
    QVERIFY(run.play(steps, &switches));
    QVERIFY(run.end());
    QCOMPARE(log.count("[Recorder] enable") + log.count("[Recorder] disable"), switches);

    const QByteArray decoded = decodeRecording(DiskRecorder::filenameForBroadcastUID(uid));
    QVERIFY(!decoded.isEmpty());
    QVERIFY(hasLength(decoded, length));
    QVERIFY(hasSegments(decoded, seconds(decoded), segments));
}

// A broadcast resumed under its uid continues the file: the first
// recording's bytes stay as they were and the second follows them.
void TestDiskRecorder::recordingsOfOneUidAppend()
{
    const QString path = DiskRecorder::filenameForBroadcastUID("resumed");
    QByteArray firstBytes;
    {
        RecorderRun first("resumed", true);
        QVERIFY(first.start());
        first.record(tone("A", 1.0));
        QVERIFY(first.end());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        firstBytes = file.readAll();
        QVERIFY(firstBytes.size() > 20000);
    }
    {
        RecorderRun second("resumed", true);
        QVERIFY(second.start());
        QCOMPARE(second.started.at(0).at(1).toString(), path);
        second.record(tone("B", 1.0));
        QVERIFY(second.end());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    QVERIFY(all.size() > firstBytes.size() * 19 / 10);
    QVERIFY(all.startsWith(firstBytes));

    const QByteArray decoded = decodeRecording(path);
    QVERIFY(!decoded.isEmpty());
    QVERIFY(hasLength(decoded, 2.0, 2));
    QVERIFY(hasTone(decoded, 0.2, 0.8, "A"));
    QVERIFY(hasTone(decoded, seconds(decoded) - 0.8, seconds(decoded) - 0.2, "B"));
}

// The application quitting on air ends the recorder's thread without a
// finish: the audio in the ring and in the encoder still reach the file.
void TestDiskRecorder::endingTheThreadCompletesTheFile_data()
{
    QTest::addColumn<bool>("deleteRunning");
    QTest::newRow("event loop told to exit") << false;
    QTest::newRow("deleted while running") << true;
}

void TestDiskRecorder::endingTheThreadCompletesTheFile()
{
    QFETCH(bool, deleteRunning);
    const QString uid = deleteRunning ? "deleted" : "exited";
    {
        RecorderRun run(uid, true);
        QVERIFY(run.start());
        // Less than one drain period after the start: nothing written yet.
        run.record(tone("A", 1.0));
        if (!deleteRunning) {
            run.recorder->quit();
            QVERIFY(run.recorder->wait(20000));
        }
    }
    const QByteArray decoded = decodeRecording(DiskRecorder::filenameForBroadcastUID(uid));
    QVERIFY(!decoded.isEmpty());
    QVERIFY(hasLength(decoded, 1.0));
    QVERIFY(hasTone(decoded, 0.2, 0.8, "A"));
}

void TestDiskRecorder::unopenableFileIsReportedOnce_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("Recordings is a file") << "file";
    QTest::newRow("Recordings missing") << "missing";
    QTest::newRow("recording name is a folder") << "folder";
    QTest::newRow("Recordings read-only") << "read-only";
}

void TestDiskRecorder::unopenableFileIsReportedOnce()
{
    QFETCH(QString, obstacle);
    const QString folder = ODZavoriviManager::recordingLocation();
    const QString path = DiskRecorder::filenameForBroadcastUID("blocked");
    QVERIFY(QDir(folder).removeRecursively());
    if (obstacle == "file") {
        QVERIFY(odWriteFile(folder, "not a folder"));
    } else if (obstacle == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (obstacle == "read-only") {
        if (geteuid() == 0)
            QSKIP("the superuser writes into read-only folders");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }

    ODLogCapture log;
    {
        RecorderRun run("blocked", true);
        QVERIFY(run.start());
        // The recorder keeps running idle: audio, drains and a finish change nothing.
        run.record(tone("A", 2.0));
        QVERIFY(run.call("writeDataToDisk"));
        QTest::qWait(2 * DiskRecorder::kWriteIntervalMs);
        QVERIFY(run.end());
        QCOMPARE(run.started.count(), 1);
        QCOMPARE(run.started.at(0).at(0).toBool(), false);
        QCOMPARE(run.started.at(0).at(1).toString(), QString());
    }
    QCOMPARE(log.count("[Recorder] Failed to open temporary file: " + path), 1);
    QCOMPARE(QFileInfo(path).isFile(), false);

    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::remove(folder);
    QDir(folder).removeRecursively();
}

void TestDiskRecorder::portionsLargerThanAnEncoderSlice_data()
{
    QTest::addColumn<int>("portionFrames");
    QTest::newRow("the usual portion") << DiskRecorder::kPortionSizeInBytes / 4;
    QTest::newRow("a slice and a bit") << 40000;
    QTest::newRow("the whole ring") << DiskRecorder::kRingBufferSizeInBytes / 4;
}

// The encoder hands a long call out in several pieces: the file must get each
// of them, in order, whatever count the call returns.
void TestDiskRecorder::portionsLargerThanAnEncoderSlice()
{
    QFETCH(int, portionFrames);
    const QString uid = QStringLiteral("portion-%1").arg(portionFrames);
    RecorderRun run(uid, true, portionFrames * 4);
    QVERIFY(run.start());
    // Less than the ring holds, drained at once: one or two portions.
    run.record(tone("A", 0.7) + tone("B", 0.7));
    QVERIFY(run.call("writeDataToDisk"));
    QVERIFY(run.end());

    const QByteArray decoded = decodeRecording(DiskRecorder::filenameForBroadcastUID(uid));
    QVERIFY(!decoded.isEmpty());
    QVERIFY(hasLength(decoded, 1.4));
    QVERIFY(hasTone(decoded, 0.1, 0.6, "A"));
    QVERIFY(hasTone(decoded, 0.8, 1.3, "B"));
}

void TestDiskRecorder::fullDiskLosesOnlyWhatCameWhileFull_data()
{
    // As in enableAndDisable, plus "fill" (the disk takes nothing more),
    // "free" (the ballast goes), "no-cut"/"cut" (the recording file is made
    // append-only and back: cutting it back fails) and "no-size" (the
    // recorder's thread can no longer read the file's size). Tone C is only
    // fed while the disk is full or recording is off.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<double>("length");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("resumptions");

    QTest::newRow("full for two drains, then room again")
        << QStringList{"A 1.4", "fill", "C 1.0", "C 0.5", "free", "B 1.4"} << QStringList{"A", "B"} << 2.8 << 1 << 1;
    QTest::newRow("full twice") << QStringList{"A 1.0", "fill", "C 0.5", "free", "B 1.0", "fill", "C 0.5", "free", "A 1.0"}
                                << QStringList{"A", "B", "A"} << 3.0 << 2 << 2;
    QTest::newRow("full to the end") << QStringList{"A 1.4", "fill", "C 1.0"} << QStringList{"A"} << 1.4 << 1 << 0;
    QTest::newRow("switched off while full, on once there is room")
        << QStringList{"A 1.0", "fill", "C 0.5", "disable", "C 0.5", "free", "enable", "B 1.0"}
        << QStringList{"A", "B"} << 2.0 << 1 << 0;
    QTest::newRow("switched on again while still full")
        << QStringList{"A 1.0", "fill", "C 0.5", "disable", "enable", "C 0.5", "free", "B 1.0"}
        << QStringList{"A", "B"} << 2.0 << 2 << 1;
    // The half write and the probe's zeros stay in the file; the frames
    // written after them must survive the next cut-back.
    QTest::newRow("cut-back refused while full and after")
        << QStringList{"A 1.0", "fill", "no-cut", "C 0.5", "free", "B 1.0", "cut", "fill", "C 0.5", "free", "A 1.0"}
        << QStringList{"A", "B", "A"} << 3.0 << 2 << 2;
    // "no-size": from then on the file's size cannot be read by the recorder
    // (EIO). The end must not become 0 then, or the next cut-back that works
    // takes all but the start of the recording.
    QTest::newRow("cut-back refused and the size unreadable")
        << QStringList{"A 1.0", "fill", "no-cut", "no-size", "C 0.5", "free", "B 1.0", "cut", "fill", "C 0.5", "free", "A 1.0"}
        << QStringList{"A", "B", "A"} << 3.0 << 2 << 2;
}

// A full disk used to end the recording for good: the file never grew again.
void TestDiskRecorder::fullDiskLosesOnlyWhatCameWhileFull()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, segments);
    QFETCH(double, length);
    QFETCH(int, failures);
    QFETCH(int, resumptions);
    if (!s_privateMounts)
        QSKIP(qPrintable(QStringLiteral("needs mounts of its own (run as root): ") + s_privateMountsError));

    SmallDisk disk(ODZavoriviManager::recordingLocation());
    QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
    const QString uid = QStringLiteral("full");
    const QString path = DiskRecorder::filenameForBroadcastUID(uid);
    ODLogCapture log;
    {
        RecorderRun run(uid, true);
        QVERIFY(run.start());
        QVERIFY(run.play(steps, nullptr, [&disk, &path, &run](const QString& step) {
            if (step == QLatin1String("no-size")) {
                const int fd = descriptorOf(path);
                bool refused = false;
                return fd >= 0
                    && QMetaObject::invokeMethod(
                           run.recorder.get(), [fd, &refused] { refused = refuseSizeQueries(fd); },
                           Qt::BlockingQueuedConnection)
                    && refused;
            }
            if (step == QLatin1String("no-cut") || step == QLatin1String("cut"))
                return SmallDisk::setAppendOnly(path, step == QLatin1String("no-cut"));
            return step == QLatin1String("fill") ? disk.fill() : step == QLatin1String("free") && disk.free();
        }));
        QVERIFY(run.end());
        QCOMPARE(run.failed.count(), failures);
        QCOMPARE(run.resumed.count(), resumptions);
    }
    QCOMPARE(log.count("[Recorder] Failed to write to the recording file: ", false), failures);
    if (failures > 0)
        QVERIFY(log.count("[Recorder] Failed to write to the recording file: No space left on device", false) > 0);

    // Whole frames only: a write cut short by the full disk was taken back.
    const QByteArray decoded = decodeRecording(path);
    QVERIFY(!decoded.isEmpty());
    // Each full period may still keep what fitted into the last page of the
    // file (4 KiB, 0.17 s) and loses what the encoder held back (0.04 s);
    // each new stream adds its start-up frames.
    const double decodedLength = seconds(decoded);
    QVERIFY2(decodedLength > length - 0.1 * failures && decodedLength < length + 0.1 + 0.3 * failures,
             qPrintable(QStringLiteral("%1 s decoded for %2 s recorded while there was room").arg(decodedLength).arg(length)));
    QVERIFY(hasSegments(decoded, decodedLength, segments));
    QVERIFY(QFile::remove(path));
}

int main(int argc, char** argv)
{
    // Before any thread exists: a process with threads cannot have mounts of
    // its own. Ours must never reach the rest of the machine.
    if (::unshare(CLONE_NEWNS) != 0)
        s_privateMountsError = QString::fromLocal8Bit(std::strerror(errno));
    else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        s_privateMountsError = QStringLiteral("private mounts: ") + QString::fromLocal8Bit(std::strerror(errno));
    else
        s_privateMounts = true;

    ODTestEnvironment environment;
    if (!environment.isValid())
        return 2;
    environment.applyToThisProcess();
    QCoreApplication application(argc, argv);
    TestDiskRecorder test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_diskrecorder.moc"
