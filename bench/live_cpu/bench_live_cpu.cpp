// CPU cost of going live: the whole engine process (od-live) against ffmpeg
// doing the same job from the same device, one after the other, in one run.
//
//   bench_live_cpu [--seconds S] [--bin DIR]
//
// The job: one paced test audio interface at 48000 Hz (two channels, a tone
// on each), resampled to 44100 Hz, encoded to AAC at 128 kbit/s and streamed
// to a local icecast2, and recorded to an MP3 file at 192 kbit/s. od-live runs
// the real engine (capture, both mixes, meters, the AAC stream, the disk
// recorder's MP3); ffmpeg captures from the same ALSA device, resamples once
// and splits into an AAC stream to the same icecast2 and an MP3 file.
//
// Each process's CPU time (user + system) comes from wait4's rusage over its
// whole run of S seconds (60 unless given); the script prints both as CPU
// seconds per hour of broadcast and their ratio (ours / ffmpeg's: below 1.0
// the engine is cheaper). Both outputs are checked to exist, so a failed run
// does not pass for a cheap one.

#include "common/odmediatools.h"
#include "common/odtestaudiodevices.h"
#include "common/odtestenvironment.h"
#include "common/odtesticecastserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Run {
    bool ok = false;
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

double seconds(const timeval& t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

// Runs the program to its end with its output in `logPath`; its CPU time.
Run runMeasured(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                const QString& logPath)
{
    Run run;
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStorage;
    for (const QString& entry : environment.toStringList())
        envStorage.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& item : envStorage)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = logPath.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    QElapsedTimer wall;
    wall.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        QTextStream(stderr) << "could not start " << program << "\n";
        return run;
    }
    int status = 0;
    rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = wall.elapsed() / 1000.0;
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        QTextStream(stderr) << program << " failed; its output is in " << logPath << "\n";
    return run;
}

bool hasAudio(const QString& path, double seconds)
{
    const double duration = odProbeDuration(path);
    if (duration < seconds * 0.8) {
        QTextStream(stderr) << path << " holds " << duration << " s, not " << seconds << " s\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ODTestEnvironment environment;
    if (!environment.isValid())
        return 2;
    environment.applyToThisProcess();
    QCoreApplication application(argc, argv);

    double broadcastSeconds = 60;
    QString binFolder = QCoreApplication::applicationDirPath();
    const QStringList arguments = application.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--seconds"))
            broadcastSeconds = arguments.at(i + 1).toDouble();
        else if (arguments.at(i) == QLatin1String("--bin"))
            binFolder = arguments.at(i + 1);
    }
    QTextStream out(stdout);

    ODTestAudioDevices devices(environment.root() + QStringLiteral("/audio"));
    if (!devices.create({{QStringLiteral("Mic48"), 48000, 2, {500, 1100}, false},
                         {QStringLiteral("Spk44"), 44100, 2, {}, true}},
                        20.0, QStringLiteral("Mic48"), QStringLiteral("Spk44"))) {
        QTextStream(stderr) << devices.errorString() << "\n";
        return 1;
    }
    ODTestIcecastServer icecast(environment.root() + QStringLiteral("/icecast"));
    icecast.addAdmittingMount(QStringLiteral("/engine"));
    icecast.addRefusingMount(QStringLiteral("/ffmpeg"));
    if (!icecast.start()) {
        QTextStream(stderr) << "icecast2 did not start: " << icecast.errorLog() << "\n";
        return 1;
    }

    QProcessEnvironment childEnvironment = environment.processEnvironment();
    devices.applyTo(childEnvironment);
    const QString seconds = QString::number(broadcastSeconds);

    const Run ours = runMeasured(
        QDir(binFolder).filePath(QStringLiteral("od-live")),
        {"--host", icecast.host(), "--port", QString::number(icecast.port()), "--mount", "/engine", "--uid",
         "bench", "--encoder", "aacfdk", "--options", R"({"bits_per_second": 128000})", "--input", "Mic48:0,1",
         "--seconds", seconds},
        childEnvironment, environment.root() + QStringLiteral("/od-live.log"));
    const QString recording = environment.applicationDataDir() + QStringLiteral("/Recordings/ZavoriviRecording_bench.mp3");

    const QString ffmpegRecording = environment.root() + QStringLiteral("/ffmpeg.mp3");
    const QString target = QStringLiteral("icecast://source:%1@%2:%3/ffmpeg")
                               .arg(QLatin1String(ODTestIcecastServer::kSourcePassword), icecast.host())
                               .arg(icecast.port());
    const Run reference = runMeasured(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-v", "error", "-f", "alsa", "-sample_rate", "48000", "-channels", "2", "-t", seconds, "-i",
         "Mic48", "-filter_complex", "[0:a]aresample=44100,asplit=2[stream][file]", "-map", "[stream]", "-c:a",
         "aac", "-b:a", "128k", "-content_type", "audio/aac", "-f", "adts", target, "-map", "[file]", "-c:a",
         "libmp3lame", "-b:a", "192k", "-y", ffmpegRecording},
        childEnvironment, environment.root() + QStringLiteral("/ffmpeg.log"));

    if (!ours.ok || !reference.ok)
        return 1;
    icecast.terminate();
    if (!hasAudio(recording, broadcastSeconds) || !hasAudio(ffmpegRecording, broadcastSeconds)
        || !hasAudio(icecast.dumpPath(QStringLiteral("/engine")), broadcastSeconds)
        || !hasAudio(icecast.dumpPath(QStringLiteral("/ffmpeg")), broadcastSeconds))
        return 1;

    const double perHour = 3600.0 / broadcastSeconds;
    out << QStringLiteral("Broadcast of %1 s: 48000 Hz input resampled, AAC 128 kbit/s to icecast2, MP3 192 kbit/s "
                          "recording\n")
               .arg(broadcastSeconds);
    out << QStringLiteral("od-live (whole engine process): %1 CPU s in %2 s = %3 CPU s per hour of broadcast\n")
               .arg(ours.cpuSeconds, 0, 'f', 2)
               .arg(ours.wallSeconds, 0, 'f', 1)
               .arg(ours.cpuSeconds * perHour, 0, 'f', 1);
    out << QStringLiteral("ffmpeg (same job, same device): %1 CPU s in %2 s = %3 CPU s per hour of broadcast\n")
               .arg(reference.cpuSeconds, 0, 'f', 2)
               .arg(reference.wallSeconds, 0, 'f', 1)
               .arg(reference.cpuSeconds * perHour, 0, 'f', 1);
    out << QStringLiteral("ratio od-live / ffmpeg: %1\n").arg(ours.cpuSeconds / reference.cpuSeconds, 0, 'f', 2);
    return 0;
}
