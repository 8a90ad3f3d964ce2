#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>

#include <functional>
#include <random>

class PlaylistItem;

// Picks the next row while the playlist shuffles. Every row carries a weight
// between 0 and the row count N (full weight); a row just played drops to 0
// and, with repeat on, climbs back one step per later play, so recent rows
// rarely come back soon while every row stays reachable. Without repeat each
// row plays once per pass and the shuffler then answers -1.
//
// A row that failed to play counts as played, and it sits out of the draw
// until its weight is full again (with repeat on, that takes N plays), so a
// file that cannot be opened is tried at most once per pass. When only such
// rows could be drawn, the draw takes them all the same.
//
// Rows are walked in ascending order when drawing, so a given random source
// always gives the same choices.
class PlaylistShuffler : public QObject
{
    Q_OBJECT

public:
    // The largest value a random source returns; values run from 0 to it.
    static constexpr quint32 kRandomMax = 2147483647u;
    using RandomSource = std::function<quint32()>;

    explicit PlaylistShuffler(QObject* parent = nullptr);

    // Replaces the clock-seeded generator, for example with a fixed seed.
    void setRandomSource(RandomSource source);

    // A row, or -1 when this pass has nothing left (or the table is empty).
    int selectIndex();

    // Where `row` lands when the row `fromIdx` is taken out and put back at
    // `toIdx`, the rows between shifting by one toward `fromIdx`.
    static int rowAfterMove(int row, int fromIdx, int toIdx);

    bool isInitialised() const { return m_initialised; }
    uint rowCount() const { return m_rowCount; }
    bool repeat() const { return m_repeat; }
    uint total() const { return m_total; }
    uint weight(int row) const { return m_weights.value(row, 0); }
    QSet<int> recovering() const { return m_recovering; }
    QSet<int> sittingOut() const { return m_sittingOut; }
    bool isInvalidated() const { return m_invalidated; }

public slots:
    void initShuffler(QList<PlaylistItem*> playlistItems);
    void shuffleRepeat(bool repeat);
    void itemPlayed(int itemIndex);
    // The row could not be played: counted as played, and sitting out.
    void itemFailed(int itemIndex);
    void itemAdded(int itemIndex, uint playlistLength);
    void itemDeleted(int itemIndex, uint playlistLength);
    void itemMoved(int fromIdx, int toIdx);
    void reset();

private:
    void fillWeights();
    void topUp();
    bool isSittingOut(int row) const;
    quint32 draw();

    bool m_initialised = false;
    uint m_rowCount = 0;
    bool m_repeat = false;
    QMap<int, uint> m_weights;
    uint m_total = 0;
    QSet<int> m_recovering;
    bool m_invalidated = false;
    // Rows that failed since their weight was last full (or the list last
    // changed).
    QSet<int> m_sittingOut;

    RandomSource m_randomSource;
    std::mt19937 m_generator;
};
