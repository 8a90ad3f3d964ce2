#include "recordings/odaudioproperties.h"

#include <QFile>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

ODAudioProperties odReadAudioProperties(const QString& path)
{
    ODAudioProperties properties;
    if (path.isEmpty())
        return properties;

    // TagLib takes the path in the file system's own encoding.
    const QByteArray localPath = QFile::encodeName(path);
    TagLib::FileRef file(localPath.constData(), true, TagLib::AudioProperties::Average);
    if (file.isNull() || !file.audioProperties())
        return properties;

    properties.readable = true;
    properties.lengthSeconds = file.audioProperties()->lengthInSeconds();
    properties.bitrateKbps = file.audioProperties()->bitrate();
    return properties;
}
