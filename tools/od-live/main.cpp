// od-live: goes live with the real engine and no window.
//
//   od-live --host H --port P --mount M --uid U [--title T] [--genre G]
//           [--encoder TYPE] [--options JSON] [--input DEVICE:CH,CH ...]
//           [--playlist FILE ...] [--seconds S] [--user ID] [--buffer-ms N]
//
// Starts the broadcaster on its own thread, opens the listed channels of each
// input device, sets the encoder type and options when given (type first, as
// the go-live control does), starts the broadcast and stops it S seconds
// later (10 unless given); then ends the engine as the application does at
// quit. With --playlist (repeatable) the files make a playlist that starts
// playing into the mix as the broadcast is requested, each item after the
// other, through the playlist's own generator and decoders; then --input may
// be left out (no device is opened, the engine's silence feed carries the
// playlist). The playlist's index and state changes are printed as well. Every signal of the engine is printed on standard output, one line
// each, after the milliseconds since the start; the tool's own requests are
// printed the same way after a ">". SIGINT or SIGTERM ends the engine at once
// without stopping the broadcast first, as quitting the application on air
// does. The recording and the recordings database go to the application's
// data folder (under XDG_DATA_HOME); --user names the signed-in user whose
// record the broadcast gets. The engine's log lines go to standard error.
//
// Exit status: 0 when the broadcast ran its time, 1 when the inputs could not
// be opened or the engine did not start, 2 on a usage error.

#include "app/odapplication.h"
#include "audio/odaudiotypes.h"
#include "engine/diskrecorder.h"
#include "engine/ondelobroadcaster.h"
#include "ondelobuildconfig.h"
#include "playlist/playlist.h"
#include "playlist/playlistaudiogenerator.h"
#include "playlist/playlistaudioinput.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kQuitAfterStopMs = 1000;

QElapsedTimer s_clock;
QMutex s_outputMutex;

// One line of standard output, after the milliseconds since the start.
void say(const QString& line)
{
    QMutexLocker locker(&s_outputMutex);
    std::fprintf(stdout, "%8lld ms  %s\n", static_cast<long long>(s_clock.elapsed()), qPrintable(line));
    std::fflush(stdout);
}

void logToStandardError(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker locker(&s_outputMutex);
    std::fprintf(stderr, "%8lld ms  %s\n", static_cast<long long>(s_clock.elapsed()), qPrintable(message));
}

int usage(const QString& problem)
{
    QTextStream(stderr) << "od-live: " << problem << "\nSee od-live --help.\n";
    return 2;
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString deviceNames(const AudioDeviceInfoList& devices)
{
    QStringList names;
    for (const AudioDeviceInfo& device : devices)
        names << device.name;
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// "Mic48:0,1" -> the device's channels at gain 1.0; false when malformed.
bool parseInput(const QString& text, DeviceChannelList& channels)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == text.size() - 1)
        return false;
    const QString device = text.left(colon);
    for (const QString& number : text.mid(colon + 1).split(QLatin1Char(','))) {
        bool ok = false;
        const int channel = number.toInt(&ok);
        if (!ok || channel < 0)
            return false;
        channels << DeviceChannel(device, channel, 1.0f);
    }
    return true;
}

// SIGINT and SIGTERM reach the event loop through a socket pair.
int s_signalSockets[2] = {-1, -1};

void handleSignal(int)
{
    const char byte = 1;
    (void)!::write(s_signalSockets[0], &byte, 1);
}

// Stands where the window object stands: its requests reach the engine
// through queued connections, in the order it makes them.
class Controller : public QObject
{
    Q_OBJECT

signals:
    void setInputChannels(DeviceChannelList deviceChannels, int bufferSizeInMilliseconds);
    void setEncoderType(QString encoderType);
    void setEncoderOptions(QVariantMap options);
    void startBroadcast(QString uid, QString title, QString categoryName, QString host, int port, QString mount);
    void stopBroadcast();
};

} // namespace

