/*
 * Builds named test media files in one folder with ffmpeg and caches each made path, so one object
 * builds a name at most once. path() checks the cache; otherwise make() runs the name's ffmpeg
 * recipe, writes a literal file, or loads a base file through path() and patches its boxes in
 * memory. The patching uses findBox, readU32/writeU32 and growParents. The byte helpers read and
 * write big-endian 32-bit fields without bounds checks, so callers must keep each offset plus four
 * inside the data.
 */
#include "odm4afixtures.h"

#include "odmediatools.h"

#include "odtestfiles.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

namespace {

// Box path from the top of the file down to the sample table box, which holds the chunk offset
// table.
const QByteArray kStblPath[] = {"moov", "trak", "mdia", "minf", "stbl"};

QList<QByteArray> stblChild(const QByteArray& child)
{
    QList<QByteArray> boxPath(std::begin(kStblPath), std::end(kStblPath));
    boxPath << child;
    return boxPath;
}

QString tone(int frequency, int rate, double seconds)
{
    // Builds an ffmpeg lavfi sine source: tone(440, 44100, 3) gives
    // "sine=frequency=440:sample_rate=44100:duration=3".
    return QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(frequency).arg(rate).arg(seconds);
}

// ffmpeg arguments (without the output) of the files made from scratch.
QStringList recipe(const QString& name)
{
    // An unknown name gives an empty list, which make() reads as "not a recipe".
    const QStringList lavfi{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i")};
    const QStringList aac{QStringLiteral("-c:a"), QStringLiteral("aac")};
    const QStringList video = lavfi + QStringList{QStringLiteral("testsrc=size=64x48:rate=10:duration=3")};
    if (name == QLatin1String("lc-stereo-44100"))
        return lavfi + QStringList{tone(440, 44100, 3), "-ac", "2"} + aac + QStringList{"-b:a", "128k"};
    if (name == QLatin1String("lc-stereo-44100-faststart"))
        return recipe(QStringLiteral("lc-stereo-44100")) + QStringList{"-movflags", "+faststart"};
    if (name == QLatin1String("lc-stereo-44100-12s"))
        return lavfi + QStringList{tone(440, 44100, 12), "-ac", "2"} + aac;
    if (name == QLatin1String("main-stereo-48000"))
        return lavfi + QStringList{tone(550, 48000, 12), "-ac", "2"} + aac + QStringList{"-profile:a", "aac_main"};
    if (name == QLatin1String("lc-mono-22050"))
        return lavfi + QStringList{tone(330, 22050, 12), "-ac", "1"} + aac + QStringList{"-b:a", "48k"};
    if (name == QLatin1String("lc-51-48000"))
        return lavfi + QStringList{tone(220, 48000, 3), "-ac", "6"} + aac + QStringList{"-b:a", "256k"};
    if (name == QLatin1String("lc-stereo-48000-tags"))
        return lavfi + QStringList{tone(660, 48000, 3), "-ac", "2"} + aac
            + QStringList{"-metadata", "title=Morning Show", "-metadata", "artist=Ondelo",
                          "-metadata", "album=Fixtures", "-movflags", "+faststart"};
    // The order of the -map options puts the audio stream first here and the video stream first in
    // the next recipe. -shortest ends the output with the shorter input.
    if (name == QLatin1String("audio-then-video"))
        return lavfi + QStringList{tone(440, 44100, 3)} + video
            + QStringList{"-map", "0:a", "-map", "1:v", "-c:v", "mpeg4"} + aac + QStringList{"-shortest"};
    if (name == QLatin1String("video-then-audio"))
        return video + lavfi + QStringList{tone(440, 44100, 3)}
            + QStringList{"-map", "0:v", "-map", "1:a", "-c:v", "mpeg4"} + aac + QStringList{"-shortest"};
    if (name == QLatin1String("alac"))
        return lavfi + QStringList{tone(440, 44100, 1), "-c:a", "alac"};
    if (name == QLatin1String("mp3"))
        return lavfi + QStringList{tone(440, 44100, 1), "-c:a", "libmp3lame", "-f", "mp4"};
    // frag_keyframe+empty_moov writes a moov with no samples up front, and a -frag_duration of
    // 500000 microseconds cuts fragments of about half a second.
    if (name == QLatin1String("fragmented"))
        return lavfi + QStringList{tone(440, 44100, 3)} + aac
            + QStringList{"-movflags", "frag_keyframe+empty_moov", "-frag_duration", "500000"};
    return {};
}

} // namespace

ODM4AFixtures::ODM4AFixtures(const QString& folder) : m_folder(folder)
{
    QDir().mkpath(folder);
}

QString ODM4AFixtures::path(const QString& name, QString* error)
{
    // A cache hit returns the earlier path without checking that the file still exists.
    if (m_made.contains(name))
        return m_made.value(name);
    const QString target = QDir(m_folder).filePath(name + QStringLiteral(".m4a"));
    // Nothing is cached on failure, so a later call tries again.
    if (!make(name, target, error))
        return QString();
    m_made.insert(name, target);
    return target;
}

bool ODM4AFixtures::runFfmpeg(const QStringList& arguments, QString* error)
{
    const ODMediaRun run = odRunMediaTool(QStringLiteral("ffmpeg"),
                                          QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + arguments);
    if (run.ran && run.exitCode == 0)
        return true;
    if (error)
        *error = QStringLiteral("ffmpeg %1 failed: %2").arg(arguments.join(' '), run.errors);
    return false;
}

QByteArray ODM4AFixtures::ffmpegAdts(const QString& file, QString* error)
{
    // The ADTS copy is written next to the input with ".ffmpeg.aac" appended, and it is left
    // there.
    const QString adts = file + QStringLiteral(".ffmpeg.aac");
    if (!runFfmpeg({"-i", file, "-map", "0:a:0", "-c:a", "copy", "-f", "adts", adts}, error))
        return QByteArray();
    return odReadFile(adts);
}

quint32 ODM4AFixtures::readU32(const QByteArray& data, qint64 offset)
{
    return qFromBigEndian<quint32>(data.constData() + offset);
}

void ODM4AFixtures::writeU32(QByteArray& data, qint64 offset, quint32 value)
{
    qToBigEndian<quint32>(value, data.data() + offset);
}

qint64 ODM4AFixtures::findBox(const QByteArray& file, const QList<QByteArray>& boxPath, int nth)
{
    qint64 begin = 0;
    qint64 end = file.size();
    qint64 found = -1;
    for (int level = 0; level < boxPath.size(); ++level) {
        found = -1;
        int matches = 0;
        // Walks the sibling boxes in [begin, end). The 8-byte minimum covers the size and type
        // fields.
        for (qint64 at = begin; at + 8 <= end;) {
            qint64 size = readU32(file, at);
            qint64 header = 8;
            // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes. A
            // size of 0 means the box runs to the end of its parent, or to the end of the file at
            // the top level.
            if (size == 1) {
                size = qint64(quint64(readU32(file, at + 8)) << 32 | readU32(file, at + 12));
                header = 16;
            } else if (size == 0) {
                size = end - at;
            }
            // Stops on a size smaller than its own header, which would otherwise stall the walk or
            // send it backwards.
            if (size < header)
                return -1;
            // Only the last path element counts matches toward nth; earlier elements take the
            // first box of their type. For example, nth 1 with {"moov", "trak"} picks the second
            // trak inside the first moov.
            if (file.mid(at + 4, 4) == boxPath[level]
                && (level + 1 < boxPath.size() || matches++ == nth)) {
                found = at;
                // Descends into the found box: its children start after its header and end where
                // its size ends.
                begin = at + header;
                end = at + size;
                break;
            }
            at += size;
        }
        if (found < 0)
            return -1;
    }
    return found;
}

void ODM4AFixtures::growParents(QByteArray& file, const QList<QByteArray>& boxPath, qint64 delta)
{
    for (int depth = 1; depth < boxPath.size(); ++depth) {
        // Each prefix of the path names one ancestor, from moov down to the box just above the
        // last. Only the 32-bit size field of each ancestor is rewritten.
        const qint64 at = findBox(file, boxPath.mid(0, depth));
        writeU32(file, at, quint32(readU32(file, at) + delta));
    }
}

QList<QByteArray> ODM4AFixtures::adtsFrames(const QByteArray& stream)
{
    QList<QByteArray> frames;
    for (int at = 0; at + 7 <= stream.size();) {
        const auto* b = reinterpret_cast<const uchar*>(stream.constData() + at);
        // The 13-bit frame length spans bytes 3 to 5 of the 7-byte header. For example, b[3]=0x01,
        // b[4]=0x20 and b[5]=0x1F give (1<<11)|(0x20<<3)|0 = 2304 bytes.
        const int length = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
        // Splitting stops at the first position without the 12-bit sync pattern, or where the
        // length is shorter than the header itself.
        if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0 || length < 7)
            break;
        frames << stream.mid(at, length);
        at += length;
    }
    return frames;
}

