#pragma once

#include <QString>
#include <QThread>

#include <atomic>

#include "audio/odringbuffer.h"

class IEncoder;
class QDataStream;
class QFile;
class QTimer;

// Records one broadcast's mix to an MP3 file while the broadcast runs. The
// object lives on the thread it represents: the broadcaster moves it there,
// reaches enable/disable/finish through queued connections and hands it the
// mix through `record`, which only copies into a locked ring. Every 250 ms the
// recorder's own thread drains the ring, encodes with an MP3 encoder of its
// own (192 kbit/s, whatever the stream's encoder is) and appends to the file
// named after the broadcast's uid, so a broadcast resumed under its uid
// continues the same file.
//
// However the recorder's thread ends (finish, or its event loop being told to
// exit while still recording, as when the application quits on air), what is
// still in the ring and in the encoder reaches the file before it is closed.
//
// A write that fails (a full disk) loses only what is recorded while it keeps
// failing: the file is cut back to its last whole write, every drain tries
// again with a fresh encoder stream, and the recording goes on as soon as the
// disk takes data again. `writingFailed` and `writingResumed` mark each such
// period once.
class DiskRecorder : public QThread
{
    Q_OBJECT

public:
    // About 1.49 s of stereo audio at 44100 Hz: six times the drain period.
    static constexpr int kRingBufferSizeInBytes = 262144;
    // Most bytes handed to the encoder in one call (2048 stereo frames).
    static constexpr int kPortionSizeInBytes = 8192;
    static constexpr int kWriteIntervalMs = 250;
    static constexpr int kRecordingBitsPerSecond = 192000;

    // `portionSizeInBytes`: the most handed to the encoder in one call, at
    // most the ring's size; whatever the encoder makes of it reaches the file.
    DiskRecorder(QString broadcastUID, bool recording, int portionSizeInBytes = kPortionSizeInBytes);
    ~DiskRecorder() override;

    // The recording file of a broadcast; the recordings library stores the
    // same path with the broadcast's record.
    static QString filenameForBroadcastUID(QString uid);

signals:
    // Once per start: the file's absolute name, or false and an empty name
    // when no recording can be made.
    void started(bool success, QString filename);
    // Writing to the file failed (once per period of failure); what is
    // recorded until writing works again is lost.
    void writingFailed(QString error);
    // The file takes data again after writingFailed.
    void writingResumed();
    // `finish` has closed the file: it holds all that was recorded (also
    // emitted by a finish with no file open).
    void recordingClosed();

public slots:
    // Stops recording and closes the file with everything recorded so far;
    // the thread keeps running until its owner ends it.
    void finish();
    // Called on the broadcaster's thread with interleaved stereo frames;
    // copies them into the ring (nothing before the thread has built it).
    void record(const short* stereoMix, ulong numberOfFrames);
    void writeDataToDisk();
    void enable();
    void disable();

protected:
    void run() override;

private:
    // Receives every `encoded` of the recorder's encoder, in the order made.
    void appendEncoded(unsigned char* data, unsigned long size);
    // After a failed write: the file back to its last whole write, the rest
    // of this drain dropped, a new encoder stream for the next.
    void handleWriteFailure(const QString& error);
    // Whether a drain's worth of data can be written now; the file is left
    // as it was.
    bool diskTakesData();
    // The file back to the end of its last whole write; when the file system
    // refuses, the end becomes the file's real size, if that can be read.
    void cutBackToEnd();
    // The open file's size as the file system tells it; -1 when it cannot.
    qint64 readFileSize() const;
    // A new encoder stream, so the first frame written after a gap does not
    // lean on frames that never reached the file.
    void restartEncoder();
    // Recording off, no more drains, file closed with what it holds.
    void stopWriting();
    void closeFile();
    // The file is no longer this recorder's to write (closed, or never opened).
    void releaseFilename();

    bool m_fileOpen = false;
    bool m_recording;
    QFile* m_file = nullptr;
    QDataStream* m_dataStream = nullptr;
    QString m_broadcastUID;
    QString m_filename;
    bool m_holdsFilename = true;
    // Built on the recorder's thread, read by `record` on the broadcaster's:
    // published whole, so the broadcaster sees no ring or a finished one.
    std::atomic<ODRingBuffer<short>*> m_ringBuffer{nullptr};
    short* m_buffer = nullptr;
    QTimer* m_writeTimer = nullptr;
    IEncoder* m_encoder = nullptr;
    int m_portionSizeInBytes;
    // Bytes of the file known to be whole: where it is cut back to after a
    // write that got only part of its data onto the disk. -1 while no size
    // could be read since a write went after data of unknown length: no
    // cut-back then, the next whole write reads the size again.
    qint64 m_fileEnd = 0;
    // A cut-back was refused and the size could not be read: past m_fileEnd
    // lies what the failed write left, of unknown length.
    bool m_unknownTail = false;
    // Writing has failed and not worked since.
    bool m_writeFailing = false;
    // Set by a failed write: the rest of the drain's audio is dropped.
    bool m_discardingDrain = false;
    bool m_encoderNeedsRestart = false;
};
