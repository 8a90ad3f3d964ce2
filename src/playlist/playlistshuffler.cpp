/*
 * Picks shuffled rows by weight. m_weights holds one weight per row and m_total is kept equal to
 * their sum. selectIndex places a random threshold in 0..m_total and walks the rows in ascending
 * order to the first whose running sum reaches it. Plays and failures lower weights. Playlist
 * edits renumber the rows in every table and leave the rescaling to full weight until the next
 * play. initShuffler must run first: the item slots ignore calls until it has.
 */
#include "playlist/playlistshuffler.h"

#include <QTime>

namespace {

// Rebuilds the map under new row numbers; a key the remap sends below 0 is dropped together with
// its weight.
template <typename Remap>
QMap<int, uint> remapWeights(const QMap<int, uint>& weights, Remap remap)
{
    QMap<int, uint> result;
    for (auto it = weights.cbegin(); it != weights.cend(); ++it) {
        const int row = remap(it.key());
        if (row >= 0)
            result.insert(row, it.value());
    }
    return result;
}

template <typename Remap>
QSet<int> remapRows(const QSet<int>& rows, Remap remap)
{
    QSet<int> result;
    for (int row : rows) {
        const int mapped = remap(row);
        if (mapped >= 0)
            result.insert(mapped);
    }
    return result;
}

} // namespace

// Moving row 1 to 3: row 1 becomes 3, rows 2 and 3 become 1 and 2, and row 0 and rows past 3 stay.
int PlaylistShuffler::rowAfterMove(int row, int fromIdx, int toIdx)
{
    if (row == fromIdx)
        return toIdx;
    if (fromIdx < toIdx && row > fromIdx && row <= toIdx)
        return row - 1;
    if (toIdx < fromIdx && row >= toIdx && row < fromIdx)
        return row + 1;
    return row;
}

PlaylistShuffler::PlaylistShuffler(QObject* parent)
    : QObject(parent)
{
}

void PlaylistShuffler::setRandomSource(RandomSource source)
{
    m_randomSource = std::move(source);
}

quint32 PlaylistShuffler::draw()
{
    if (m_randomSource)
        return m_randomSource();
    return std::uniform_int_distribution<quint32>(0, kRandomMax)(m_generator);
}

void PlaylistShuffler::initShuffler(QList<PlaylistItem*> playlistItems)
{
    if (!m_initialised) {
        // Seeded once per initialisation from the millisecond part of the clock; reset clears the
        // flag, so the next initShuffler seeds again.
        m_generator.seed(std::mt19937::result_type(QTime::currentTime().msec()));
        m_initialised = true;
    }
    m_rowCount = uint(playlistItems.size());
    fillWeights();
}

void PlaylistShuffler::fillWeights()
{
    m_recovering.clear();
    m_sittingOut.clear();
    m_weights.clear();
    // Every row starts at full weight N, so N=4 gives four rows of 4 and a total of 16.
    m_total = m_rowCount * m_rowCount;
    for (int row = 0; row < int(m_rowCount); ++row)
        m_weights.insert(row, m_rowCount);
}

void PlaylistShuffler::reset()
{
    // The tables stay until the next initShuffler empties them.
    m_initialised = false;
    m_rowCount = 0;
    m_total = 0;
    m_repeat = false;
    m_invalidated = false;
}

void PlaylistShuffler::shuffleRepeat(bool repeat)
{
    m_repeat = repeat;
}

void PlaylistShuffler::topUp()
{
    for (int row = 0; row < int(m_rowCount); ++row) {
        if (m_recovering.contains(row))
            continue;
        // Unsigned arithmetic: when N has shrunk the step is negative and
        // wraps, and the sum comes out right.
        m_total += m_rowCount - m_weights.value(row, 0);
        m_weights.insert(row, m_rowCount);
    }
}

