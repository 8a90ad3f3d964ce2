// The MP4 reader against ffmpeg: every frame it serves must be the frame
// ffmpeg copies out of the same file, and what it refuses it refuses cleanly.

#include "common/odm4afixtures.h"
#include "common/odtestenvironment.h"
#include "common/odtestfiles.h"
#include "common/odtestprocess.h"

#include "playlist/mp4/mp4binarystream.h"
#include "playlist/mp4/mp4exceptions.h"
#include "playlist/mp4/mp4parser.h"
#include "playlist/mp4/mp4sampletables.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

QByteArray box(const char* type, const QByteArray& payload = QByteArray())
{
    return be32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// A sample description payload: one "mp4a" entry with an "esds" whose
// descriptor lengths take one byte, or four (0x80 0x80 0x80 n) as ffmpeg
// writes them.
QByteArray sampleDescription(quint16 audioSpecificConfig, bool paddedLengths,
                             const char* entryType = "mp4a", quint8 objectTypeIndication = 0x40)
{
    const auto descriptor = [paddedLengths](quint8 tag, const QByteArray& body) {
        QByteArray bytes(1, char(tag));
        if (paddedLengths)
            bytes += QByteArray("\x80\x80\x80", 3);
        return bytes + char(body.size()) + body;
    };
    QByteArray config(2, '\0');
    qToBigEndian<quint16>(audioSpecificConfig, config.data());
    const QByteArray decoderConfig = QByteArray(1, char(objectTypeIndication)) + QByteArray("\x15", 1)
        + QByteArray(11, '\0') + descriptor(5, config);
    const QByteArray es = QByteArray(3, '\0') + descriptor(4, decoderConfig) + descriptor(6, QByteArray("\x02", 1));
    const QByteArray esds = box("esds", QByteArray(4, '\0') + descriptor(3, es));
    QByteArray audioEntry(28, '\0');
    audioEntry[7] = 1; // data reference index
    const QByteArray entry = box(entryType, audioEntry + esds);
    return QByteArray(4, '\0') + be32(1) + entry;
}

std::unique_ptr<MP4::Parser> parseBytes(const QByteArray& bytes)
{
    return std::make_unique<MP4::Parser>(bytes.constData(), std::size_t(bytes.size()));
}

QStringList childTypes(const MP4::ContainerAtom& container)
{
    QStringList types;
    for (const auto& child : container.children())
        types << QString::fromStdString(child.first);
    return types;
}

// The containers from the root down, each the container child of the one
// before.
QStringList containerChain(const MP4::ContainerAtom& root)
{
    QStringList chain;
    for (const MP4::ContainerAtom* at = &root; at;) {
        const MP4::ContainerAtom* next = nullptr;
        for (const auto& child : at->children()) {
            if ((next = child.second->asContainer()))
                break;
        }
        if (next)
            chain << QString::fromStdString(next->getType());
        at = next;
    }
    return chain;
}

} // namespace

class TestMp4Reader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void framesMatchFfmpeg_data();
    void framesMatchFfmpeg();
    void refusedFiles_data();
    void refusedFiles();
    void missingFileThrowsFileOpenError();

    void treeFollowsFileOrder();
    void atomSizes_data();
    void atomSizes();
    void containerSortingBeforeTheTablesHidesThem();
    void descriptorLengthForms_data();
    void descriptorLengthForms();
    void adtsHeaderBytes();

    void seekLandsOnTheSecond_data();
    void seekLandsOnTheSecond();
    void seekOutsideTheTrack();

    void hostileTables_data();
    void hostileTables();
    void hostileTreeShapes();
    void truncatedFiles_data();
    void truncatedFiles();

private:
    QString fixture(const QString& name);
    // Runs the real tool; returns its exit code and the ADTS it wrote.
    int runMp4adts(const QString& input, QByteArray* adts, QString* output = nullptr);
    QString writeTemp(const QString& name, const QByteArray& bytes);

    ODTestEnvironment m_environment;
    std::unique_ptr<ODM4AFixtures> m_fixtures;
};

void TestMp4Reader::initTestCase()
{
    QVERIFY(m_environment.isValid());
    m_fixtures = std::make_unique<ODM4AFixtures>(QDir(m_environment.tempDir()).filePath(QStringLiteral("fixtures")));
}

QString TestMp4Reader::fixture(const QString& name)
{
    QString error;
    const QString path = m_fixtures->path(name, &error);
    if (path.isEmpty())
        qWarning("%s", qPrintable(error));
    return path;
}

