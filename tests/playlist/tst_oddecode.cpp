// The od-decode tool: the real builder and decoders behind a command line,
// judged by ffmpeg on files it makes here.

#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odmediatools.h"
#include "common/odtestprocess.h"

#include <QTemporaryDir>
#include <QtTest>

// Each row runs the od-decode program as its own process, with the environment's process settings,
// on files made in the temporary folder. It checks that a given piece of text appears in the
// output and that the exit code matches. For a successful run it also checks the raw file the
// program wrote.
class TestOdDecode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decodes_data();
    void decodes();

private:
    // Every input and the out.raw result live in this folder, so bare names in the rows become
    // paths here.
    QString path(const QString& name) const { return m_folder.filePath(name); }

    ODTestEnvironment m_environment;
    QTemporaryDir m_folder;
};

void TestOdDecode::initTestCase()
{
    QVERIFY(m_environment.isValid());
    QVERIFY(m_folder.isValid());
    // The pitch steps up by 100 Hz each whole second, starting at 200 Hz: for t from 7 up to 8,
    // 200 + 100 × 7 = 900 Hz, which is what the seek rows measure.
    const QString stairs = QStringLiteral("aevalsrc=0.5*sin(2*PI*(200+100*floor(t))*t)");
    QVERIFY(odMakeTone(path("tone.flac"), "sine=frequency=440", 44100, 2, 2));
    QVERIFY(odMakeTone(path("stairs.mp3"), stairs, 44100, 2, 10, {"-c:a", "libmp3lame", "-b:a", "128k"}));
    QVERIFY(odMakeTone(path("six.wav"), "sine=frequency=440", 44100, 6, 1));
    QVERIFY(odMakeTone(path("stairs.m4a"), stairs, 48000, 2, 10, {"-c:a", "aac"}));
    QVERIFY(odMakeTone(path("alac.m4a"), "sine=frequency=440", 44100, 2, 1, {"-c:a", "alac"}));
}

void TestOdDecode::decodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    // 352800 bytes is 2 s × 44100 Hz × 2 channels × 2 bytes per 16-bit sample, all of tone.flac.
    QTest::newRow("44100 Hz FLAC, every byte") << QStringList{"tone.flac", "out.raw"} << 0 << "od-decode: 352800 bytes";
    QTest::newRow("seek to second 7 of the staircase") << QStringList{"stairs.mp3", "out.raw", "--seek", "7"} << 0
                                                       << "Reached end of input while decoding";
    QTest::newRow("seek to second 7 of an M4A staircase at 48000 Hz")
        << QStringList{"stairs.m4a", "out.raw", "--seek", "7"} << 0
        << "[PlaylistItemDecoderM4A] Could not generate AAC frame";
    QTest::newRow("Apple Lossless refused") << QStringList{"alac.m4a", "out.raw"} << 1
                                            << "[PlaylistItemDecoderM4A] M4A parsing failed";
    QTest::newRow("6 channels refused") << QStringList{"six.wav", "out.raw"} << 1
                                        << "Unsupported number of channels on input file, leaving.";
    QTest::newRow("missing file") << QStringList{"gone.wav", "out.raw"} << 1 << "od-decode: no decoder for";
    // Without an output name the program prints its usage and exits with 2, apart from the 1 that
    // a refused input gives.
    QTest::newRow("no output named") << QStringList{"tone.flac"} << 2 << "usage: od-decode FILE OUT.raw";
}

void TestOdDecode::decodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QStringList absolute;
    // Only arguments with a dot are taken as file names and put in the folder; "--seek" and "7"
    // pass unchanged.
    for (const QString& argument : arguments)
        absolute << (argument.contains(QLatin1Char('.')) ? path(argument) : argument);
    // Removed first so that a file left by an earlier row cannot satisfy this row's checks.
    QFile::remove(path("out.raw"));

    ODTestProcess tool(QStringLiteral("od-decode"), m_environment.processEnvironment());
    QVERIFY(tool.start(absolute));
    QVERIFY(tool.waitForFinished(120000));
    // The output only has to contain the expected text; on failure the whole output is printed.
    QVERIFY2(tool.output().contains(output), qPrintable(tool.output()));
    QCOMPARE(tool.exitCode(), exitCode);
    // Rows that fail stop here, and their out.raw is never read.
    if (exitCode != 0)
        return;

    const QByteArray decoded = odReadFile(path("out.raw"));
    if (arguments.contains(QStringLiteral("--seek"))) {
        // Both seek rows read the result as 44100 Hz stereo, the 48000 Hz M4A too. The window from
        // 0.05 to 0.9 s must hold second 7's 900 Hz, rounded to the nearest 10 Hz.
        QCOMPARE(qRound(odToneFrequency(decoded, 44100, 2, 0.05, 0.9) / 10) * 10, 900);
        // MP3 and AAC add at most their codec's padding; an AAC seek lands on
        // the first whole frame after the second, up to 21 ms late.
        const double shortest = arguments.first().endsWith(QLatin1String(".m4a")) ? 2.99 : 3.0;
        // 176400 is one second in bytes (44100 × 2 × 2). Of the 10 s file, 3 s remain after second
        // 7: at least 529200 bytes (527436 for M4A), at most 3.07 s, 541548 bytes.
        QVERIFY(decoded.size() >= shortest * 176400 && decoded.size() <= 3.07 * 176400);
    } else {
        // Without a seek, the output must be byte for byte ffmpeg's own 16-bit decode of the same
        // file.
        QVERIFY(decoded == odDecodeToS16(path(arguments.first())).output);
    }
}

QTEST_GUILESS_MAIN(TestOdDecode)
#include "tst_oddecode.moc"
