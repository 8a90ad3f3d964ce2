/*
 * Switches the system's default audio output, restores it and sets its volume by running pactl and
 * reading its JSON listings. The first switch records the default it replaces, and reset returns
 * to that record by sink name, falling back to its index. Every operation lists the sinks afresh,
 * so indices are resolved against the current set. A further lookup maps a capture device to the
 * sink whose sound it returns.
 */
#include "odsystemoutputdevice.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

// Not guarded: the device backend calls these on the engine thread and the
// application once at shutdown, before the engine thread stops; they never overlap.
unsigned int s_storedDeviceID = 0;
QString s_storedSinkName;
bool s_hasStoredDevice = false;

// Status codes: 0 is success, a positive number is pactl's exit status.
constexpr int kCannotRunPactl = -1;
constexpr int kNoSuchSink = -2;
constexpr int kUnreadableAnswer = -3;
// Each wait (start, finish, and finish after a kill) may take up to this long.
constexpr int kPactlTimeoutMs = 10000;
// PulseAudio's volume for 100% (PA_VOLUME_NORM).
constexpr double kFullVolume = 65536.0;

// A sink as listed: its index, its name and the sound card number from its properties, empty when
// it has none.
struct Sink
{
    unsigned int index = 0;
    QString name;
    QString alsaCard;
};

// Returns kCannotRunPactl when pactl fails to start, outlasts the timeout (it is then killed and
// reaped) or crashes; otherwise it returns pactl's exit code. Only standard output is returned,
// and only after a normal exit.
int runPactl(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForStarted(kPactlTimeoutMs))
        return kCannotRunPactl;
    if (!pactl.waitForFinished(kPactlTimeoutMs)) {
        pactl.kill();
        pactl.waitForFinished(kPactlTimeoutMs);
        return kCannotRunPactl;
    }
    if (pactl.exitStatus() != QProcess::NormalExit)
        return kCannotRunPactl;
    if (output)
        *output = pactl.readAllStandardOutput();
    return pactl.exitCode();
}

// A JSON list of what pactl lists ("sinks", "sources").
int listJson(const QString& what, QJsonArray* list)
{
    QByteArray output;
    const int status = runPactl({QStringLiteral("--format=json"), QStringLiteral("list"), what}, &output);
    if (status != 0)
        return status;
    // Anything that is not a JSON array, including empty or malformed output, counts as
    // unreadable.
    const QJsonDocument document = QJsonDocument::fromJson(output);
    if (!document.isArray())
        return kUnreadableAnswer;
    *list = document.array();
    return 0;
}

int listSinks(std::vector<Sink>* sinks)
{
    QJsonArray list;
    if (const int status = listJson(QStringLiteral("sinks"), &list); status != 0)
        return status;
    sinks->clear();
    for (const QJsonValue& value : list) {
        const QJsonObject sink = value.toObject();
        // A missing or non-numeric index reads as -1 and the entry is skipped, as is an entry
        // without a name. The upper bound keeps the index inside unsigned int, below its largest
        // value.
        const double index = sink.value(QStringLiteral("index")).toDouble(-1);
        const QString name = sink.value(QStringLiteral("name")).toString();
        if (index < 0 || index > 0xFFFFFFFE || name.isEmpty())
            continue;
        sinks->push_back({unsigned(index), name,
                          sink.value(QStringLiteral("properties")).toObject().value(QStringLiteral("alsa.card")).toString()});
    }
    return 0;
}

// Returns a copy of the first match in listing order.
std::optional<Sink> findSink(const std::vector<Sink>& sinks, const std::function<bool(const Sink&)>& matches)
{
    const auto found = std::find_if(sinks.begin(), sinks.end(), matches);
    if (found == sinks.end())
        return std::nullopt;
    return *found;
}

// Takes the default sink name from pactl and requires it to appear in the sink list, else returns
// kNoSuchSink. The outputs are written only on success.
int readDefaultOutputDevice(unsigned int* deviceID, QString* sinkName)
{
    QByteArray output;
    if (const int status = runPactl({QStringLiteral("get-default-sink")}, &output); status != 0)
        return status;
    // trimmed drops the newline that ends pactl's answer.
    const QString name = QString::fromUtf8(output).trimmed();
    std::vector<Sink> sinks;
    if (const int status = listSinks(&sinks); status != 0)
        return status;
    const std::optional<Sink> sink = findSink(sinks, [&](const Sink& s) { return s.name == name; });
    if (!sink)
        return kNoSuchSink;
    *deviceID = sink->index;
    *sinkName = sink->name;
    return 0;
}