int main(int argc, char** argv)
{
    s_clock.start();
    std::signal(SIGPIPE, SIG_IGN);
    // A tool for machines without a display: the application object is a
    // widget application underneath.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QCoreApplication::setOrganizationName(QStringLiteral("ondelo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(OD_BUILD_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral("Ondelo"));
    ODApplication application(argc, argv);
    qInstallMessageHandler(logToStandardError);
    ODRegisterAudioMetaTypes();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Goes live with the broadcast engine, without a window."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Streaming server host."),
                                        QStringLiteral("H"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Streaming server port."),
                                        QStringLiteral("P"));
    const QCommandLineOption mountOption(QStringLiteral("mount"), QStringLiteral("Mount, e.g. /live."),
                                         QStringLiteral("M"));
    const QCommandLineOption uidOption(QStringLiteral("uid"), QStringLiteral("Broadcast uid."), QStringLiteral("U"));
    const QCommandLineOption titleOption(QStringLiteral("title"), QStringLiteral("Broadcast title."),
                                         QStringLiteral("T"), QStringLiteral("od-live"));
    const QCommandLineOption genreOption(QStringLiteral("genre"), QStringLiteral("Category name."),
                                         QStringLiteral("G"), QString());
    const QCommandLineOption encoderOption(QStringLiteral("encoder"),
                                           QStringLiteral("Encoder type (aacfdk, mp3lame); the engine's default "
                                                          "when absent."),
                                           QStringLiteral("TYPE"));
    const QCommandLineOption optionsOption(QStringLiteral("options"),
                                           QStringLiteral("Encoder options as a JSON object."),
                                           QStringLiteral("JSON"));
    const QCommandLineOption inputOption(QStringLiteral("input"),
                                         QStringLiteral("Input device and channels, e.g. Mic48:0,1 (repeatable)."),
                                         QStringLiteral("DEVICE:CH,CH"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Length of the broadcast."),
                                           QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("Signed-in user id."),
                                        QStringLiteral("ID"), QString());
    const QCommandLineOption bufferOption(QStringLiteral("buffer-ms"),
                                          QStringLiteral("Capture buffer size in milliseconds (the application's default latency)."),
                                          QStringLiteral("N"), QStringLiteral("50"));
    const QCommandLineOption playlistOption(QStringLiteral("playlist"),
                                            QStringLiteral("Audio file to play into the mix, in order (repeatable)."),
                                            QStringLiteral("FILE"));
    parser.addOptions({hostOption, portOption, mountOption, uidOption, titleOption, genreOption, encoderOption,
                       optionsOption, inputOption, playlistOption, secondsOption, userOption, bufferOption});
    parser.process(application);

    for (const QCommandLineOption& required : {hostOption, portOption, mountOption, uidOption}) {
        if (!parser.isSet(required))
            return usage(QStringLiteral("--%1 is required").arg(required.names().constFirst()));
    }
    if (!parser.isSet(inputOption) && !parser.isSet(playlistOption))
        return usage(QStringLiteral("--input or --playlist is required"));
    QStringList playlistFiles;
    for (const QString& file : parser.values(playlistOption)) {
        const QFileInfo info(file);
        if (!info.isFile())
            return usage(QStringLiteral("--playlist takes an audio file, not %1").arg(file));
        playlistFiles << info.absoluteFilePath();
    }
    bool ok = false;
    const int port = parser.value(portOption).toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return usage(QStringLiteral("--port takes a port number"));
    const double seconds = parser.value(secondsOption).toDouble(&ok);
    if (!ok || seconds <= 0)
        return usage(QStringLiteral("--seconds takes a positive number"));
    const int bufferMs = parser.value(bufferOption).toInt(&ok);
    if (!ok || bufferMs <= 0)
        return usage(QStringLiteral("--buffer-ms takes a positive number"));
    DeviceChannelList channels;
    for (const QString& input : parser.values(inputOption)) {
        if (!parseInput(input, channels))
            return usage(QStringLiteral("--input takes DEVICE:CH,CH, not %1").arg(input));
    }
    QVariantMap options;
    if (parser.isSet(optionsOption)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(parser.value(optionsOption).toUtf8(), &error);
        if (!document.isObject())
            return usage(QStringLiteral("--options takes a JSON object: %1").arg(error.errorString()));
        options = document.object().toVariantMap();
    }

    application.setCurrentUserID(parser.value(userOption));

    auto* engine = new OndeloBroadcaster();

    // The playlist as the application sets it up: its generator fills the
    // engine's playlist input, and the two talk through queued connections.
    Playlist* playlist = nullptr;
    PlaylistAudioGenerator* generator = nullptr;
    if (!playlistFiles.isEmpty()) {
        playlist = new Playlist(QStringLiteral("Default playlist"));
        for (const QString& file : qAsConst(playlistFiles))
            playlist->addItem(file, -1);
        generator = new PlaylistAudioGenerator(qobject_cast<PlaylistAudioInput*>(engine->playlistInput()));
        PlaylistAudioGenerator::connectPlaylist(playlist, generator);
        QObject::connect(generator, &PlaylistAudioGenerator::internalError, &application,
                         [](QString error) { say(QStringLiteral("playlist internalError(%1)").arg(quoted(error))); });
        QObject::connect(playlist, &Playlist::indexChanged, &application, [playlist] {
            say(QStringLiteral("playlist index %1").arg(playlist->getCurrentIndex()));
        });
        QObject::connect(playlist, &Playlist::stateChanged, &application, [playlist] {
            static const char* const names[] = {"none", "stopped", "playing", "paused"};
            say(QStringLiteral("playlist state %1").arg(QLatin1String(names[playlist->getState()])));
        });
        generator->start();
    }
    Controller controller;
    QObject::connect(&controller, &Controller::setInputChannels, engine, &OndeloBroadcaster::setInputChannels,
                     Qt::QueuedConnection);
    QObject::connect(&controller, &Controller::setEncoderType, engine, &OndeloBroadcaster::setEncoderType,
                     Qt::QueuedConnection);
    QObject::connect(&controller, &Controller::setEncoderOptions, engine, &OndeloBroadcaster::setEncoderOptions,
                     Qt::QueuedConnection);
    QObject::connect(&controller, &Controller::startBroadcast, engine, &OndeloBroadcaster::broadcast,
                     Qt::QueuedConnection);
    QObject::connect(&controller, &Controller::stopBroadcast, engine, &OndeloBroadcaster::stop,
                     Qt::QueuedConnection);

    // Every report of the engine, as the window object would receive it.
    const auto queued = Qt::QueuedConnection;
    QObject::connect(engine, &OndeloBroadcaster::notifyAudioInitialized, &application,
                     [](bool initialized) { say(QStringLiteral("notifyAudioInitialized(%1)").arg(boolText(initialized))); },
                     queued);
    QObject::connect(engine, &OndeloBroadcaster::setInputChannelResult, &application,
                     [](bool success, QString device, QString userFriendly, QString technical) {
                         say(QStringLiteral("setInputChannelResult(%1, %2, %3, %4)")
                                 .arg(boolText(success), quoted(device), quoted(userFriendly), quoted(technical)));
                     },
                     queued);
    QObject::connect(engine, &OndeloBroadcaster::setMonitoringResult, &application,
                     [](bool success, QString device, QString userFriendly, QString technical) {
                         say(QStringLiteral("setMonitoringResult(%1, %2, %3, %4)")
                                 .arg(boolText(success), quoted(device), quoted(userFriendly), quoted(technical)));
                     },
                     queued);
    QObject::connect(engine, &OndeloBroadcaster::peaksUpdated, &application,
                     [](DeviceChannelPeakMap inputs, short left, short right) {
                         say(QStringLiteral("peaksUpdated(%1 input channels, %2, %3)")
                                 .arg(inputs.size())
                                 .arg(left)
                                 .arg(right));
                     },
                     queued);
    QObject::connect(engine, &OndeloBroadcaster::stopped, &application, [] { say(QStringLiteral("stopped()")); },
                     queued);
    QObject::connect(engine, &OndeloBroadcaster::connectionStatusChanged, &application,
                     [](QString status, int secondsUntilReconnect) {
                         say(QStringLiteral("connectionStatusChanged(%1, %2)").arg(quoted(status)).arg(secondsUntilReconnect));
                     },
                     queued);
    QObject::connect(engine, &OndeloBroadcaster::broadcastAttempted, &application,
                     [](bool success, bool reconnecting) {
                         say(QStringLiteral("broadcastAttempted(%1, %2)").arg(boolText(success), boolText(reconnecting)));
                     },
                     queued);
    QObject::connect(engine, &OndeloBroadcaster::enableRecording, &application,
                     [] { say(QStringLiteral("enableRecording()")); }, queued);
    QObject::connect(engine, &OndeloBroadcaster::disableRecording, &application,
                     [] { say(QStringLiteral("disableRecording()")); }, queued);
    QObject::connect(engine, &OndeloBroadcaster::recordingStarted, &application,
                     [](bool success, QString filename) {
                         say(QStringLiteral("recordingStarted(%1, %2)").arg(boolText(success), quoted(filename)));
                     },
                     queued);
    QObject::connect(engine, &OndeloBroadcaster::recordingStateChanged, &application,
                     [](QString state) { say(QStringLiteral("recordingStateChanged(%1)").arg(quoted(state))); }, queued);
    QObject::connect(engine, &OndeloBroadcaster::setEncoderOptions, &application,
                     [](QVariantMap encoderOptions) {
                         say(QStringLiteral("setEncoderOptions(%1)")
                                 .arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(encoderOptions))
                                                            .toJson(QJsonDocument::Compact))));
                     },
                     queued);

    int exitCode = 0;
    bool live = false;
    QTimer stopTimer;
    stopTimer.setSingleShot(true);
    stopTimer.setTimerType(Qt::PreciseTimer);
    stopTimer.setInterval(static_cast<int>(seconds * 1000));

    // The first device lists: the backend is up, inputs can be opened.
    QObject::connect(engine, &OndeloBroadcaster::notifyAvailableDevices, &application,
                     [&](AudioDeviceInfoList inputs, AudioDeviceInfoList outputs, bool reloaded) {
                         say(QStringLiteral("notifyAvailableDevices(%1, %2, %3)")
                                 .arg(deviceNames(inputs), deviceNames(outputs), boolText(reloaded)));
                         if (reloaded)
                             return;
                         QStringList requested;
                         for (const DeviceChannel& channel : channels)
                             requested << QStringLiteral("%1:%2").arg(channel.deviceName).arg(channel.channel);
                         say(QStringLiteral("> setInputChannels(%1, %2)").arg(requested.join(QLatin1Char(' '))).arg(bufferMs));
                         emit controller.setInputChannels(channels, bufferMs);
                     },
                     queued);
    // Its one success ends the input selection: go live.
    QObject::connect(engine, &OndeloBroadcaster::setInputChannelResult, &application,
                     [&](bool success, QString deviceName) {
                         if (live)
                             return;
                         if (!success) {
                             say(QStringLiteral("> could not open %1").arg(deviceName));
                             exitCode = 1;
                             return;
                         }
                         if (exitCode != 0) {
                             QCoreApplication::exit(exitCode);
                             return;
                         }
                         live = true;
                         if (parser.isSet(encoderOption)) {
                             say(QStringLiteral("> setEncoderType(%1)").arg(parser.value(encoderOption)));
                             emit controller.setEncoderType(parser.value(encoderOption));
                         }
                         if (parser.isSet(optionsOption)) {
                             say(QStringLiteral("> setEncoderOptions(%1)").arg(parser.value(optionsOption)));
                             emit controller.setEncoderOptions(options);
                         }
                         say(QStringLiteral("> broadcast(%1, %2, %3, %4, %5, %6)")
                                 .arg(quoted(parser.value(uidOption)), quoted(parser.value(titleOption)),
                                      quoted(parser.value(genreOption)), parser.value(hostOption))
                                 .arg(port)
                                 .arg(parser.value(mountOption)));
                         emit controller.startBroadcast(parser.value(uidOption), parser.value(titleOption),
                                                        parser.value(genreOption), parser.value(hostOption), port,
                                                        parser.value(mountOption));
                         if (playlist) {
                             say(QStringLiteral("> playlist start()"));
                             playlist->start();
                         }
                         stopTimer.start();
                     },
                     queued);
    QObject::connect(&stopTimer, &QTimer::timeout, &application, [&] {
        say(QStringLiteral("> stop()"));
        emit controller.stopBroadcast();
    });
    // The stop has been carried out. The application is never quit within
    // moments of a stop; a second lets the socket hand the server the end of
    // the stream before the engine and its client go.
    QObject::connect(engine, &OndeloBroadcaster::stopped, &application,
                     [] { QTimer::singleShot(kQuitAfterStopMs, [] { QCoreApplication::exit(0); }); }, queued);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_signalSockets) == 0) {
        auto* notifier = new QSocketNotifier(s_signalSockets[1], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [&] {
            char byte;
            (void)!::read(s_signalSockets[1], &byte, 1);
            say(QStringLiteral("> quit on a signal%1").arg(live ? QStringLiteral(", on air") : QString()));
            QCoreApplication::exit(live ? 0 : 1);
        });
        std::signal(SIGINT, handleSignal);
        std::signal(SIGTERM, handleSignal);
    }

    engine->moveToThread(engine);
    engine->start(QThread::InheritPriority);
    const int result = application.exec();

    // The playlist's threads write the engine's input: they end first.
    PlaylistAudioGenerator::shutdown(generator);
    delete playlist;
    engine->quit();
    engine->wait();
    delete engine;
    say(QStringLiteral("> ended; recording %1").arg(DiskRecorder::filenameForBroadcastUID(parser.value(uidOption))));
    return result;
}

#include "main.moc"
