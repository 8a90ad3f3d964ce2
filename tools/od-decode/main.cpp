// Decodes one playlist file the way the player does: the decoder builder runs
// on a thread of its own and hands the decoder over; this thread then takes
// the audio in the generator's 4096-byte pieces (44100 Hz stereo s16le) and
// writes every byte to OUT.raw until the decoder reports the end.
//
// Exit status: 0 decoded to the end, 1 no decoder for the file, 2 usage,
// 3 OUT.raw cannot be written, 4 the seek was refused, 5 the decoder stalled.

#include "playlist/playlistitem.h"
#include "playlist/playlistitemdecoder.h"
#include "playlist/playlistitemdecoderbuilder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <mpg123.h>

#include <cstdio>

namespace {

constexpr unsigned int kChunkBytes = 4096;
// getData answers 0 only while more is coming; this many in a row means it
// never will.
constexpr int kMaxEmptyReads = 1000;

int decodeAll(PlaylistItemDecoder* decoder, QFile& out, bool seekWanted, int seekSeconds)
{
    if (seekWanted && !decoder->seek(seekSeconds)) {
        std::fprintf(stderr, "od-decode: the decoder refused a seek to %d s\n", seekSeconds);
        return 4;
    }
    short buffer[kChunkBytes / 2];
    int emptyReads = 0;
    qint64 total = 0;
    for (;;) {
        const int n = decoder->getData(kChunkBytes, buffer);
        if (n < 0)
            break;
        if (n == 0) {
            if (++emptyReads >= kMaxEmptyReads) {
                std::fprintf(stderr, "od-decode: the decoder stalled after %lld bytes\n", static_cast<long long>(total));
                return 5;
            }
            QThread::msleep(1);
            continue;
        }
        emptyReads = 0;
        if (out.write(reinterpret_cast<const char*>(buffer), n) != n) {
            std::fprintf(stderr, "od-decode: cannot write %s\n", qPrintable(out.fileName()));
            return 3;
        }
        total += n;
    }
    std::fprintf(stderr, "od-decode: %lld bytes (%.3f s)\n", static_cast<long long>(total), double(total) / 176400.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Decodes a playlist file to raw 44100 Hz stereo s16le."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The audio file to decode."));
    parser.addPositionalArgument(QStringLiteral("OUT.raw"), QStringLiteral("Where the decoded audio goes."));
    const QCommandLineOption seekOption(QStringLiteral("seek"), QStringLiteral("Seek to SECONDS before reading."),
                                        QStringLiteral("SECONDS"));
    parser.addOption(seekOption);
    parser.process(application);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2) {
        std::fprintf(stderr, "usage: od-decode FILE OUT.raw [--seek SECONDS]\n");
        return 2;
    }
    bool seekOk = true;
    const bool seekWanted = parser.isSet(seekOption);
    const int seekSeconds = seekWanted ? parser.value(seekOption).toInt(&seekOk) : 0;
    if (!seekOk) {
        std::fprintf(stderr, "od-decode: --seek takes whole seconds\n");
        return 2;
    }
    QFile out(positional.at(1));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "od-decode: cannot write %s\n", qPrintable(positional.at(1)));
        return 3;
    }

    // The application's generator thread does this once per process.
    mpg123_init();

    const PlaylistItemSource source{positional.at(0), PlaylistItem::extensionToCodec(QFileInfo(positional.at(0)).suffix())};
    QThread builderThread;
    auto* builder = new PlaylistItemDecoderBuilder(QThread::currentThread());
    builder->moveToThread(&builderThread);
    QObject::connect(&builderThread, &QThread::finished, builder, &QObject::deleteLater);
    builderThread.start();

    int status = 1;
    QObject::connect(builder, &PlaylistItemDecoderBuilder::decoderCreated, &application,
                     [&](PlaylistItemDecoder* decoder, quint64) {
                         if (!decoder) {
                             std::fprintf(stderr, "od-decode: no decoder for %s\n", qPrintable(source.path));
                         } else {
                             status = decodeAll(decoder, out, seekWanted, seekSeconds);
                             delete decoder;
                         }
                         application.quit();
                     },
                     Qt::QueuedConnection);
    QTimer::singleShot(0, builder, [builder, source] { builder->createDecoder(source, 1); });
    application.exec();

    builderThread.quit();
    builderThread.wait();
    out.close();
    mpg123_exit();
    return status;
}
