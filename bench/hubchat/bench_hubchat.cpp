// Latency from a push-hub frame leaving the hub to its chat row, against a
// bare QWebSocket client that only parses the frame, in one run.

#include "bridge/odhubsocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Each client gets kPushes measured pushes, preceded by kWarmUp pushes whose times are dropped:
// 520 rounds in all.
constexpr int kPushes = 500;
constexpr int kWarmUp = 20;
// Every pushed comment frame names this channel.
const QString kChannel = QStringLiteral("production;user;1");

// What the scene reports back.
class Probe : public QObject
{
    Q_OBJECT
public:
    // Starts at -1, which matches no pushed id (the bare client's start at 1, the scene's at
    // 100000), so a wait cannot end before a row arrives.
    int lastId = -1;
    bool isSubscribed = false;
    // Called by the scene through the "probe" context property; main polls the fields rather than
    // listening to changed().
    Q_INVOKABLE void rowAdded(int id) { lastId = id; emit changed(); }
    Q_INVOKABLE void subscribed() { isSubscribed = true; emit changed(); }
signals:
    void changed();
};

// A hub just big enough: answers every frame with a sequence number.
class Hub : public QObject
{
    Q_OBJECT
public:
    // Local, unencrypted; listen() asks for port 0, so the system picks a free one.
    QWebSocketServer server{QStringLiteral("bench-hub"), QWebSocketServer::NonSecureMode};
    // Kept in the order the clients connect: main relies on index 0 being the bare client and
    // index 1 the scene.
    std::vector<QWebSocket*> sockets;

    bool listen()
    {
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            // One signal can stand for several queued connections, so all of them are drained.
            while (QWebSocket* socket = server.nextPendingConnection()) {
                sockets.push_back(socket);
                connect(socket, &QWebSocket::textMessageReceived, this, [socket](const QString& text) {
                    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
                    // Only frames carrying "_seq" get an answer; anything else the clients send is
                    // ignored.
                    if (!frame.contains(QStringLiteral("_seq")))
                        return;
                    // The answer echoes the frame's "_seq" as "seq", so the client can match it to
                    // its request.
                    QJsonObject answer{{QStringLiteral("type"), QStringLiteral("callback")},
                                       {QStringLiteral("seq"), frame.value(QStringLiteral("_seq"))}};
                    // A hubConnect request is answered with an id object; every other request gets
                    // plain true.
                    if (frame.value(QStringLiteral("type")).toString() == QLatin1String("hubConnect"))
                        answer.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("id"), QStringLiteral("bench.1")}});
                    else
                        answer.insert(QStringLiteral("data"), true);
                    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
                });
            }
        });
        // False when no port can be had; main then exits with 2.
        return server.listen(QHostAddress::LocalHost, 0);
    }
    // Meaningful only after listen() succeeded, as serverPort() is 0 until then.
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/v2/websocket/").arg(server.serverPort()); }
};

