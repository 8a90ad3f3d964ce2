#include "recordings/odaudioproperties.h"

#include "playlist/odboundedtaglibstream.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

namespace {

// What TagLib may read of one file. Its headers and the frames it looks at
// near either end take kilobytes; a file whose end was lost to a power cut
// can hold gigabytes of zeros, which TagLib would search frame by frame for a
// minute. Past the bound nothing more is read, and the file's length is
// unknown (lengthKnown false) rather than holding every file listed after it.
constexpr unsigned long kReadBudgetBytes = 16UL * 1024 * 1024;

} // namespace

ODAudioProperties odReadAudioProperties(const QString& path)
{
    ODAudioProperties properties;
    if (path.isEmpty())
        return properties;

    // TagLib takes the path in the file system's own encoding.
    const QByteArray localPath = QFile::encodeName(path);
    ODBoundedTagLibStream stream(localPath, kReadBudgetBytes, ODBoundedTagLibStream::Counted::AllReads);
    if (!stream.isOpen())
        return properties;
    TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
    if (file.isNull() || !file.audioProperties())
        return properties;

    properties.readable = true;
    properties.lengthSeconds = file.audioProperties()->lengthInSeconds();
    properties.bitrateKbps = file.audioProperties()->bitrate();
    // No length, yet more bytes than a second takes at the file's bit rate:
    // its last frame lies past what may be read, not within a second.
    const qint64 bytesPerSecond = qint64(properties.bitrateKbps) * 1000 / 8;
    properties.lengthKnown = properties.lengthSeconds > 0 || bytesPerSecond <= 0
                             || QFileInfo(path).size() < bytesPerSecond;
    return properties;
}
