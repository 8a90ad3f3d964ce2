// The weighted shuffler: weights after plays, additions, deletions and
// moves, the draw, and how the draws share out over many picks.

#include "playlist/playlistshuffler.h"

#include <QtTest>

#include <random>

namespace {

// A playlist of `rows` rows as the shuffler sees it: only the count matters.
QList<PlaylistItem*> rowsOf(int rows)
{
    // Every entry is null; the shuffler is only tested on how many rows there are.
    return QVector<PlaylistItem*>(rows, nullptr).toList();
}

QList<uint> weights(const PlaylistShuffler& shuffler)
{
    QList<uint> result;
    // Reads each row's weight in turn, from 0 up to the shuffler's row count.
    for (int row = 0; row < int(shuffler.rowCount()); ++row)
        result << shuffler.weight(row);
    return result;
}

// Runs one step of a script: "play R", "fail R", "add R LENGTH", "delete R LENGTH",
// "move FROM TO", "reset", "select" (the result goes to `selected`).
void runStep(PlaylistShuffler& shuffler, const QString& step, int* selected)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QString& verb = words.first();
    // A missing word is an empty string, and its toInt is 0, so "reset" and "select" get a and b
    // of 0.
    const int a = words.value(1).toInt();
    const int b = words.value(2).toInt();
    if (verb == "play")
        shuffler.itemPlayed(a);
    else if (verb == "fail")
        shuffler.itemFailed(a);
    else if (verb == "add")
        shuffler.itemAdded(a, uint(b));
    else if (verb == "delete")
        shuffler.itemDeleted(a, uint(b));
    else if (verb == "move")
        shuffler.itemMoved(a, b);
    else if (verb == "reset")
        shuffler.reset();
    else if (verb == "select")
        *selected = shuffler.selectIndex();
    else
        QFAIL(qPrintable("unknown step " + step));
}

} // namespace

class TestPlaylistShuffler : public QObject
{
    Q_OBJECT

private slots:
    void weightsAfterEachStep_data();
    void weightsAfterEachStep();
    void drawWalksTheRowsInOrder_data();
    void drawWalksTheRowsInOrder();
    void drawsShareOutByWeight_data();
    void drawsShareOutByWeight();
    void rowAfterMove_data();
    void rowAfterMove();
};