// The id goes both into data.id, which the clients report, and into the content, so no two frames
// are the same text.
QString commentFrame(int id)
{
    QJsonObject comment{{QStringLiteral("id"), id},
                        {QStringLiteral("user_id"), 3},
                        {QStringLiteral("name"), QStringLiteral("Ada")},
                        {QStringLiteral("image_url"), QStringLiteral("")},
                        {QStringLiteral("url"), QStringLiteral("http://127.0.0.1/ada")},
                        {QStringLiteral("content"), QStringLiteral("Hello from the bench http://example.org/x %1").arg(id)},
                        {QStringLiteral("timestamp"), 1700000000}};
    QJsonObject frame{{QStringLiteral("type"), QStringLiteral("comment:created")},
                      {QStringLiteral("channel"), kChannel},
                      {QStringLiteral("data"), comment}};
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

// Polls rather than blocking: done() is checked first, then events run for up to 5 ms a round, so
// a condition already true returns at once even with a zero timeout.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Microseconds from sending frame `id` to `lastId()` reporting it; -1 when it never arrives.
double measureOne(QWebSocket* hubSide, const std::function<int()>& lastId, int id)
{
    // The frame is serialised before the timer starts, so building the JSON is not counted.
    const QString frame = commentFrame(id);
    QElapsedTimer timer;
    timer.start();
    hubSide->sendTextMessage(frame);
    // Pushes the bytes out now instead of on a later event-loop turn, so the timer measures
    // delivery, not queueing.
    hubSide->flush();
    // Exact equality: a client still reporting the previous push's id does not end the wait.
    if (!waitFor([&] { return lastId() == id; }, 10000)) {
        std::fprintf(stderr, "push %d never arrived\n", id);
        return -1;
    }
    return timer.nsecsElapsed() / 1000.0;
}

// Takes a copy, so sorting leaves the caller's order alone; needs at least one value. Index rounds
// p·(n−1): with 500 values, p 0.95 gives 474.05+0.5 → 474 and p 0.5 gives 250.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

// The scene logs every frame, as in the application, whose handler writes a file.
QFile* s_log = nullptr;
// Installed only when the log opened, so s_log is set whenever this runs; each message becomes one
// line.
void logToFile(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (s_log) {
        s_log->write(message.toUtf8());
        s_log->write("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Truncated on each run, so the file holds this run's lines alone.
    QFile log(QDir::temp().filePath(QStringLiteral("bench_hubchat.log")));
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        s_log = &log;
        qInstallMessageHandler(logToFile);
    }
    Hub hub;
    // Setup failures end with 2; a push that never arrives ends with 1.
    if (!hub.listen()) {
        std::fprintf(stderr, "no port for the hub\n");
        return 2;
    }

    // The reference: a bare client that parses each frame.
    QWebSocket bare;
    // Set from data.id of each frame received; the bare client sends nothing, so the hub never
    // answers it.
    int bareLast = -1;
    QObject::connect(&bare, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        bareLast = frame.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toInt();
    });
    bare.open(QUrl(hub.url()));
    // Waiting for exactly one hub socket makes sockets[0] surely the bare client's before the
    // scene connects.
    if (!waitFor([&] { return hub.sockets.size() == 1 && bare.state() == QAbstractSocket::ConnectedState; }, 10000)) {
        std::fprintf(stderr, "the bare client did not connect\n");
        return 2;
    }
    QWebSocket* bareSide = hub.sockets[0];

    Probe probe;
    // The scene's hub client is built on the program's socket type.
    ODHubSocket::registerType();
    QQmlEngine engine;
    // Set before create(), so the scene's bindings find the probe on first evaluation.
    engine.rootContext()->setContextProperty(QStringLiteral("probe"), &probe);
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(OD_BENCH_SCENE)));
    std::unique_ptr<QObject> scene(component.create());
    if (!scene) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 2;
    }
    QMetaObject::invokeMethod(scene.get(), "connectTo", Q_ARG(QVariant, hub.url()));
    // The scene's second socket and its subscribed() call must both be in before the pushes begin.
    if (!waitFor([&] { return probe.isSubscribed && hub.sockets.size() == 2; }, 10000)) {
        std::fprintf(stderr, "the scene did not subscribe\n");
        return 2;
    }
    QWebSocket* sceneSide = hub.sockets[1];

    // Pushes alternate between the two, so that a slow phase of the machine hits both alike.
    std::vector<double> bareTimes, sceneTimes;
    // Bare and scene ids never overlap (1–520 against 100000–100519), so neither client's report
    // can end the other's wait.
    for (int i = 0; i < kPushes + kWarmUp; ++i) {
        const double bareUs = measureOne(bareSide, [&] { return bareLast; }, 1 + i);
        const double sceneUs = measureOne(sceneSide, [&] { return probe.lastId; }, 100000 + i);
        if (bareUs < 0 || sceneUs < 0)
            return 1;
        // The first kWarmUp rounds only warm up the sockets and the scene.
        if (i >= kWarmUp) {
            bareTimes.push_back(bareUs);
            sceneTimes.push_back(sceneUs);
        }
    }

    const double bareMedian = percentile(bareTimes, 0.5), bareP95 = percentile(bareTimes, 0.95);
    const double sceneMedian = percentile(sceneTimes, 0.5), sceneP95 = percentile(sceneTimes, 0.95);
    std::printf("pushes: %d each (after %d warm-up)\n", kPushes, kWarmUp);
    std::printf("bare QWebSocket client: median %.1f us, p95 %.1f us\n", bareMedian, bareP95);
    std::printf("hub client to chat row: median %.1f us, p95 %.1f us\n", sceneMedian, sceneP95);
    // Above 1.00 the scene's path is slower than the bare parse.
    std::printf("ratio median %.2f, ratio p95 %.2f\n", sceneMedian / bareMedian, sceneP95 / bareP95);
    return 0;
}

#include "bench_hubchat.moc"
