// Playback navigation of the playlist: what plays next, and the engine's
// reports. The engine is steered only through queued signals.

#include "playlist/playlist.h"
#include "playlist/playlistshuffler.h"

#include <QCoreApplication>
#include <QDebug>

void Playlist::setState(PlaylistState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void Playlist::becomePlaying()
{
    if (m_state == PLAYLIST_STATE_PLAYING)
        return;
    // The engine hears of the resume before the interface sees the state.
    if (m_state == PLAYLIST_STATE_PAUSED)
        emit pauseItem(false);
    setState(PLAYLIST_STATE_PLAYING);
}

void Playlist::enterPlay(PlaylistItem* item, bool doNotReset)
{
    becomePlaying();
    qDebug().noquote().nospace() << "   => emit playItem() with itemCur : " << item->getFilename();
    emit playItem(item->source(), doNotReset);
}

bool Playlist::start()
{
    qDebug() << "***Playlist::start()";
    becomePlaying();
    if (m_currentIndex < 0 && !m_items.isEmpty())
        setCurrentIndex(0);

    if (PlaylistItem* item = getItem(m_currentIndex)) {
        enterPlay(item, false);
        return true;
    }
    qDebug().noquote().nospace() << "Retrieved NULL object at index " << m_currentIndex << ". Leaving.";
    return false;
}

void Playlist::stop()
{
    qDebug() << "***Playlist::stop()";
    setCurrentIndex(-1);
    emit stopItem();
    setState(PLAYLIST_STATE_STOPPED);
}

void Playlist::next(bool doNotReset, bool userNext)
{
    qDebug() << "***Playlist::next()";

    // The engine's end-of-item report is queued: one that was already on its
    // way when the list stopped must not start the list again.
    if (doNotReset && !userNext && m_state == PLAYLIST_STATE_STOPPED) {
        qDebug() << "   => end of an item reported while stopped, ignored";
        return;
    }

    const bool everyRowFailed = !m_items.isEmpty() && m_failedRows.size() >= m_items.size();
    int index = m_currentIndex + 1;
    if (m_shuffle) {
        prepareShuffler();
        // The draw would keep landing on rows that cannot play.
        index = everyRowFailed ? -1 : m_shuffler->selectIndex();
    }
    setCurrentIndex(index);

    PlaylistItem* item = getItem(m_currentIndex);
    if (!item && m_repeat && !everyRowFailed) {
        setCurrentIndex(0);
        qDebug() << "   => repeat active: looped playlist";
        item = getItem(0);
    }
    if (!item) {
        stop();
        qDebug() << "   => No more file in the playlist";
        return;
    }

    enterPlay(item, doNotReset);
    if (m_singleTrackMode && !userNext)
        pauseOrResume();
}

void Playlist::prev()
{
    qDebug() << "***Playlist::prev()";
    if (m_currentPosition < 1 && m_currentIndex != 0)
        setCurrentIndex(m_currentIndex - 1);

    if (PlaylistItem* item = getItem(m_currentIndex)) {
        enterPlay(item, false);
        return;
    }
    stop();
    qDebug() << "   => No more file in the playlist before the current one";
}

void Playlist::pause()
{
    if (m_state != PLAYLIST_STATE_PLAYING)
        return;
    setState(PLAYLIST_STATE_PAUSED);
    emit pauseItem(true);
}

void Playlist::pauseOrResume()
{
    if (m_state == PLAYLIST_STATE_PLAYING) {
        pause();
    } else if (m_state == PLAYLIST_STATE_PAUSED) {
        becomePlaying();
    }
}

void Playlist::playIndex(int index)
{
    qDebug().noquote().nospace() << "***Playlist::playIndex(" << index << ")";
    PlaylistItem* item = getItem(index);
    if (!item) {
        qDebug().noquote().nospace() << "   => Tried to play item at index '" << index << "' which does not exist";
        return;
    }
    setCurrentIndex(index);
    enterPlay(item, false);
}

void Playlist::seek(int offsetInSeconds)
{
    const PlaylistItem* item = getItem(m_currentIndex);
    if (!item)
        return;
    if (offsetInSeconds >= item->getDuration())
        next(false, false);
    else
        emit seekItem(qMax(0, offsetInSeconds));
}

void Playlist::toggleRepeat(bool repeatActive)
{
    qDebug().noquote().nospace() << "***Playlist::toggleRepeat()" << (repeatActive ? "true" : "false");
    if (m_repeat != repeatActive) {
        m_repeat = repeatActive;
        emit repeatChanged();
    }
    emit playlistRepeat(m_repeat);
}

void Playlist::toggleShuffle(bool shuffleActive)
{
    qDebug().noquote().nospace() << "***Playlist::toggleShuffle(): " << (shuffleActive ? "true" : "false");
    if (m_shuffle != shuffleActive) {
        m_shuffle = shuffleActive;
        emit shuffleChanged();
    }
    if (m_shuffle)
        emit shufflePlaylist(m_items);
}

void Playlist::prepareShuffler()
{
    // Its notifications are queued; what it is told or asked directly comes
    // after them.
    QCoreApplication::sendPostedEvents(m_shuffler, QEvent::MetaCall);
    // Clearing the list resets the shuffler, and nothing but a toggle would
    // start it again: the rows added since would never be drawn.
    if (m_shuffle && !m_shuffler->isInitialised())
        m_shuffler->initShuffler(m_items);
}

void Playlist::playItemResult(bool started)
{
    prepareShuffler();
    PlaylistItem* item = getItem(m_currentIndex);
    if (started) {
        m_failedRows.remove(m_currentIndex);
        if (item) {
            // Read again off this thread; the row changes when the tags come.
            if (!item->isValid()) {
                item->setValid(true);
                emitRowChanged(m_currentIndex);
            }
            requestTags(item);
        }
        emit itemPlaying(m_currentIndex);
        return;
    }

    qDebug() << "Item not supported, moving to the next one";
    m_failedRows.insert(m_currentIndex);
    if (item) {
        item->setArtist(item->getFilename());
        item->setValid(false);
        emitRowChanged(m_currentIndex);
    }
    // The row counts as played for this pass of the shuffle, or the draw
    // keeps coming back to it once the rows that play have played. The draw
    // follows at once, so the shuffler hears of it directly, not queued.
    m_shuffler->itemFailed(m_currentIndex);
    next(false, false);
}

void Playlist::updatePlayProgress(int positionInMs)
{
    const int position = positionInMs / 1000;
    if (position == m_currentPosition)
        return;
    m_currentPosition = position;
    emit positionChanged();
}
