#pragma once

#include "playlistitem.h"

#include <QObject>

class PlaylistItemDecoder;
class QThread;

// Chooses, creates and opens the decoder for an item on its own thread, so
// that opening a file never stalls decoding, and hands it to the generator
// thread. It works on a copy of the item's path and codec: the item itself
// belongs to the GUI thread and may be gone by now.
class PlaylistItemDecoderBuilder : public QObject
{
    Q_OBJECT

public:
    // Finished decoders are moved to `decoderThread` (none: they stay where
    // they were made).
    explicit PlaylistItemDecoderBuilder(QThread* decoderThread);

public slots:
    // Answers every call with exactly one decoderCreated carrying the same
    // `request`, in the order of the calls, so the receiver can tell which
    // request a decoder answers and drop the stale ones.
    void createDecoder(PlaylistItemSource item, quint64 request = 0);

signals:
    // `decoder` is null when none could be made (missing file, not a regular
    // file, codec without a decoder, or a file the decoder refused). The
    // receiver owns it.
    void decoderCreated(PlaylistItemDecoder* decoder, quint64 request);

private:
    PlaylistItemDecoder* makeDecoder(const PlaylistItemSource& item) const;

    QThread* m_decoderThread;
};
