// Real signals through the mixer, judged by outside tools: sox makes a
// 1000 Hz tone on a 48000 Hz device and a 300 Hz tone on a 44100 Hz device;
// both are delivered in their own block sizes, interleaved as their clocks
// would deliver them, mixed, collected the way the engine collects, and
// written to a WAV. ffprobe reads its format and length, sox decodes each side
// and a zero-crossing count measures the pitch: 1000 Hz must stay 1000 Hz at
// 44100 Hz (a missing resampling step would make it 1088 Hz).

#include "audio/devicemixer.h"
#include "common/odmediatools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <vector>

namespace {

constexpr double kSeconds = 10.0;

// A device's whole capture as sox made it: raw interleaved 16-bit.
std::vector<short> makeTone(const QString& folder, int rate, const QStringList& synth)
{
    const QString path = folder + QStringLiteral("/tone%1.raw").arg(rate);
    QStringList arguments { "-n", "-r", QString::number(rate), "-c", "2", "-b", "16", "-e", "signed", "-t", "raw", path,
        "synth", QString::number(kSeconds) };
    arguments += synth;
    arguments += { "gain", "-6" };
    if (odRunProgram(QStringLiteral("sox"), arguments).isNull() && !QFile::exists(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<short> samples(static_cast<size_t>(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

bool writeWav(const QString& path, const std::vector<short>& stereo, int rate)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 dataBytes = static_cast<quint32>(stereo.size() * 2);
    QByteArray header;
    auto put32 = [&](quint32 v) { v = qToLittleEndian(v); header.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](quint16 v) { v = qToLittleEndian(v); header.append(reinterpret_cast<const char*>(&v), 2); };
    header.append("RIFF");
    put32(36 + dataBytes);
    header.append("WAVEfmt ");
    put32(16);
    put16(1); // PCM
    put16(2);
    put32(static_cast<quint32>(rate));
    put32(static_cast<quint32>(rate * 4));
    put16(4);
    put16(16);
    header.append("data");
    put32(dataBytes);
    return file.write(header) == header.size()
        && file.write(reinterpret_cast<const char*>(stereo.data()), dataBytes) == qint64(dataBytes);
}

struct Device {
    QString name;
    int rate;
    int blockFrames;
    std::vector<short> samples; // stereo
    QList<ChannelSetting> settings;
    int delivered = 0; // frames
    qint64 nextBlockMs() const { return qint64(double(delivered + blockFrames) * 1000.0 / rate); }
    bool done() const { return size_t(delivered) * 2 >= samples.size(); }
};

} // namespace

class TestDeviceMixerSignal : public QObject
{
    Q_OBJECT

private slots:
    void twoDevicesAtTwoRatesKeepTheirPitchAndLength();
};

void TestDeviceMixerSignal::twoDevicesAtTwoRatesKeepTheirPitchAndLength()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    // The 48000 Hz interface: 1000 Hz on channel 0, mixed to the left.
    // The 44100 Hz interface: 2500 Hz on channel 0 at gain 0 (must vanish),
    // 300 Hz on channel 1, mixed to the right.
    std::vector<Device> devices;
    devices.push_back({ QStringLiteral("Studio 48k"), 48000, 512,
        makeTone(folder.path(), 48000, { "sine", "1000", "sine", "1000" }), { ChannelSetting(0, 1.0f, true) } });
    devices.push_back({ QStringLiteral("Desk 44k"), 44100, 441,
        makeTone(folder.path(), 44100, { "sine", "2500", "sine", "300" }),
        { ChannelSetting(0, 0.0f, true), ChannelSetting(1, 1.0f, true) } });
    for (const Device& device : devices)
        QVERIFY2(device.samples.size() == size_t(device.rate * kSeconds * 2), qPrintable(device.name));

    qint64 now = 0;
    DeviceMixer mixer;
    mixer.setClock([&now] { return now; });
    std::vector<short> mixed;
    std::vector<short> chunk(2 * 512);
    // Whichever device's next block is due first delivers; the clock follows.
    for (;;) {
        Device* next = nullptr;
        for (Device& device : devices) {
            if (!device.done() && (!next || device.nextBlockMs() < next->nextBlockMs()))
                next = &device;
        }
        if (!next)
            break;
        now = next->nextBlockMs();
        const int frames = std::min<int>(next->blockFrames, int(next->samples.size() / 2) - next->delivered);
        const ODAudioBuffer buffer(next->samples.data() + 2 * next->delivered, static_cast<unsigned int>(frames),
            static_cast<unsigned int>(next->rate), 2);
        mixer.mix(next->name, buffer, next->settings, false);
        next->delivered += frames;
        // Collected in pieces of at most 512 frames while complete frames remain.
        bool more = true;
        while (more) {
            unsigned long count = 512;
            more = mixer.getMixedOutput(chunk.data(), count);
            mixed.insert(mixed.end(), chunk.begin(), chunk.begin() + long(2 * count));
        }
    }
    QCOMPARE(mixer.getDeviceNames().size(), 2); // neither was ever taken for stale

    const QString wav = folder.filePath(QStringLiteral("mixed.wav"));
    QVERIFY(writeWav(wav, mixed, 44100));

    // Format and length as ffprobe reads them.
    const QByteArray probe = odRunProgram(QStringLiteral("ffprobe"),
        { "-v", "error", "-show_entries", "stream=sample_rate,channels,codec_name,duration", "-of", "default=nw=1", wav });
    QVERIFY2(probe.contains("sample_rate=44100"), probe.constData());
    QVERIFY2(probe.contains("channels=2"), probe.constData());
    QVERIFY2(probe.contains("codec_name=pcm_s16le"), probe.constData());
    const QByteArray durationLine = probe.mid(probe.indexOf("duration=") + 9).split('\n').first();
    const double duration = durationLine.toDouble();
    QVERIFY2(std::abs(duration - kSeconds) <= kSeconds * 0.01, probe.constData());

    // Each side decoded by sox, its pitch counted.
    const struct {
        int side;
        double frequency;
    } expectations[] = { { 1, 1000.0 }, { 2, 300.0 } };
    for (const auto& expectation : expectations) {
        const std::vector<short> side = odSamples(odRunProgram(QStringLiteral("sox"),
            { wav, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-", "remix", QString::number(expectation.side) }));
        QVERIFY(!side.empty());
        const double frequency = odZeroCrossingHz(side, 1, 0, 44100);
        const int frames = static_cast<int>(side.size());
        qDebug() << "side" << expectation.side << "measures" << frequency << "Hz over" << frames << "frames";
        QVERIFY2(std::abs(frequency - expectation.frequency) <= expectation.frequency * 0.002,
            qPrintable(QStringLiteral("side %1: %2 Hz").arg(expectation.side).arg(frequency)));
        QVERIFY2(std::abs(frames - 44100 * kSeconds) <= 44100 * kSeconds * 0.01, qPrintable(QString::number(frames)));
    }

    // Level: a tone at -6 dB peaks near 16384 on each side, so nothing was
    // clipped or summed twice.
    short peakLeft = 0;
    short peakRight = 0;
    for (size_t i = 0; i + 1 < mixed.size(); i += 2) {
        peakLeft = std::max(peakLeft, mixed[i]);
        peakRight = std::max(peakRight, mixed[i + 1]);
    }
    QVERIFY2(peakLeft > 15000 && peakLeft < 17500, qPrintable(QString::number(peakLeft)));
    QVERIFY2(peakRight > 15000 && peakRight < 17500, qPrintable(QString::number(peakRight)));
}

QTEST_GUILESS_MAIN(TestDeviceMixerSignal)
#include "tst_devicemixersignal.moc"
