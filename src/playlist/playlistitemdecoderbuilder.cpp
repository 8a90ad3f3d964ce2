/*
 * Builds the decoder for one item on request. createDecoder checks that the path names an existing
 * regular file, makeDecoder picks the decoder class from the codec, and init opens the file. The
 * result, or null, goes out through decoderCreated, after being moved to the decoder thread when
 * one was given.
 */
#include "playlistitemdecoderbuilder.h"

#include "playlistitemdecoder.h"
#include "playlistitemdecoderm4a.h"
#include "playlistitemdecodermp3.h"
#include "playlistitemdecodersndfile.h"

#include <QDebug>
#include <QThread>

#include <unistd.h>

PlaylistItemDecoderBuilder::PlaylistItemDecoderBuilder(QThread* decoderThread)
    : m_decoderThread(decoderThread)
{
    // Both types travel through queued connections between threads, and such connections need them
    // registered with the meta-type system.
    qRegisterMetaType<PlaylistItemSource>("PlaylistItemSource");
    qRegisterMetaType<PlaylistItemDecoder*>("PlaylistItemDecoder*");
}

PlaylistItemDecoder* PlaylistItemDecoderBuilder::makeDecoder(const PlaylistItemSource& item) const
{
    // AIFF, FLAC, OGG and WAV all share the libsndfile decoder; any other codec yields null.
    switch (item.codec) {
    case PlaylistItem::CodecM4A:
        return new PlaylistItemDecoderM4A(item.path);
    case PlaylistItem::CodecAIFF:
    case PlaylistItem::CodecFLAC:
    case PlaylistItem::CodecOGG:
    case PlaylistItem::CodecWAV:
        return new PlaylistItemDecoderSndfile(item.path);
    case PlaylistItem::CodecMP3:
        return new PlaylistItemDecoderMP3(item.path);
    default:
        qDebug().noquote().nospace()
            << "Trying to create a PlaylistItemDecoder instance for a codec not yet supported: " << item.codec;
        return nullptr;
    }
}

void PlaylistItemDecoderBuilder::createDecoder(PlaylistItemSource item, quint64 request)
{
    PlaylistItemDecoder* decoder = nullptr;
    // Only a regular file: a FIFO would block the opening decoder for good
    // and a device never ends.
    const QString notRegular = PlaylistItem::notRegularFileReason(item.path);
    if (!notRegular.isEmpty())
        qWarning().noquote().nospace() << "No decoder for " << item.path << ": " << notRegular;
    else if (::access(PlaylistItem::fileNameToBytes(item.path).constData(), F_OK) == 0)
        decoder = makeDecoder(item);
    // A decoder whose init fails is deleted here, so the receiver never gets one that is only half
    // open.
    if (decoder && !decoder->init()) {
        delete decoder;
        decoder = nullptr;
    }
    // The move comes after init, so the file is opened on this thread.
    if (decoder && m_decoderThread)
        decoder->moveToThread(m_decoderThread);
    emit decoderCreated(decoder, request);
}