void TestPlaylistShuffler::weightsAfterEachStep_data()
{
    // Row count -1 means initShuffler is never called.
    QTest::addColumn<int>("rows");  // -1: never initialised
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<uint>>("expectedWeights");
    QTest::addColumn<uint>("expectedTotal");
    QTest::addColumn<QList<int>>("expectedRecovering");
    // -2 is the value of `selected` when no select step runs, so it never collides with a drawn
    // row or with -1.
    QTest::addColumn<int>("expectedSelected");  // -2: no select step

    // A fresh row's weight is the row count: three rows each weigh 3, for a total of 9.
    QTest::newRow("fresh: full weights") << 3 << false << QStringList{} << QList<uint>{3, 3, 3} << 9u
                                         << QList<int>{} << -2;
    // Without repeat, once all three rows have played the pass is over: select returns -1 and
    // every weight is full again.
    QTest::newRow("no repeat: the pass ends, the next one starts full")
        << 3 << false << QStringList{"play 0", "play 2", "play 1", "select"} << QList<uint>{3, 3, 3} << 9u
        << QList<int>{} << -1;
    // Each play sets that row to 0 and, with repeat, raises every other recovering row by one:
    // play 0 gives 0, 3, 3; play 1 gives 1, 0, 3; play 2 gives 2, 1, 0; play 1 gives 3, 0, 1.
    QTest::newRow("repeat: row 0 climbs back one step per play")
        << 3 << true << QStringList{"play 0", "play 1", "play 2", "play 1"} << QList<uint>{3, 0, 1} << 4u
        << QList<int>{0, 1, 2} << -2;
    // Row 0 reached its full weight of 3 with the fourth play but stays recovering until the
    // fifth, which takes it out of the set and leaves 3, 1, 0.
    QTest::newRow("repeat: a full row leaves the recovering set on the next play")
        << 3 << true << QStringList{"play 0", "play 1", "play 2", "play 1", "play 2"} << QList<uint>{3, 1, 0}
        << 4u << QList<int>{1, 2} << -2;
    // Without repeat a played row stays at 0 and stays in the recovering set, so only row 2 keeps
    // weight.
    QTest::newRow("no repeat: played rows do not recover")
        << 3 << false << QStringList{"play 0", "play 1"} << QList<uint>{0, 0, 3} << 3u << QList<int>{0, 1} << -2;
    // Deleting the played row leaves two rows still at the old full weight 3, and no row
    // recovering, until a play brings them to the new length.
    QTest::newRow("delete row 1 of weights 3, 0, 3: before top-up")
        << 3 << false << QStringList{"play 1", "delete 1 2"} << QList<uint>{3, 3} << 6u << QList<int>{} << -2;
    // After deleting row 0 the list has length 2; playing row 0 sets it to 0 and brings the other
    // row from 3 down to the new full weight 2.
    QTest::newRow("delete: the next play tops up to the smaller full weight")
        << 3 << false << QStringList{"delete 0 2", "play 0"} << QList<uint>{0, 2} << 2u << QList<int>{0} << -2;
    // Trace: play 0 gives 0, 3, 3; add at row 1 with length 4 gives 0, 4, 3, 3; play 2 gives 0, 4,
    // 0, 4, the untouched row topped up to 4.
    QTest::newRow("add: a full new row; the next play tops up the others")
        << 3 << false << QStringList{"play 0", "add 1 4", "play 2"} << QList<uint>{0, 4, 0, 4} << 8u
        << QList<int>{0, 2} << -2;
    // Row 1, played at weight 0, moves to row 2 when a full row of weight 4 is added at row 0, and
    // its recovering mark moves with it.
    QTest::newRow("add keeps the played row marked where it moved")
        << 3 << false << QStringList{"play 1", "add 0 4"} << QList<uint>{4, 3, 0, 3} << 10u << QList<int>{2}
        << -2;
    // Weights 1, 0, 3 after the two plays follow their rows: a at 1, b at 0, c at 3 become 0, 3,
    // 1, and the recovering rows 0 and 1 become 2 and 0.
    QTest::newRow("move 0 to 2: a, b, c become b, c, a")
        << 3 << true << QStringList{"play 0", "play 1", "move 0 2"} << QList<uint>{0, 3, 1} << 4u
        << QList<int>{0, 2} << -2;
    QTest::newRow("move 2 to 0: a, b, c become c, a, b")
        << 3 << true << QStringList{"play 0", "play 1", "move 2 0"} << QList<uint>{3, 1, 0} << 4u
        << QList<int>{1, 2} << -2;
    // One row with repeat: after its play the weight and total are 0, yet select still returns row
    // 0.
    QTest::newRow("one row, repeat: chosen again right after its play")
        << 1 << true << QStringList{"play 0", "select"} << QList<uint>{0} << 0u << QList<int>{0} << 0;
    // Before initShuffler every step is ignored: there are no weights, and the total stays 0.
    QTest::newRow("nothing before the first initialisation")
        << -1 << true << QStringList{"play 0", "add 0 1", "delete 0 1", "move 0 1"} << QList<uint>{} << 0u
        << QList<int>{} << -2;
    QTest::newRow("nothing after a reset")
        << 3 << true << QStringList{"reset", "play 0", "add 0 4", "move 0 1"} << QList<uint>{} << 0u
        << QList<int>{} << -2;
    // Without repeat a failed row counts as played: after fail 1, play 0 and play 2 the pass ends,
    // select returns -1 and the weights are full again.
    QTest::newRow("no repeat: a failed row counts as played, the pass ends")
        << 3 << false << QStringList{"fail 1", "play 0", "play 2", "select"} << QList<uint>{3, 3, 3} << 9u
        << QList<int>{} << -1;
    // Weights 2, 1, 0: a draw in the middle would land on row 0 if it counted.
    QTest::newRow("repeat: a failed row sits out until its weight is full")
        << 3 << true << QStringList{"fail 0", "play 1", "play 2", "select"} << QList<uint>{2, 1, 0} << 3u
        << QList<int>{0, 1, 2} << 1;
    // One more play of row 1 brings row 0 to 3, its full weight, and the same middle draw now
    // lands on it.
    QTest::newRow("repeat: back at full weight it is drawn again")
        << 3 << true << QStringList{"fail 0", "play 1", "play 2", "play 1", "select"} << QList<uint>{3, 0, 1}
        << 4u << QList<int>{0, 1, 2} << 0;
    // Row 0 has failed and is below its full weight of 2, but it is the only row with weight, so
    // the draw picks it.
    QTest::newRow("repeat: when only the failed row has weight it is drawn")
        << 2 << true << QStringList{"fail 0", "play 1", "select"} << QList<uint>{1, 0} << 1u << QList<int>{0, 1}
        << 0;
    // Plays of row 3 in a three-row table and of row -1 are ignored.
    QTest::newRow("a play of a row that is not there changes nothing")
        << 3 << false << QStringList{"play 3", "play -1"} << QList<uint>{3, 3, 3} << 9u << QList<int>{} << -2;
}

