#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

template <typename T>
class ODRingBuffer;

// Turns one playlist file into 44100 Hz stereo signed 16-bit interleaved PCM.
// A decoder is made and initialised on the decoder-builder thread, then moved
// to the generator thread, which alone calls getData and seek and deletes it.
class PlaylistItemDecoder : public QObject
{
    Q_OBJECT

public:
    explicit PlaylistItemDecoder(const QString& path);
    ~PlaylistItemDecoder() override;

    // Opens the file and normally decodes a first stock of audio; false when
    // the file cannot be decoded.
    virtual bool init() = 0;
    // Copies up to `bytes` bytes of PCM into `out` and returns how many; 0 only
    // when nothing is ready yet but more will come; -1 at the end of the item
    // (nothing copied and nothing left) and when `out` is null.
    virtual int getData(unsigned int bytes, short* out) = 0;
    // Repositions to `seconds` from the start and discards what was decoded;
    // false (nothing changed) when that position cannot be reached.
    virtual bool seek(int seconds) = 0;

    // The file's rate once the decoder has learnt it, 0 until then.
    qint64 getSampleRate() const { return m_sampleRate; }
    QString getPath() const { return m_path; }

    // Decoders alive in the process, whatever thread holds them: a decoder
    // that is never deleted keeps its file and library state open.
    static int liveCount();

protected:
    qint64 m_sampleRate = 0;
    QString m_path;
};

// A decoder that decodes ahead into a byte ring and hands out pieces of it:
// each read tops the ring up again, so the generator starts with a large stock
// and decoding happens in steps of the library's own size.
class PlaylistItemBufferedDecoder : public PlaylistItemDecoder
{
    Q_OBJECT

public:
    ~PlaylistItemBufferedDecoder() override;

    int getData(unsigned int bytes, short* out) override;

protected:
    // `invalidOutLine` is logged when getData is given no buffer.
    PlaylistItemBufferedDecoder(const QString& path, const char* invalidOutLine);

    // Fills the ring until less than one decoding step of room is left, or the
    // input ends (then m_endOfInput is set). A call that leaves the ring empty
    // must have set m_endOfInput, so a reader is never left waiting.
    virtual void decodeData() = 0;

    // Makes the ring (thread-safe, a child of the decoder); false on failure.
    bool createRing(int sizeInBytes);
    // Room left in the ring in bytes.
    qint64 freeSpace() const;
    void writeToRing(const void* data, qint64 bytes);
    // After a successful seek: forget what was decoded and decode from the
    // new place.
    void restartAfterSeek();

    bool m_endOfInput = false;
    ODRingBuffer<unsigned char>* m_ring = nullptr;

private:
    const char* m_invalidOutLine;
};