// The sink by its name when one is given and still there, otherwise by index.
int resolveSink(unsigned int deviceID, const QString& preferredName, Sink* resolved)
{
    std::vector<Sink> sinks;
    if (const int status = listSinks(&sinks); status != 0)
        return status;
    std::optional<Sink> sink;
    // For example, take a stored name "speakers" with index 5: if the sink came back as index 9,
    // the name still finds it. Index 5 is used only when no sink has that name.
    if (!preferredName.isEmpty())
        sink = findSink(sinks, [&](const Sink& s) { return s.name == preferredName; });
    if (!sink)
        sink = findSink(sinks, [&](const Sink& s) { return s.index == deviceID; });
    if (!sink)
        return kNoSuchSink;
    *resolved = *sink;
    return 0;
}

int writeOutputVolume(unsigned int deviceID, float volume)
{
    // Scales 0..1 to PulseAudio's raw units: 0.5 gives 32768 and 1.0 gives 65536.
    const QString raw = QString::number(qRound64(double(volume) * kFullVolume));
    return runPactl({QStringLiteral("set-sink-volume"), QString::number(deviceID), raw});
}

void switchDefaultOutput(unsigned int deviceID, const QString& preferredName)
{
    // Only the first successful read stores the default, so later switches never overwrite what
    // reset returns to. A failed read is tried again on the next switch.
    if (!s_hasStoredDevice) {
        unsigned int current = 0;
        QString currentName;
        const int status = readDefaultOutputDevice(&current, &currentName);
        if (status != 0) {
            qDebug() << "Error storing current default output device, error code" << status;
        } else {
            qDebug() << "Storing current default output device, AudioDeviceID" << current;
            s_storedDeviceID = current;
            s_storedSinkName = currentName;
            s_hasStoredDevice = true;
        }
    }
    Sink sink;
    // A failed lookup skips set-default-sink. Either failure logs and leaves the volume alone.
    int status = resolveSink(deviceID, preferredName, &sink);
    if (status == 0)
        status = runPactl({QStringLiteral("set-default-sink"), sink.name});
    if (status != 0) {
        qDebug().nospace() << "Failed setting " << deviceID << " as default output device";
        return;
    }
    qDebug().nospace() << "Succeeded setting " << sink.index << " as default output device, will maximise volume control";
    // As the system's own control does, the outcome is not checked.
    writeOutputVolume(sink.index, 1.0f);
}

} // namespace

void ODSetSystemDefaultOutputDevice(unsigned int deviceID)
{
    switchDefaultOutput(deviceID, QString());
}

void ODResetSystemDefaultOutputDevice()
{
    // Nothing was stored, so there is nothing to return to. The record is kept after a reset, so a
    // second reset switches to the same sink again.
    if (!s_hasStoredDevice)
        return;
    qDebug() << "Reset system output device, AudioDeviceID:" << s_storedDeviceID;
    switchDefaultOutput(s_storedDeviceID, s_storedSinkName);
}

void ODSetDeviceOutputVolume(unsigned int deviceID, float volume)
{
    // Out-of-range levels are clamped: 1.5 sets full volume and -0.2 sets silence.
    writeOutputVolume(deviceID, std::clamp(volume, 0.0f, 1.0f));
}

// Tries three matches in order: a source of that name that points at a sink, then a sink with the
// same name, then a hardware card number at the end of the name. A failed sink listing returns
// false, while a failed source listing only skips the first match.
bool ODFindSinkBehindInput(const QString& inputDeviceName, unsigned int* deviceID)
{
    if (inputDeviceName.isEmpty())
        return false;
    std::vector<Sink> sinks;
    if (listSinks(&sinks) != 0)
        return false;

    std::optional<Sink> sink;
    // A sink's monitor source returns what is played to the sink.
    QJsonArray sources;
    if (listJson(QStringLiteral("sources"), &sources) == 0) {
        for (const QJsonValue& value : sources) {
            const QJsonObject source = value.toObject();
            if (source.value(QStringLiteral("name")).toString() != inputDeviceName)
                continue;
            // pactl names the sink a monitor source listens to under this key.
            const QString monitored = source.value(QStringLiteral("monitor_source")).toString();
            if (!monitored.isEmpty())
                sink = findSink(sinks, [&](const Sink& s) { return s.name == monitored; });
            // Only the first source with the given name is examined, even when it points at no
            // sink.
            break;
        }
    }
    if (!sink)
        sink = findSink(sinks, [&](const Sink& s) { return s.name == inputDeviceName; });
    if (!sink) {
        // A loop-back sound card: its capture side returns what is played to
        // the same card ("Loopback: PCM (hw:2,1)").
        static const QRegularExpression hardware(QStringLiteral("\\(hw:(\\d+),\\d+\\)$"));
        const QRegularExpressionMatch match = hardware.match(inputDeviceName);
        if (match.hasMatch()) {
            // For "Loopback: PCM (hw:2,1)" the card is "2", which is compared with each sink's
            // card property.
            const QString card = match.captured(1);
            sink = findSink(sinks, [&](const Sink& s) { return s.alsaCard == card; });
        }
    }
    if (!sink)
        return false;
    *deviceID = sink->index;
    return true;
}
