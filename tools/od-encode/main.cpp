// od-encode [--frames N] TYPE OPTIONS_JSON IN.raw OUT
//
// Encodes IN.raw (interleaved signed 16-bit little-endian stereo at 44100 Hz)
// with the engine's encoder TYPE ("aacfdk" or "mp3lame") set up with the
// options of OPTIONS_JSON (a JSON object, as the service sends them), feeding
// it N frames a call (4410 unless given, the engine's silence-feed size), and
// writes every byte the encoder emits, in order, to OUT; the stream is
// flushed at the end. Exit status 0 on success, 1 when encoding fails, 2 on a
// usage error. The encoder's log lines go to standard error.

#include "engine/encoders/iencoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QScopedPointer>
#include <QStringList>
#include <QTextStream>

#include <vector>

namespace {

int usage(const QString& problem)
{
    QTextStream err(stderr);
    if (!problem.isEmpty())
        err << "od-encode: " << problem << "\n";
    err << "usage: od-encode [--frames N] TYPE OPTIONS_JSON IN.raw OUT\n"
           "  TYPE: aacfdk or mp3lame; IN.raw: s16le stereo 44100 Hz\n";
    return 2;
}

int fail(const QString& problem)
{
    QTextStream(stderr) << "od-encode: " << problem << "\n";
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    int framesPerCall = 4410;
    if (args.size() >= 2 && args.first() == QLatin1String("--frames")) {
        bool ok = false;
        framesPerCall = args.at(1).toInt(&ok);
        if (!ok || framesPerCall < 1)
            return usage(QStringLiteral("--frames takes a positive count"));
        args = args.mid(2);
    }
    if (args.size() != 4)
        return usage(QString());

    const QString type = args.at(0);
    QJsonParseError parseError;
    const QJsonDocument optionsDocument = QJsonDocument::fromJson(args.at(1).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !optionsDocument.isObject())
        return usage(QStringLiteral("OPTIONS_JSON is not a JSON object: %1").arg(args.at(1)));

    QFile input(args.at(2));
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(input.fileName(), input.errorString()));
    QFile output(args.at(3));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1: %2").arg(output.fileName(), output.errorString()));

    QScopedPointer<IEncoder> encoder(IEncoder::create(type));
    if (!encoder)
        return fail(QStringLiteral("no encoder of type \"%1\"").arg(type));

    bool writeFailed = false;
    QObject::connect(encoder.data(), &IEncoder::encoded, [&](unsigned char* data, unsigned long size) {
        if (output.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
            writeFailed = true;
    });
    if (!encoder->setEncoderOptions(optionsDocument.object().toVariantMap()))
        return fail(QStringLiteral("the %1 encoder refused its options").arg(type));

    const qint64 bytesPerFrame = 4;
    std::vector<short> block(static_cast<size_t>(framesPerCall) * 2);
    for (;;) {
        // A short read (a pipe) is topped up so that every call but the last
        // carries whole frames.
        qint64 filled = 0;
        const qint64 wanted = static_cast<qint64>(framesPerCall) * bytesPerFrame;
        while (filled < wanted) {
            const qint64 got = input.read(reinterpret_cast<char*>(block.data()) + filled, wanted - filled);
            if (got < 0)
                return fail(QStringLiteral("cannot read %1: %2").arg(input.fileName(), input.errorString()));
            if (got == 0)
                break;
            filled += got;
        }
        const int frames = static_cast<int>(filled / bytesPerFrame);
        if (frames > 0 && encoder->encode(block.data(), frames) < 0)
            return fail(QStringLiteral("the encoder failed"));
        if (writeFailed)
            return fail(QStringLiteral("cannot write %1: %2").arg(output.fileName(), output.errorString()));
        if (filled < wanted) {
            if (filled % bytesPerFrame != 0)
                QTextStream(stderr) << "od-encode: ignoring " << filled % bytesPerFrame
                                    << " trailing bytes that make no whole frame\n";
            break;
        }
    }
    encoder->flush();
    if (writeFailed || !output.flush())
        return fail(QStringLiteral("cannot write %1: %2").arg(output.fileName(), output.errorString()));
    return 0;
}