bool ODM4AFixtures::make(const QString& name, const QString& target, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const auto write = [&](const QByteArray& bytes) {
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return fail(QStringLiteral("cannot write %1").arg(target));
        return true;
    };

    // A recipe name goes straight to ffmpeg, with the target as the output file.
    const QStringList arguments = recipe(name);
    if (!arguments.isEmpty())
        return runFfmpeg(arguments + QStringList{target}, error);

    // These two need no ffmpeg: a plain text file and a zero-byte file, both under an .m4a name.
    if (name == QLatin1String("text"))
        return write("#EXTM3U\n#EXTINF:12,Not a song\n/home/someone/music.mp3\n");
    if (name == QLatin1String("empty"))
        return write(QByteArray());

    // The rest are edits of an ffmpeg file whose "moov" follows the media
    // data ("free" 8, "mdat"), so chunk offsets stay right when it changes size.
    const QString basePath = path(name == QLatin1String("mdat0") ? QStringLiteral("lc-stereo-44100-faststart")
                                                                   : QStringLiteral("lc-stereo-44100"),
                                  error);
    // path() has already set `error` when the base file could not be made.
    if (basePath.isEmpty())
        return false;
    QByteArray file = odReadFile(basePath);
    const qint64 mdat = findBox(file, {"mdat"});
    if (mdat < 0)
        return fail(QStringLiteral("no mdat in %1").arg(basePath));

    if (name == QLatin1String("mdat64")) {
        // "free" (8 bytes) + "mdat" header becomes one 16-byte 64-bit header.
        if (mdat < 8 || file.mid(mdat - 4, 4) != "free" || readU32(file, mdat - 8) != 8)
            return fail(QStringLiteral("no 8-byte free before mdat"));
        // For example, take a free box at mdat-8 and an mdat of size 1000. The new 16-byte header
        // starts at mdat-8 and replaces both the free box and the old mdat header. The box size
        // becomes 1008, the payload stays at mdat+8 and the file length does not change.
        const quint64 size = quint64(readU32(file, mdat)) + 8;
        QByteArray header(16, '\0');
        writeU32(header, 0, 1);
        header.replace(4, 4, "mdat");
        writeU32(header, 8, quint32(size >> 32));
        writeU32(header, 12, quint32(size));
        file.replace(int(mdat - 8), 16, header);
        return write(file);
    }
    if (name == QLatin1String("mdat0")) {
        // A size of 0 is valid only for the last box, which is why this edit uses the faststart
        // base, where moov comes before mdat.
        if (mdat + readU32(file, mdat) != file.size())
            return fail(QStringLiteral("mdat is not the last box"));
        writeU32(file, mdat, 0);
        return write(file);
    }
    if (name == QLatin1String("co64")) {
        const QList<QByteArray> stcoPath = stblChild("stco");
        const qint64 stco = findBox(file, stcoPath);
        if (stco < 0 || stco < mdat)
            return fail(QStringLiteral("no stco after the media data"));
        // stco is a full box: size, type, version and flags, then the entry count at +12 and the
        // 32-bit offsets from +16.
        const quint32 count = readU32(file, stco + 12);
        QByteArray co64(16, '\0');
        // For example, 3 entries turn a 28-byte stco into a 40-byte co64, and growParents adds the
        // 12-byte difference to moov, trak, mdia, minf and stbl. Version and flags stay zero.
        writeU32(co64, 0, 16 + 8 * count);
        co64.replace(4, 4, "co64");
        writeU32(co64, 12, count);
        for (quint32 i = 0; i < count; ++i) {
            QByteArray entry(8, '\0');
            // Each 64-bit entry keeps the old offset in its low four bytes; the high four bytes
            // stay zero.
            writeU32(entry, 4, readU32(file, stco + 16 + 4 * i));
            co64 += entry;
        }
        const qint64 oldSize = readU32(file, stco);
        file.replace(int(stco), int(oldSize), co64);
        // Chunk offsets still point at the same bytes, because everything that grows lies after
        // mdat.
        growParents(file, stcoPath, co64.size() - oldSize);
        return write(file);
    }
    return fail(QStringLiteral("no fixture named %1").arg(name));
}
