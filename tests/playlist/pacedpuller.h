#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>

class PlaylistAudioInput;
class QThread;
class QTimer;

// Pulls the playlist input as the broadcast engine does: `chunkFrames`
// stereo frames every `periodMs`, on a thread of its own to which the input
// belongs. What it hears is kept as the engine would mix it: a short delivery
// is made up with silence, from the first frame delivered on.
class PacedPuller : public QObject
{
    Q_OBJECT

public:
    PacedPuller(PlaylistAudioInput* input, unsigned long chunkFrames, double periodMs);
    ~PacedPuller() override;

    void start();
    // Stops pulling and hands the input back to the calling thread.
    void stop();

    // Frames the input delivered.
    qint64 deliveredFrames() const;
    // Interleaved stereo 16-bit audio from the first delivery to the last,
    // gaps made up with silence.
    QByteArray heard() const;
    // Frames of `heard()` so far, for slicing it later.
    qint64 heardFrames() const;

private:
    void tick();

    PlaylistAudioInput* m_input;
    const unsigned long m_chunkFrames;
    const double m_periodMs;
    QThread* m_thread;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_clock;
    qint64 m_pulls = 0;
    QByteArray m_chunk;

    mutable QMutex m_mutex;
    qint64 m_delivered = 0;
    QByteArray m_heard;
    int m_heardUpTo = 0; // bytes of m_heard up to the last delivered frame
};