void TestPlaylistShuffler::weightsAfterEachStep()
{
    QFETCH(int, rows);
    QFETCH(bool, repeat);
    QFETCH(QStringList, steps);
    QFETCH(QList<uint>, expectedWeights);
    QFETCH(uint, expectedTotal);
    QFETCH(QList<int>, expectedRecovering);
    QFETCH(int, expectedSelected);

    PlaylistShuffler shuffler;
    // A constant draw of half the range makes every select step land in the same place on every
    // run.
    shuffler.setRandomSource([] { return PlaylistShuffler::kRandomMax / 2; });
    shuffler.shuffleRepeat(repeat);
    if (rows >= 0)
        shuffler.initShuffler(rowsOf(rows));

    int selected = -2;
    for (const QString& step : steps)
        runStep(shuffler, step, &selected);

    QCOMPARE(weights(shuffler), expectedWeights);
    QCOMPARE(shuffler.total(), expectedTotal);
    // recovering() gives a set with no order, so it is sorted before being compared with the
    // expected list.
    QList<int> recovering = shuffler.recovering().values();
    std::sort(recovering.begin(), recovering.end());
    QCOMPARE(recovering, expectedRecovering);
    QCOMPARE(selected, expectedSelected);

    // The total is always the sum of the weights once the table is current.
    if (shuffler.isInitialised() && !shuffler.isInvalidated()) {
        // The sum is taken from the expected weights, which the first check above has already
        // matched to the actual ones.
        uint sum = 0;
        for (uint weight : expectedWeights)
            sum += weight;
        QCOMPARE(shuffler.total(), sum);
    }
}

void TestPlaylistShuffler::drawWalksTheRowsInOrder_data()
{
    QTest::addColumn<QStringList>("plays");
    QTest::addColumn<quint32>("draw");
    QTest::addColumn<int>("expected");

    // Four rows without repeat; playing rows 1 and 3 leaves weights 4, 0, 4, 0.
    const QStringList plays{"play 1", "play 3"};
    const quint32 max = PlaylistShuffler::kRandomMax;
    QTest::newRow("the lowest draw") << plays << quint32(0) << 0;
    // Draws from 0 to half the range fall within row 0's first 4 of 8, while anything above half
    // skips the empty row 1 and lands on row 2.
    QTest::newRow("just inside row 0") << plays << max / 2 << 0;
    QTest::newRow("just past row 0, over the empty row 1") << plays << max / 2 + 1 << 2;
    QTest::newRow("the highest draw") << plays << max << 2;
    // Weights 0, 4, 4, 4: a draw of 0 must not land on the played row.
    QTest::newRow("a draw of 0 skips a leading played row") << QStringList{"play 0"} << quint32(0) << 1;
}

void TestPlaylistShuffler::drawWalksTheRowsInOrder()
{
    QFETCH(QStringList, plays);
    QFETCH(quint32, draw);
    QFETCH(int, expected);

    PlaylistShuffler shuffler;
    // Every draw returns the same fixed value, so the second selectIndex call must give the same
    // row.
    shuffler.setRandomSource([draw] { return draw; });
    shuffler.initShuffler(rowsOf(4));
    int unused = -2;
    for (const QString& step : plays)
        runStep(shuffler, step, &unused);
    QCOMPARE(shuffler.selectIndex(), expected);
    // Drawing changes no weight.
    QCOMPARE(shuffler.selectIndex(), expected);
}