void PlaylistShuffler::itemPlayed(int itemIndex)
{
    if (!m_initialised || itemIndex < 0 || itemIndex >= int(m_rowCount))
        return;

    // After an add or delete the rows still carry the old N; the first play after the edit brings
    // them to the new one.
    if (m_invalidated) {
        topUp();
        m_invalidated = false;
    }

    if (m_repeat) {
        // Iterates a copy because rows leave m_recovering inside the loop. With N=3 a played row
        // climbs 1, 2, 3 over later plays and leaves the set at the play after it reaches 3.
        const QSet<int> recovering = m_recovering;
        for (int row : recovering) {
            if (m_weights.value(row, 0) >= m_rowCount) {
                m_recovering.remove(row);
                m_sittingOut.remove(row);
            } else {
                m_weights[row] += 1;
                m_total += 1;
            }
        }
    }

    // Subtracting before zeroing keeps m_total equal to the sum. Without repeat nothing climbs
    // back, so the total reaches 0 once every row has played.
    m_total -= m_weights.value(itemIndex, 0);
    m_weights.insert(itemIndex, 0);
    m_recovering.insert(itemIndex);
    m_sittingOut.remove(itemIndex);
}

void PlaylistShuffler::itemFailed(int itemIndex)
{
    if (!m_initialised || itemIndex < 0 || itemIndex >= int(m_rowCount))
        return;
    itemPlayed(itemIndex);
    m_sittingOut.insert(itemIndex);
}

bool PlaylistShuffler::isSittingOut(int row) const
{
    return m_sittingOut.contains(row) && m_weights.value(row, 0) < m_rowCount;
}

void PlaylistShuffler::itemAdded(int itemIndex, uint playlistLength)
{
    if (!m_initialised)
        return;
    m_rowCount = playlistLength;
    // Rows at or past the new one move up by one, and the new row enters at full weight.
    // Sitting-out rows are forgotten rather than renumbered.
    const auto shiftUp = [itemIndex](int row) { return row >= itemIndex ? row + 1 : row; };
    m_weights = remapWeights(m_weights, shiftUp);
    m_recovering = remapRows(m_recovering, shiftUp);
    m_weights.insert(itemIndex, playlistLength);
    m_total += playlistLength;
    m_invalidated = true;
    m_sittingOut.clear();
}

void PlaylistShuffler::itemDeleted(int itemIndex, uint playlistLength)
{
    if (!m_initialised)
        return;
    m_rowCount = playlistLength;
    // The removed row's weight leaves the total before the remap drops its key.
    m_total -= m_weights.value(itemIndex, 0);
    const auto dropAndShiftDown = [itemIndex](int row) {
        if (row == itemIndex)
            return -1;
        return row > itemIndex ? row - 1 : row;
    };
    m_weights = remapWeights(m_weights, dropAndShiftDown);
    m_recovering = remapRows(m_recovering, dropAndShiftDown);
    m_invalidated = true;
    m_sittingOut.clear();
}

void PlaylistShuffler::itemMoved(int fromIdx, int toIdx)
{
    if (!m_initialised)
        return;
    const auto moved = [fromIdx, toIdx](int row) { return rowAfterMove(row, fromIdx, toIdx); };
    m_weights = remapWeights(m_weights, moved);
    m_recovering = remapRows(m_recovering, moved);
    m_sittingOut.clear();
}

int PlaylistShuffler::selectIndex()
{
    // With repeat on, a single row just played leaves a total of 0. The threshold is then 0 and
    // the weight-0 skip is off, so that row is returned again.
    if (!m_repeat && m_total == 0) {
        // Every row has played in this pass: the next pass starts full.
        fillWeights();
        return -1;
    }

    // Rows that failed stay out while any other row has weight.
    uint heldOut = 0;
    for (int row : qAsConst(m_sittingOut)) {
        if (isSittingOut(row))
            heldOut += m_weights.value(row, 0);
    }
    // A total of 10 with sitting-out rows weighing 3 draws over 7; if they weigh all 10, they are
    // drawn from after all.
    const bool holdOut = heldOut > 0 && heldOut < m_total;
    const uint total = holdOut ? m_total - heldOut : m_total;

    // Weights {0:2, 1:0, 2:3} and a draw of half kRandomMax give a threshold of 2.5: row 0 sums to
    // 2, row 1 is skipped, and row 2 sums to 5 and is returned.
    const double threshold = double(draw()) / double(kRandomMax) * double(total);
    uint sum = 0;
    for (auto it = m_weights.cbegin(); it != m_weights.cend(); ++it) {
        if (holdOut && isSittingOut(it.key()))
            continue;
        // A row of weight 0 is never drawn while another row has weight; a
        // draw of exactly 0 would otherwise pick it.
        if (it.value() == 0 && total != 0)
            continue;
        sum += it.value();
        if (double(sum) >= threshold)
            return it.key();
    }
    // Reached on an empty table.
    return -1;
}