QString TestMp4Reader::writeTemp(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(m_environment.tempDir()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

int TestMp4Reader::runMp4adts(const QString& input, QByteArray* adts, QString* output)
{
    const QString out = input + QStringLiteral(".ours.aac");
    QFile::remove(out);
    ODTestProcess tool(QStringLiteral("mp4adts"), m_environment.processEnvironment());
    if (!tool.start({input, out}) || !tool.waitForFinished(60000))
        return -1;
    if (output)
        *output = tool.output();
    if (adts)
        *adts = odReadFile(out);
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

void TestMp4Reader::framesMatchFfmpeg_data()
{
    QTest::addColumn<QString>("name");
    // Each profile, channel layout and rate; the media data before and after
    // the movie header; 64-bit and open-ended media-data sizes; tags; and an
    // audio track whose chunks alternate with a video track's.
    for (const char* name : {"lc-stereo-44100", "lc-stereo-44100-faststart", "main-stereo-48000",
                             "lc-mono-22050", "lc-51-48000", "lc-stereo-48000-tags", "mdat64", "mdat0",
                             "audio-then-video"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestMp4Reader::framesMatchFfmpeg()
{
    QFETCH(QString, name);
    const QString file = fixture(name);
    QVERIFY(!file.isEmpty());
    QString error;
    const QByteArray expected = ODM4AFixtures::ffmpegAdts(file, &error);
    QVERIFY2(!expected.isEmpty(), qPrintable(error));

    QByteArray ours;
    QString output;
    QCOMPARE(runMp4adts(file, &ours, &output), 0);
    QVERIFY2(ODM4AFixtures::adtsFrames(ours).size() > 40, qPrintable(output));
    QCOMPARE(ours.size(), expected.size());
    QVERIFY(ours == expected);
}

void TestMp4Reader::refusedFiles_data()
{
    QTest::addColumn<QString>("name");
    // Lossless and MP3 audio in MP4; a video track first (its tables are the
    // ones found); fragments (no samples in the movie header); 64-bit chunk
    // offsets; and files that are no MP4 at all.
    for (const char* name : {"alac", "mp3", "video-then-audio", "fragmented", "co64", "text", "empty"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestMp4Reader::refusedFiles()
{
    QFETCH(QString, name);
    const QString file = fixture(name);
    QVERIFY(!file.isEmpty());

    QString output;
    QCOMPARE(runMp4adts(file, nullptr, &output), 2);
    QVERIFY2(output.contains(QLatin1String("no AAC track")), qPrintable(output));

    MP4::Parser parser(file.toStdString());
    QVERIFY(!parser.initialiseM4ADecoding());
    char frame[MP4::MDAT::kMaxADTSFrameLength];
    QVERIFY(!parser.generateAACFrame(frame, sizeof frame));
    QVERIFY(!parser.seek(1, 44100));
}

void TestMp4Reader::missingFileThrowsFileOpenError()
{
    const QString missing = QDir(m_environment.tempDir()).filePath(QStringLiteral("gone.m4a"));
    try {
        MP4::Parser parser(missing.toStdString());
        QFAIL("a missing file was parsed");
    } catch (const MP4::BinaryStreamException& error) {
        QCOMPARE(error.getCode(), 1u);
        QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("File open error"));
    }
    // A folder opens on Linux but is no file to read.
    QVERIFY_EXCEPTION_THROWN(MP4::Parser(m_environment.tempDir().toStdString()), MP4::BinaryStreamException);

    QString output;
    QCOMPARE(runMp4adts(missing, nullptr, &output), 1);
    QVERIFY2(output.contains(QLatin1String("File open error")), qPrintable(output));
}

void TestMp4Reader::treeFollowsFileOrder()
{
    // An ordinary file: each container is the parent of everything after it,
    // so the sample table also holds the atoms that follow it in the file.
    MP4::Parser parser(fixture(QStringLiteral("lc-stereo-44100-faststart")).toStdString());
    const MP4::File& root = parser.file();
    QCOMPARE(childTypes(root), (QStringList{"FTYP", "MOOV"}));
    QCOMPARE(containerChain(root), (QStringList{"MOOV", "TRAK", "EDTS", "MDIA", "MINF", "DINF", "STBL"}));
    const MP4::ContainerAtom* stbl = root.findChild("STBL")->asContainer();
    QVERIFY(stbl);
    const QStringList stblChildren = childTypes(*stbl);
    for (const char* type : {"STCO", "STSC", "STSD", "STSZ", "STTS", "UDTA", "MDAT"})
        QVERIFY2(stblChildren.contains(QLatin1String(type)), type);
    QVERIFY(std::is_sorted(stblChildren.begin(), stblChildren.end()));

    // Media data before the movie header lies under the root, where MDAT
    // sorts before the container MOOV: both orders find every table.
    MP4::Parser late(fixture(QStringLiteral("lc-stereo-44100")).toStdString());
    QVERIFY(childTypes(late.file()).contains(QStringLiteral("MDAT")));
    for (const char* type : {"STCO", "STSZ", "STSD", "STTS", "MDAT", "MDHD"})
        QVERIFY2(late.file().findChild(type), type);
}

void TestMp4Reader::atomSizes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<quint64>("mdatLength");

    QTest::newRow("empty") << QByteArray() << QStringList() << quint64(0);
    QTest::newRow("short header") << QByteArray("\0\0\0\x10mo", 6) << QStringList() << quint64(0);
    // Unknown codes are kept in upper case and skipped; "udta" is data.
    QTest::newRow("unknown and udta")
        << box("wide") + box("uuid", QByteArray(20, 'x')) + box("udta", box("meta", box("ilst"))) + box("xml ", "<a/>")
        << QStringList{"UDTA", "UUID", "WIDE", "XML"} << quint64(0);
    // size 1: the 64-bit length counts from the start of the atom, its
    // 16-byte header included.
    QByteArray wide = be32(1) + QByteArray("junk") + QByteArray(4, '\0') + be32(24) + QByteArray(8, 'p');
    QTest::newRow("64-bit atom") << wide + box("free") << QStringList{"FREE", "JUNK"} << quint64(0);
    QByteArray wideMdat = be32(1) + QByteArray("mdat") + QByteArray(4, '\0') + be32(16 + 100) + QByteArray(100, 'a');
    QTest::newRow("64-bit mdat") << wideMdat + box("free") << QStringList{"FREE", "MDAT"} << quint64(100);
    // size 0: the media data runs to the end of the file; nothing follows.
    QTest::newRow("size-0 mdat") << box("ftyp", "M4A \0\0\0\0") + be32(0) + QByteArray("mdat") + QByteArray(50, 'a')
                                 << QStringList{"FTYP", "MDAT"} << quint64(4294967288u);
    // An atom claiming more than the file holds ends the tree.
    QTest::newRow("overlong atom") << be32(4096) + QByteArray("free") + QByteArray(10, '\0') + box("wide")
                                   << QStringList{"FREE"} << quint64(0);
}

void TestMp4Reader::atomSizes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, types);
    QFETCH(quint64, mdatLength);
    const auto parser = parseBytes(bytes);
    QCOMPARE(childTypes(parser->file()), types);
    const auto* mdat = dynamic_cast<const MP4::MDAT*>(parser->file().findChild("MDAT"));
    QCOMPARE(mdat ? mdat->length() : quint64(0), mdatLength);
    QVERIFY(!parser->initialiseM4ADecoding());
}

void TestMp4Reader::containerSortingBeforeTheTablesHidesThem()
{
    // The lookup follows the first container child it meets in type order:
    // a "meta" container right after "stco" sorts before it and takes the
    // search away from the track's tables, so the file is refused.
    const QByteArray tables = box("stsd", sampleDescription(0x1210, false)) + box("stts", QByteArray(4, '\0') + be32(0))
        + box("stsz", QByteArray(4, '\0') + be32(0) + be32(0)) + box("stco", QByteArray(4, '\0') + be32(0));
    const QByteArray head = box("ftyp", "M4A \0\0\0\0") + box("moov", box("trak", box("mdia", box("minf", box("stbl", tables)))));
    const auto plain = parseBytes(head);
    QVERIFY(plain->file().findChild("STCO"));
    const auto hidden = parseBytes(head + box("meta", QByteArray(4, '\0')));
    // The extra container lands after the tables in file order, yet in the
    // same chain link: it hides them.
    QVERIFY(hidden->file().findChild("META"));
    QVERIFY(!hidden->file().findChild("STCO"));
    QVERIFY(!hidden->file().findChild("STSD"));
}

void TestMp4Reader::descriptorLengthForms_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("objectType");
    QTest::addColumn<uint>("frequencyIndex");
    QTest::addColumn<uint>("channels");

    // AudioSpecificConfig: 5 bits object type, 4 bits frequency index, 4 bits
    // channel configuration.
    QTest::newRow("LC 44.1k stereo, 1-byte lengths") << sampleDescription(0x1210, false) << true << 2u << 4u << 2u;
    QTest::newRow("LC 44.1k stereo, 80 80 80 xx lengths") << sampleDescription(0x1210, true) << true << 2u << 4u << 2u;
    QTest::newRow("Main 48k mono") << sampleDescription(0x0988, true) << true << 1u << 3u << 1u;
    QTest::newRow("LC 22.05k 5.1") << sampleDescription(0x13B0, false) << true << 2u << 7u << 6u;
    QTest::newRow("Apple Lossless entry") << sampleDescription(0x1210, false, "alac") << false << 2u << 4u << 2u;
    QTest::newRow("MP3 in esds") << sampleDescription(0x1210, true, "mp4a", 0x6B) << false << 2u << 4u << 2u;
    // Object types an ADTS profile field cannot carry (explicit HE-AAC) and
    // an explicit frequency would be framed into corrupt headers.
    QTest::newRow("HE-AAC object type") << sampleDescription(0x2B10, true) << false << 5u << 6u << 2u;
    QTest::newRow("explicit frequency") << sampleDescription(0x1790, true) << false << 2u << 15u << 2u;
    QTest::newRow("truncated") << sampleDescription(0x1210, true).left(40) << false << 0u << 0u << 0u;
}

void TestMp4Reader::descriptorLengthForms()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    QFETCH(uint, objectType);
    QFETCH(uint, frequencyIndex);
    QFETCH(uint, channels);
    MP4::BinaryStream stream(payload.constData(), std::size_t(payload.size()));
    MP4::STSD stsd;
    stsd.processData(&stream, quint64(payload.size()));
    QCOMPARE(stsd.isValid(), valid);
    if (!valid && objectType == 0)
        return;
    QCOMPARE(stsd.objectType(), objectType);
    QCOMPARE(stsd.frequencyIndex(), frequencyIndex);
    QCOMPARE(stsd.channelConfiguration(), channels);
}

void TestMp4Reader::adtsHeaderBytes()
{
    char header[7];
    MP4::MDAT::generateADTS(header, 371, 2, 4, 2);
    QCOMPARE(QByteArray(header, 7), QByteArray::fromHex("FFF150802F5FFC"));
    // The largest frame ADTS can describe: 13 bits of length.
    MP4::MDAT::generateADTS(header, 8184, 1, 3, 6);
    QCOMPARE(QByteArray(header, 7), QByteArray::fromHex("FFF10D83FFFFFC"));
}

void TestMp4Reader::seekLandsOnTheSecond_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("callerRate");

    // The caller's rate is only a fallback: the track's own time scale times
    // the seek, so a caller that passes a wrong or unknown rate still lands
    // on the right second.
    QTest::newRow("44.1k 10 s") << "lc-stereo-44100-12s" << 44100 << 10 << 44100;
    QTest::newRow("44.1k 0 s") << "lc-stereo-44100-12s" << 44100 << 0 << 44100;
    QTest::newRow("48k 10 s, caller says 44.1k") << "main-stereo-48000" << 48000 << 10 << 44100;
    QTest::newRow("48k 3 s, caller knows no rate") << "main-stereo-48000" << 48000 << 3 << 0;
    QTest::newRow("22.05k 7 s") << "lc-mono-22050" << 22050 << 7 << 44100;
}

void TestMp4Reader::seekLandsOnTheSecond()
{
    QFETCH(QString, name);
    QFETCH(int, rate);
    QFETCH(int, seconds);
    QFETCH(int, callerRate);
    const QString file = fixture(name);
    QVERIFY(!file.isEmpty());
    const QList<QByteArray> expected = ODM4AFixtures::adtsFrames(ODM4AFixtures::ffmpegAdts(file));

    MP4::Parser parser(file.toStdString());
    QVERIFY(parser.initialiseM4ADecoding());
    char frame[MP4::MDAT::kMaxADTSFrameLength];
    for (int i = 0; i < 5; ++i)
        QVERIFY(parser.generateAACFrame(frame, sizeof frame));
    QVERIFY(parser.seek(seconds, callerRate));

    // The first sample that starts after the requested time (1024 samples a
    // frame; the track begins with the encoder's priming frame).
    const int target = int(qint64(seconds) * rate / 1024) + 1;
    QVERIFY(qint64(target) * 1024 > qint64(seconds) * rate);
    QVERIFY(qint64(target - 1) * 1024 <= qint64(seconds) * rate);
    QCOMPARE(int(parser.file().mediaData()->nextSample()), target);
    int index = target;
    while (parser.generateAACFrame(frame, sizeof frame)) {
        QVERIFY(index < expected.size());
        const int length = int(((uchar(frame[3]) & 3) << 11) | (uchar(frame[4]) << 3) | (uchar(frame[5]) >> 5));
        QVERIFY2(QByteArray(frame, length) == expected.at(index), qPrintable(QString::number(index)));
        ++index;
    }
    QCOMPARE(index, expected.size());
}

void TestMp4Reader::seekOutsideTheTrack()
{
    MP4::Parser parser(fixture(QStringLiteral("lc-stereo-44100")).toStdString());
    QVERIFY(!parser.seek(1, 44100)); // nothing chosen yet
    QVERIFY(parser.initialiseM4ADecoding());
    char frame[MP4::MDAT::kMaxADTSFrameLength];
    QVERIFY(parser.generateAACFrame(frame, sizeof frame));
    QVERIFY(parser.generateAACFrame(frame, sizeof frame));
    // Beyond the last sample: refused, and the position stays.
    QVERIFY(!parser.seek(4, 44100));
    QVERIFY(!parser.seek(1 << 30, 0));
    QCOMPARE(parser.file().mediaData()->nextSample(), 2u);
    // Before the start: the first sample after time 0.
    QVERIFY(parser.seek(-3, 44100));
    QCOMPARE(parser.file().mediaData()->nextSample(), 1u);
}

void TestMp4Reader::hostileTables_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("field");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("outcome");

    // Counts that claim more than their atom holds are bounded by the atom:
    // the file plays exactly as before.
    QTest::newRow("stsz claims 2^32-1 sizes") << "stsz" << 16 << 0xFFFFFFFFu << "same";
    QTest::newRow("stts claims 2^32-1 runs") << "stts" << 12 << 0xFFFFFFFFu << "same";
    QTest::newRow("stco claims 2^32-1 chunks") << "stco" << 12 << 0xFFFFFFFFu << "same";
    QTest::newRow("stsc claims 2^32-1 runs") << "stsc" << 12 << 0xFFFFFFFFu << "same";
    // A uniform size of 4 bytes with 2^32-1 samples: no table is built.
    QTest::newRow("uniform stsz of 2^32-1 samples") << "stsz" << 12 << 4u << "uniform";
    // The last sample claims 20000 bytes: it cannot be an ADTS frame and is
    // skipped; every other frame is unchanged.
    QTest::newRow("last sample of 20000 bytes") << "stsz" << -1 << 20000u << "last skipped";
    QTest::newRow("no chunk offsets") << "stco" << 12 << 0u << "refused";
    QTest::newRow("sample-to-chunk runs out of order") << "stsc" << 16 << 7u << "refused";
}

void TestMp4Reader::hostileTables()
{
    QFETCH(QString, table);
    QFETCH(int, field);
    QFETCH(quint32, value);
    QFETCH(QString, outcome);

    const QString source = fixture(QStringLiteral("lc-stereo-44100"));
    QVERIFY(!source.isEmpty());
    const QByteArray expected = ODM4AFixtures::ffmpegAdts(source);
    QByteArray file = odReadFile(source);
    const qint64 at = ODM4AFixtures::findBox(file, {"moov", "trak", "mdia", "minf", "stbl", table.toLatin1()});
    QVERIFY(at > 0);
    if (field >= 0) {
        ODM4AFixtures::writeU32(file, at + field, value);
        if (outcome == QLatin1String("uniform"))
            ODM4AFixtures::writeU32(file, at + 16, 0xFFFFFFFFu);
        if (table == QLatin1String("stsc") && outcome == QLatin1String("refused"))
            ODM4AFixtures::writeU32(file, at + 12, 2); // two runs, the second before the first
    } else {
        const quint32 count = ODM4AFixtures::readU32(file, at + 16);
        ODM4AFixtures::writeU32(file, at + 20 + 4 * (count - 1), value);
    }
    const QString path = writeTemp(QStringLiteral("hostile-%1-%2.m4a").arg(table).arg(QTest::currentDataTag()).remove(' '), file);
    QVERIFY(!path.isEmpty());

    QByteArray ours;
    const int status = runMp4adts(path, &ours);
    const QList<QByteArray> expectedFrames = ODM4AFixtures::adtsFrames(expected);
    if (outcome == QLatin1String("same")) {
        QCOMPARE(status, 0);
        QVERIFY(ours == expected);
    } else if (outcome == QLatin1String("last skipped")) {
        QCOMPARE(status, 0);
        QCOMPARE(ODM4AFixtures::adtsFrames(ours), expectedFrames.mid(0, expectedFrames.size() - 1));
    } else if (outcome == QLatin1String("uniform")) {
        QCOMPARE(status, 0);
        const QList<QByteArray> frames = ODM4AFixtures::adtsFrames(ours);
        // Only the samples the chunk table places are read.
        QCOMPARE(frames.size(), expectedFrames.size());
        for (const QByteArray& frame : frames)
            QCOMPARE(frame.size(), 11);
    } else {
        QCOMPARE(status, 2);
    }
}

void TestMp4Reader::hostileTreeShapes()
{
    // 2 MB of empty "trak" headers, each nesting in the one before: the chain
    // stops growing at a depth no real file reaches.
    QByteArray chain;
    chain.reserve(2 * 1024 * 1024);
    while (chain.size() < 2 * 1024 * 1024)
        chain += box("trak");
    const auto parser = parseBytes(chain);
    QCOMPARE(containerChain(parser->file()).size(), MP4::Parser::kMaxContainerDepth);
    QVERIFY(!parser->file().findChild("STCO"));
    QVERIFY(!parser->initialiseM4ADecoding());

    // The same chain behind a real file hangs below its sample table, whose
    // types sort before TRAK: the file plays as if the tail were not there.
    const QString original = fixture(QStringLiteral("lc-stereo-44100-faststart"));
    const QString path = writeTemp(QStringLiteral("chain-tail.m4a"), odReadFile(original) + chain);
    QByteArray ours;
    QCOMPARE(runMp4adts(path, &ours), 0);
    QVERIFY(ours == ODM4AFixtures::ffmpegAdts(original));

    // 2 MB of empty atoms: the tree stops growing as if the file ended.
    QByteArray flat;
    flat.reserve(2 * 1024 * 1024);
    while (flat.size() < 2 * 1024 * 1024)
        flat += box("free");
    QCOMPARE(parseBytes(flat)->file().numberOfChildren(), MP4::Parser::kMaxAtoms);
}

void TestMp4Reader::truncatedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("keep");
    QTest::addColumn<QString>("outcome");

    // Movie header first: every whole frame before the cut is served.
    QTest::newRow("faststart, half") << "lc-stereo-44100-faststart" << 0.5 << "prefix";
    QTest::newRow("faststart, all but one byte") << "lc-stereo-44100-faststart" << -1.0 << "prefix";
    // Movie header last: the tables are gone.
    QTest::newRow("moov at end, 90%") << "lc-stereo-44100" << 0.9 << "refused";
    QTest::newRow("inside the first header") << "lc-stereo-44100" << 0.0001 << "refused";
    QTest::newRow("inside the movie header") << "lc-stereo-44100-faststart" << 0.0045 << "refused";
}

void TestMp4Reader::truncatedFiles()
{
    QFETCH(QString, name);
    QFETCH(double, keep);
    QFETCH(QString, outcome);
    const QString source = fixture(name);
    QVERIFY(!source.isEmpty());
    const QList<QByteArray> expected = ODM4AFixtures::adtsFrames(ODM4AFixtures::ffmpegAdts(source));
    const QByteArray whole = odReadFile(source);
    const int size = keep < 0 ? whole.size() - 1 : int(whole.size() * keep);
    const QString path = writeTemp(QStringLiteral("cut-%1.m4a").arg(size), whole.left(size));

    QByteArray ours;
    const int status = runMp4adts(path, &ours);
    if (outcome == QLatin1String("refused")) {
        QCOMPARE(status, 2);
        return;
    }
    QCOMPARE(status, 0);
    const QList<QByteArray> frames = ODM4AFixtures::adtsFrames(ours);
    QVERIFY(frames.size() < expected.size());
    QVERIFY(frames.size() > (keep < 0 ? expected.size() - 2 : expected.size() / 3));
    QCOMPARE(frames, expected.mid(0, frames.size()));
}

QTEST_GUILESS_MAIN(TestMp4Reader)
#include "tst_mp4reader.moc"