void TestPlaylistShuffler::drawsShareOutByWeight_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QStringList>("plays");
    QTest::addColumn<QList<uint>>("expectedWeights");

    // A total of 12 over three rows of weight 4: each should get about 66,667 of the 200,000
    // draws, within 1,333 either way.
    QTest::newRow("a played row among equal rows") << 4 << false << QStringList{"play 1"}
                                                   << QList<uint>{4, 0, 4, 4};
    // With repeat, plays of 0, 1 and 2 leave weights 2, 1, 0, so rows 0 and 1 should get two
    // thirds and one third of the draws.
    QTest::newRow("recovering rows, repeat on") << 3 << true << QStringList{"play 0", "play 1", "play 2"}
                                                << QList<uint>{2, 1, 0};
    QTest::newRow("after a move and an addition")
        << 3 << false << QStringList{"play 0", "move 0 2", "add 0 4", "play 1"} << QList<uint>{4, 0, 4, 0};
}

void TestPlaylistShuffler::drawsShareOutByWeight()
{
    QFETCH(int, rows);
    QFETCH(bool, repeat);
    QFETCH(QStringList, plays);
    QFETCH(QList<uint>, expectedWeights);

    // A fixed seed: the same draws on every run.
    std::mt19937 generator(20261212);
    std::uniform_int_distribution<quint32> uniform(0, PlaylistShuffler::kRandomMax);
    PlaylistShuffler shuffler;
    shuffler.setRandomSource([&] { return uniform(generator); });
    shuffler.shuffleRepeat(repeat);
    shuffler.initShuffler(rowsOf(rows));
    int unused = -2;
    for (const QString& step : plays)
        runStep(shuffler, step, &unused);
    QCOMPARE(weights(shuffler), expectedWeights);

    // 200,000 draws keep the chance spread well inside the 2% band used below.
    constexpr int kDraws = 200000;
    QVector<int> counts(expectedWeights.size(), 0);
    for (int i = 0; i < kDraws; ++i) {
        const int row = shuffler.selectIndex();
        QVERIFY(row >= 0 && row < counts.size());
        ++counts[row];
    }

    uint total = 0;
    for (uint weight : expectedWeights)
        total += weight;
    for (int row = 0; row < counts.size(); ++row) {
        if (expectedWeights[row] == 0) {
            // A row of weight 0 must never be drawn, not even once.
            QCOMPARE(counts[row], 0);
            continue;
        }
        // Each row's share of the draws within 2% of its share of the weight.
        const double expected = double(kDraws) * expectedWeights[row] / total;
        QVERIFY2(qAbs(counts[row] - expected) <= 0.02 * expected,
                 qPrintable(QStringLiteral("row %1: %2 draws, %3 expected").arg(row).arg(counts[row]).arg(expected)));
    }
}

void TestPlaylistShuffler::rowAfterMove_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<int>>("rowsAfter");  // where rows 0..4 land

    // Moving row 1 down to 3 puts it at 3 and shifts rows 2 and 3 up to 1 and 2; the rows outside
    // the range stay where they are.
    QTest::newRow("down") << 1 << 3 << QList<int>{0, 3, 1, 2, 4};
    // Moving row 3 up to 1 puts it at 1 and shifts rows 1 and 2 down to 2 and 3.
    QTest::newRow("up") << 3 << 1 << QList<int>{0, 2, 3, 1, 4};
    QTest::newRow("to the end") << 0 << 4 << QList<int>{4, 0, 1, 2, 3};
    QTest::newRow("to the top") << 4 << 0 << QList<int>{1, 2, 3, 4, 0};
    QTest::newRow("in place") << 2 << 2 << QList<int>{0, 1, 2, 3, 4};
}

void TestPlaylistShuffler::rowAfterMove()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, rowsAfter);

    // The same re-keying as a list that takes row `from` out and puts it back at `to`.
    QList<int> list{0, 1, 2, 3, 4};
    // QList::move takes the row out and puts it back at `to`, so each row's new position must hold
    // that same row in the moved list.
    list.move(from, to);
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(PlaylistShuffler::rowAfterMove(row, from, to), rowsAfter[row]);
        QCOMPARE(list.at(rowsAfter[row]), row);
    }
    // A row of -1, meaning no row, stays -1 whatever the move.
    QCOMPARE(PlaylistShuffler::rowAfterMove(-1, from, to), -1);
}

QTEST_GUILESS_MAIN(TestPlaylistShuffler)

#include "tst_playlistshuffler.moc"
