/*
 * Decodes MP3 through mpg123 into the ring buffer of PlaylistItemBufferedDecoder. init creates the
 * ring, then opens the handle with a forced 44100 Hz stereo output. It sizes a scratch block from
 * mpg123_outblock and fills the stock once. decodeData refills while a whole block fits and marks
 * the end of input on the library's first non-OK result. seek moves the library to the frame for
 * the given time before handing over to restartAfterSeek.
 */
#include "playlistitemdecodermp3.h"
#include "playlist/playlistitem.h"

#include "audio/odringbuffer.h"

#include <QDebug>
#include <QFile>

#include <mpg123.h>

#include <new>

PlaylistItemDecoderMP3::PlaylistItemDecoderMP3(const QString& path)
    : PlaylistItemBufferedDecoder(path, "AudioFileDecoderMP3::getData - Invalid parameter out")
{
}

PlaylistItemDecoderMP3::~PlaylistItemDecoderMP3()
{
    // The handle is closed before it is deleted; it is null when init failed before creating it.
    if (m_handle) {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
    }
    delete[] m_outBlock;
    qDebug() << "End of MP3 decoding:";
    qDebug().noquote().nospace() << "  * file      : " << m_path;
    qDebug().noquote().nospace() << "  * Size out  : " << m_bytesDecoded;
}

bool PlaylistItemDecoderMP3::init()
{
    // The ring comes first, so an allocation failure fails init before the library is touched.
    if (!createRing(kRingBytes))
        return false;

    int err = MPG123_OK;
    // Passing null asks mpg123 for its default decoder.
    m_handle = mpg123_new(nullptr, &err);
    if (!m_handle) {
        qDebug().noquote().nospace() << "Error creating the MPG123 decoder : " << mpg123_plain_strerror(err);
        return false;
    }
    if (mpg123_open(m_handle, PlaylistItem::fileNameToBytes(m_path).constData()) != MPG123_OK) {
        qDebug().noquote().nospace() << "Error opening '" << m_path << "' with MPG123 : " << mpg123_strerror(m_handle);
        return false;
    }
    // mpg123 resamples to 44100 Hz itself, so this class needs no converter.
    err = mpg123_param(m_handle, MPG123_FORCE_RATE, 44100, 0.0);
    if (err != MPG123_OK) {
        qDebug().noquote().nospace() << "[MPG123] Error forcing resampling : " << mpg123_plain_strerror(err);
        return false;
    }
    // Added to the library's defaults rather than replacing them: those
    // include gapless decoding, which trims the encoder's delay and padding,
    // so one item runs into the next without a stretch of silence.
    err = mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_FORCE_STEREO, 0.0);
    if (err != MPG123_OK) {
        qDebug().noquote().nospace() << "[MPG123] Error forcing stereo output : " << mpg123_plain_strerror(err);
        return false;
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    // Asked after the parameters are set, so the format reflects the forced output.
    if (mpg123_getformat(m_handle, &rate, &channels, &encoding) != MPG123_OK) {
        qDebug().noquote().nospace() << "Error retrieving file format '" << m_path
                                     << "' with MPG123 : " << mpg123_strerror(m_handle);
        return false;
    }
    m_sampleRate = rate;
    // mpg123_outblock gives the most bytes a single read can produce, which sizes the scratch
    // block.
    m_outSize = static_cast<unsigned int>(mpg123_outblock(m_handle));
    qDebug() << "Start of MP3 decoding:";
    qDebug().noquote().nospace() << "  * file      : " << m_path;
    qDebug().noquote().nospace() << "  * Nb chans  : " << channels;
    qDebug().noquote().nospace() << "  * Encoding  : " << encoding;
    qDebug().noquote().nospace() << "  * m_outSize : " << m_outSize;

    m_outBlock = new (std::nothrow) unsigned char[m_outSize]();
    // A zero block size also fails init, since decodeData could then never make progress.
    if (!m_outBlock || m_outSize == 0) {
        qDebug() << "Error allocating memory for the PCM out buffer";
        return false;
    }
    // Stock is filled before the first getData call.
    decodeData();
    return true;
}

void PlaylistItemDecoderMP3::decodeData()
{
    // Refills only while a whole block fits, so no read can overflow the ring.
    while (!m_endOfInput && freeSpace() > m_outSize) {
        size_t done = 0;
        const int result = mpg123_read(m_handle, m_outBlock, m_outSize, &done);
        // What was decoded is written even on the last call, so a short final block is kept.
        writeToRing(m_outBlock, static_cast<qint64>(done));
        m_bytesDecoded += static_cast<qint64>(done);
        if (result == MPG123_OK)
            continue;
        if (result == MPG123_DONE) {
            qDebug() << "Reached end of input while decoding";
        } else {
            // MPG123_ERR keeps its detail in the handle, while the other codes have their own
            // text.
            qDebug().noquote().nospace() << "Warning: Decoding ended prematurely because : "
                                         << (result == MPG123_ERR ? mpg123_strerror(m_handle)
                                                                  : mpg123_plain_strerror(result));
        }
        // Any result other than MPG123_OK ends the input, and later calls do nothing.
        m_endOfInput = true;
    }
}

bool PlaylistItemDecoderMP3::seek(int seconds)
{
    if (!m_handle || !m_ring)
        return false;
    // mpg123_timeframe maps seconds to an MPEG frame index and returns a negative value when it
    // cannot.
    const off_t frame = mpg123_timeframe(m_handle, seconds);
    if (frame < 0 || mpg123_seek_frame(m_handle, frame, SEEK_SET) < 0)
        return false;
    // Reached only after the library has moved, so a failed seek leaves the decoder and its stock
    // as they were.
    restartAfterSeek();
    return true;
}
