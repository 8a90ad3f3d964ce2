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
    // Recording off, no more drains, file closed with what it holds.
    void stopWriting();
    void closeFile();

    bool m_fileOpen = false;
    bool m_recording;
    QFile* m_file = nullptr;
    QDataStream* m_dataStream = nullptr;
    QString m_broadcastUID;
    // Built on the recorder's thread, read by `record` on the broadcaster's:
    // published whole, so the broadcaster sees no ring or a finished one.
    std::atomic<ODRingBuffer<short>*> m_ringBuffer{nullptr};
    short* m_buffer = nullptr;
    QTimer* m_writeTimer = nullptr;
    IEncoder* m_encoder = nullptr;
    bool m_writeFailureReported = false;
    int m_portionSizeInBytes;
};
