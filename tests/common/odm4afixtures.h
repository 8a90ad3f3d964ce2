#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// .m4a (and other MP4) files made with ffmpeg at test time, by name, each
// made once per folder. Some are ffmpeg's files edited afterwards into forms
// ffmpeg does not write on its own (a 64-bit or size-0 "mdat", "co64" chunk
// offsets, broken tables); ffmpeg itself still reads those that stay valid.
//
// Names: "lc-stereo-44100", "lc-stereo-44100-faststart", "main-stereo-48000",
// "lc-mono-22050", "lc-51-48000", "lc-stereo-48000-tags",
// "lc-stereo-44100-12s", "mdat64", "mdat0", "audio-then-video",
// "alac", "mp3", "video-then-audio", "fragmented", "co64", "text", "empty".
class ODM4AFixtures
{
public:
    explicit ODM4AFixtures(const QString& folder);

    // Path of the named file, made on first use; empty (with `error` set) when
    // it cannot be made or the name is unknown.
    QString path(const QString& name, QString* error = nullptr);

    // ffmpeg's own ADTS copy of the first audio stream of `file`.
    static QByteArray ffmpegAdts(const QString& file, QString* error = nullptr);
    static bool runFfmpeg(const QStringList& arguments, QString* error = nullptr);

    // Offset of the box at `boxPath` (e.g. {"moov", "trak", "mdia"}), walking
    // the real box sizes; -1 when absent. `nth` picks the n-th match of the
    // last element among its siblings.
    static qint64 findBox(const QByteArray& file, const QList<QByteArray>& boxPath, int nth = 0);
    static quint32 readU32(const QByteArray& data, qint64 offset);
    static void writeU32(QByteArray& data, qint64 offset, quint32 value);
    // Adds `delta` to the size of every box on `boxPath` but the last.
    static void growParents(QByteArray& file, const QList<QByteArray>& boxPath, qint64 delta);

    // The ADTS frames of a stream, split by their headers.
    static QList<QByteArray> adtsFrames(const QByteArray& stream);

private:
    bool make(const QString& name, const QString& target, QString* error);

    QString m_folder;
    QHash<QString, QString> m_made;
};
