// The two recordings managers at work at once, as in a broadcast: the
// broadcaster thread enters records while the GUI thread lists, retitles and
// finishes them, and another program holds the database's write lock for a
// while. No thread waits out the lock: what meets it is kept and written once
// it goes, in the order made. Nothing is lost.

#include "app/odapplication.h"
#include "common/odsqlite3.h"
#include "common/odtestapplication.h"
#include "common/odtestenvironment.h"
#include "recordings/odzavorivimanager.h"

#include <QAtomicInt>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Takes the write lock, enters a record of its own inside it, holds it for
// the given seconds, leaves a marker file and commits.
const char kLockHolder[] = R"py(
import sqlite3, sys, time
database, marker, hold = sys.argv[1], sys.argv[2], float(sys.argv[3])
connection = sqlite3.connect(database, isolation_level=None, timeout=60)
connection.execute("BEGIN IMMEDIATE")
connection.execute("INSERT INTO broadcasts (uid, user_id, created_at, is_live) VALUES ('outside', 'someone else', 1, 0)")
print("locked", flush=True)
time.sleep(hold)
open(marker, "w").close()
connection.execute("COMMIT")
print("released", flush=True)
)py";

constexpr int kRecords = 60;

} // namespace

class TestRecordingsConcurrency : public QObject
{
    Q_OBJECT

public:
    explicit TestRecordingsConcurrency(const ODTestEnvironment& environment)
        : m_environment(environment)
    {
    }

private slots:
    void writesFromBothThreadsSurviveAnOutsideLock();

private:
    const ODTestEnvironment& m_environment;
};

void TestRecordingsConcurrency::writesFromBothThreadsSurviveAnOutsideLock()
{
    ODApplication::instance()->setCurrentUserID(QStringLiteral("alice"));
    ODZavoriviManager gui;
    const QString database = m_environment.applicationDataDir() + QStringLiteral("/ondelo.sqlite");
    const QString marker = m_environment.root() + QStringLiteral("/released");

    QVERIFY(gui.createBroadcast(QStringLiteral("gui-own"), QStringLiteral("t"), QStringLiteral("c"),
                                QStringLiteral("h"), 1, QStringLiteral("/m"), 48, 0));

    QProcess holder;
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kLockHolder), database,
                                             marker, QStringLiteral("1.5")});
    QVERIFY2(holder.waitForStarted(30000), qPrintable(holder.errorString()));
    QByteArray holderOutput;
    while (!holderOutput.contains("locked") && holder.waitForReadyRead(60000))
        holderOutput += holder.readAll();
    QVERIFY2(holderOutput.contains("locked"), holderOutput.constData());

    QAtomicInt writerDone(0);
    std::unique_ptr<QThread> broadcaster(QThread::create([&] {
        ODZavoriviManager engine;
        for (int i = 0; i < kRecords; ++i) {
            engine.createBroadcast(QStringLiteral("live-%1").arg(i), QStringLiteral("Title %1").arg(i),
                                   QStringLiteral("Music"), QStringLiteral("stream.host"), 8000 + i,
                                   QStringLiteral("/live-%1").arg(i), 48, 0);
            QThread::msleep(10);
        }
        writerDone.storeRelease(1);
    }));
    broadcaster->setObjectName(QStringLiteral("broadcaster_thread"));
    broadcaster->start();

    // The GUI thread reads and writes all the while; while the lock is
    // held its writes are kept, none waits it out.
    int rounds = 0;
    int keptWhileLocked = 0;
    while (!writerDone.loadAcquire()) {
        QList<QVariantMap> list;
        gui.getLocalBroadcasts(list);
        const bool locked = !QFile::exists(marker);
        if (!gui.updateBroadcastTitle(QStringLiteral("gui-own"), QStringLiteral("round %1").arg(rounds)) && locked)
            ++keptWhileLocked;
        gui.markAllBroadcastsAsFinished();
        ++rounds;
        // A user acts between these calls; a loop without pauses would
        // starve the other writer, whose wait for the lock polls.
        QThread::msleep(10);
    }
    QVERIFY(broadcaster->wait(120000));
    QVERIFY(holder.waitForFinished(60000));
    holderOutput += holder.readAll();
    QCOMPARE(holder.exitCode(), 0);
    QVERIFY2(holderOutput.contains("released"), holderOutput.constData());

    QVERIFY(keptWhileLocked > 0);
    QVERIFY(QSqlDatabase::connectionNames().contains(QStringLiteral("broadcaster_thread")));
    QTRY_VERIFY_WITH_TIMEOUT(gui.writePendingChanges(), 30000);

    bool ok = false;
    QCOMPARE(odSqlite3(database,
                       QStringLiteral("SELECT count(*), sum(title = 'Title ' || substr(uid, 6)), "
                                      "sum(port = 8000 + substr(uid, 6)), count(DISTINCT uid) "
                                      "FROM broadcasts WHERE uid LIKE 'live-%' AND user_id = 'alice';"),
                       &ok),
             QStringLiteral("%1|%1|%1|%1\n").arg(kRecords));
    QCOMPARE(odSqlite3(database, QStringLiteral("SELECT title FROM broadcasts WHERE uid = 'gui-own';")),
             QStringLiteral("round %1\n").arg(rounds - 1));
    QCOMPARE(odSqlite3(database, QStringLiteral("SELECT user_id FROM broadcasts WHERE uid = 'outside';")),
             QStringLiteral("someone else\n"));
    QCOMPARE(odSqlite3(database, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok\n"));

    gui.markAllBroadcastsAsFinished();
    QList<QVariantMap> list;
    gui.getLocalBroadcasts(list);
    QCOMPARE(list.size(), kRecords + 1);
}

int main(int argc, char** argv)
{
    return odExecWithApplication(argc, argv, [](const ODTestEnvironment& environment) {
        return std::make_unique<TestRecordingsConcurrency>(environment);
    });
}

#include "tst_recordingsconcurrency.moc"
