#pragma once

#include "playlistitem.h"

#include <QObject>
#include <QString>

class Playlist;
class PlaylistAudioInput;
class PlaylistItemDecoder;
class PlaylistItemDecoderBuilder;
class QThread;
class QTimer;

// The playback engine behind the playlist. It lives on a thread of its own
// and owns a second one on which decoders are made, so opening a file never
// stalls decoding. It copies the current item's PCM into the playlist's pull
// input whenever that runs low, counts the position from what the mixer has
// read, and reports start, progress and the end of each item. Every slot is
// reached through queued connections.
class PlaylistAudioGenerator : public QObject
{
    Q_OBJECT

public:
    // Most bytes asked of a decoder at once.
    static constexpr int kChunkBytes = 4096;
    // Refill when less than a quarter second is left in the input.
    static constexpr int kRefillBelowBytes = 44100;
    // 44100 Hz stereo 16-bit.
    static constexpr int kBytesPerSecond = 176400;
    // How soon to ask a decoder again that had nothing ready while the input
    // is nearly empty.
    static constexpr int kRetryMs = 10;

    // `input` is not owned; it may be null (nothing is fed then).
    explicit PlaylistAudioGenerator(PlaylistAudioInput* input);
    ~PlaylistAudioGenerator() override;

    // Starts the generator thread.
    bool start();

    // Ends the generator from the thread that made it: the held decoder is
    // dropped, both threads quit and are waited for, and the generator is
    // deleted. Neither the generator nor its input is touched afterwards, so
    // the input's owner may go next.
    static void shutdown(PlaylistAudioGenerator* generator);

    // The queued connections between the playlist and its engine, both ways:
    // requests to play, stop, seek and pause; reports of items started,
    // finished and progressing.
    static void connectPlaylist(Playlist* playlist, PlaylistAudioGenerator* generator);

    QThread* generatorThread() const { return m_generatorThread; }
    QThread* builderThread() const { return m_builderThread; }

signals:
    void playItemStarted(bool started);
    void playItemFinished(bool doNotReset, bool userNext);
    void playItemProgress(int positionInMs);
    void internalError(QString error);
    // To the builder, tagged so that its answer can be matched.
    void playItemSignal(PlaylistItemSource item, quint64 request);
    // To the input: true pauses it.
    void playlistStateChanged(bool state);
    void finished();

public slots:
    void playItem(PlaylistItemSource item, bool doNotReset);
    void stopItem();
    void seekItem(int offsetInSeconds);
    void pauseItem(bool paused);
    void updateDataRead(int readInBytes, int remainingInBytes);

private:
    void run();
    void handleDecoderCreated(PlaylistItemDecoder* decoder, quint64 request);
    void sendAudioData();
    void dropDecoder();
    void finish();
    void updatePosition();
    void requestDecoder(const PlaylistItemSource& item);

    QThread* m_generatorThread;
    QThread* m_builderThread;
    PlaylistAudioInput* m_input;
    PlaylistItemDecoder* m_decoder = nullptr;
    PlaylistItemDecoderBuilder* m_builder = nullptr;
    int m_chunkSize = 0;
    short* m_buffer = nullptr;
    int m_position = 0;
    bool m_paused = false;
    // Bytes of the current item the mixer has read (or seeked past): the
    // position is derived from the total, so it does not lag by truncation.
    qint64 m_bytesPlayed = 0;
    // Tag of the newest decoder request; answers to older ones are stale.
    quint64 m_request = 0;
    // Whether a decoder is wanted (no stop since the last playItem).
    bool m_waitingForDecoder = false;
    // One request at a time goes to the builder; items asked for meanwhile
    // wait here, the newest replacing the older, so a burst of skips costs
    // one file opening rather than one for each skip.
    bool m_requestInFlight = false;
    bool m_hasPendingItem = false;
    PlaylistItemSource m_pendingItem;
    QTimer* m_retryTimer = nullptr;
};
