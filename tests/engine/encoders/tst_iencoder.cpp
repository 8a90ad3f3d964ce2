// The encoder interface as the engine and the disk recorder use it: the
// factory, the life cycle, the option map and the MIME type, over both real
// encoders.

#include "common/odlogcapture.h"
#include "common/odmediatools.h"
#include "engine/encoders/aacfdkencoder.h"
#include "engine/encoders/iencoder.h"
#include "engine/encoders/mp3lameencoder.h"

#include <QScopedPointer>
#include <QSignalSpy>
#include <QtTest>

class TestIEncoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void createByExactName_data();
    void createByExactName();
    void encodeRefusesUntilInitialised_data();
    void encodeRefusesUntilInitialised();
    void optionsSurviveTeardown();
    void setEncoderOptionsMergesAndRestarts();
    void refusedOptionsLeaveTheEncoderStopped();
    void nullOptionCountsAsAbsent();
    void mimeType_data();
    void mimeType();
    void flushEndsTheStream_data();
    void flushEndsTheStream();
};

void TestIEncoder::initTestCase()
{
    // Registering the pointer type lets QSignalSpy store the `encoded` arguments as QVariants.
    qRegisterMetaType<unsigned char*>("unsigned char*");
}

void TestIEncoder::createByExactName_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("className");

    QTest::newRow("aacfdk") << "aacfdk" << "AACFDKEncoder";
    QTest::newRow("mp3lame") << "mp3lame" << "MP3LameEncoder";
    // The factory matches names exactly, so any change of case, surrounding blanks or bare codec
    // name yields null.
    QTest::newRow("upper case") << "AACFDK" << "";
    QTest::newRow("mixed case") << "Mp3Lame" << "";
    QTest::newRow("leading blank") << " aacfdk" << "";
    QTest::newRow("trailing blank") << "mp3lame " << "";
    QTest::newRow("codec name only") << "aac" << "";
    QTest::newRow("another codec") << "vorbis" << "";
    QTest::newRow("empty") << "" << "";
}

void TestIEncoder::createByExactName()
{
    QFETCH(QString, type);
    QFETCH(QString, className);

    QScopedPointer<IEncoder> encoder(IEncoder::create(type));
    if (className.isEmpty()) {
        // For unknown names, create returns a null pointer, not an object.
        QVERIFY(encoder.isNull());
        return;
    }
    QVERIFY(encoder);
    // The meta-object's class name identifies the concrete encoder that was made.
    QCOMPARE(QString::fromLatin1(encoder->metaObject()->className()), className);
    QVERIFY(!encoder->isInitialized());
    // A new encoder is not initialised yet but already has its output buffer.
    QVERIFY(encoder->encodedAudio());
}

void TestIEncoder::encodeRefusesUntilInitialised_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("aacfdk") << "aacfdk";
    QTest::newRow("mp3lame") << "mp3lame";
}

// Before initialise, after a failed initialise and after teardown, `encode`
// says why and hands out nothing, so the engine drops the audio knowingly.
void TestIEncoder::encodeRefusesUntilInitialised()
{
    QFETCH(QString, type);
    const QByteArray tone = odToneS16(0.5, 440, 440);
    const auto* samples = reinterpret_cast<const short*>(tone.constData());
    const int frames = tone.size() / 4;
    const QString refusal = QStringLiteral("Encoder is not initialized. Can't encode.");

    ODLogCapture log;
    QScopedPointer<IEncoder> encoder(IEncoder::create(type));
    QSignalSpy emitted(encoder.data(), &IEncoder::encoded);

    // The first refusal comes before any initialize.
    QCOMPARE(encoder->encode(samples, frames), -1);
    QCOMPARE(log.count(refusal), 1);

    // "fast" is not a number, so the next initialize fails, and encode keeps refusing.
    encoder->setEncoderOption(QStringLiteral("bits_per_second"), QStringLiteral("fast"));
    QVERIFY(!encoder->initialize());
    QCOMPARE(encoder->encode(samples, frames), -1);
    QCOMPARE(log.count(refusal), 2);

    // Setting the key again replaces the bad value, so this initialize succeeds.
    encoder->setEncoderOption(QStringLiteral("bits_per_second"), 128000);
    QVERIFY(encoder->initialize());
    QVERIFY(encoder->encode(samples, frames) >= 0);
    encoder->teardown();
    encoder->teardown(); // harmless when closed
    // After teardown, encode refuses again, making a third refusal line.
    QCOMPARE(encoder->encode(samples, frames), -1);
    QCOMPARE(log.count(refusal), 3);

    // reset restarts the codec from the stored options without their being set again.
    QVERIFY(encoder->reset());
    QVERIFY(encoder->encode(samples, frames) >= 0);
    QCOMPARE(log.count(refusal), 3);
    // The spy confirms that the accepted calls actually emitted output.
    QVERIFY(emitted.count() > 0);
}

void TestIEncoder::optionsSurviveTeardown()
{
    ODLogCapture log;
    AACFDKEncoder encoder;
    encoder.setEncoderOption(QStringLiteral("bits_per_second"), 128000);
    // Each setEncoderOption logs the key and value once.
    QCOMPARE(log.count(QStringLiteral("[IEncoder] setEncoderOption: bits_per_second = 128000")), 1);

    QVERIFY(encoder.initialize());
    encoder.teardown();
    // teardown closes the codec but keeps the option map.
    QVERIFY(encoder.hasEncoderOption(QStringLiteral("bits_per_second")));
    QCOMPARE(log.count(QStringLiteral("Teardown aacfdk encoder")), 1);
    QVERIFY(encoder.initialize());
    QVERIFY(encoder.reset()); // closes the open codec first
    QCOMPARE(log.count(QStringLiteral("Teardown aacfdk encoder")), 2);
    // The bit-rate line appears three times: from the first initialize, the second initialize and
    // reset.
    QCOMPARE(log.count(QStringLiteral("[AACEncoder] bitrate: 128000 bps")), 3);
}

void TestIEncoder::setEncoderOptionsMergesAndRestarts()
{
    ODLogCapture log;
    MP3LameEncoder encoder;
    // setEncoderOptions also starts the codec, as isInitialized shows.
    QVERIFY(encoder.setEncoderOptions({{"bits_per_second", 128000}, {"quality", 2}}));
    QVERIFY(encoder.isInitialized());
    QCOMPARE(log.count(QStringLiteral("[MP3LameEncoder] mp3 bitrate 128000")), 1);

    // Keys not in the new map keep their values; a key in it is replaced.
    QVERIFY(encoder.setEncoderOptions({{"bits_per_second", 64000}}));
    QCOMPARE(encoder.encoderOption(QStringLiteral("quality")), QVariant(2));
    QCOMPARE(encoder.encoderOption(QStringLiteral("bits_per_second")), QVariant(64000));
    QCOMPARE(log.count(QStringLiteral("[MP3LameEncoder] mp3 bitrate 64000")), 1);

    // An empty map still restarts the codec.
    const int opened = log.count(QStringLiteral("mp3 LAME initialised successfully."));
    QVERIFY(encoder.setEncoderOptions({}));
    // The second and third maps each closed an open codec; the first found nothing open, hence 2.
    QCOMPARE(log.count(QStringLiteral("Teardown mp3lame encoder")), 2);
    QCOMPARE(log.count(QStringLiteral("mp3 LAME initialised successfully.")), opened + 1);
    // The restart with the empty map still uses the merged 64000.
    QCOMPARE(log.count(QStringLiteral("[MP3LameEncoder] mp3 bitrate 64000")), 2);

    QVERIFY(!encoder.hasEncoderOption(QStringLiteral("scale")));
    // A key that was never set reads as an invalid QVariant.
    QVERIFY(!encoder.encoderOption(QStringLiteral("scale")).isValid());
}

// The engine keeps an encoder whose options were refused; it must drop
// audio until options it can use arrive, and then work again.
void TestIEncoder::refusedOptionsLeaveTheEncoderStopped()
{
    AACFDKEncoder encoder;
    QVERIFY(encoder.setEncoderOptions({}));
    // Transmux 7 is refused, and the codec that was running is left stopped.
    QVERIFY(!encoder.setEncoderOptions({{"aac_transmux", 7}}));
    QVERIFY(!encoder.isInitialized());
    // A usable value restarts the encoder without any other call.
    QVERIFY(encoder.setEncoderOptions({{"aac_transmux", 2}}));
    QVERIFY(encoder.isInitialized());
}

void TestIEncoder::nullOptionCountsAsAbsent()
{
    ODLogCapture log;
    AACFDKEncoder encoder;
    // Null values fall back to the defaults, so the log shows 60000 bps.
    QVERIFY(encoder.setEncoderOptions({{"bits_per_second", QVariant()}, {"bandwidth", QVariant()}}));
    // The key is stored even though its value is null.
    QVERIFY(encoder.hasEncoderOption(QStringLiteral("bits_per_second")));
    QCOMPARE(log.count(QStringLiteral("[AACEncoder] bitrate: 60000 bps")), 1);
}

void TestIEncoder::mimeType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariantMap>("options");
    QTest::addColumn<QString>("expected");

    // These are the defaults: "audio/aacp" for AAC and "audio/mp3" for MP3.
    QTest::newRow("aac default") << "aacfdk" << QVariantMap() << "audio/aacp";
    QTest::newRow("mp3 default") << "mp3lame" << QVariantMap() << "audio/mp3";
    // `content_type` overrides the default for either encoder.
    QTest::newRow("aac told") << "aacfdk" << QVariantMap{{"content_type", "audio/mpeg"}} << "audio/mpeg";
    QTest::newRow("mp3 told") << "mp3lame" << QVariantMap{{"content_type", "audio/mpeg"}} << "audio/mpeg";
    // A null `content_type` falls back to the default.
    QTest::newRow("null is absent") << "aacfdk" << QVariantMap{{"content_type", QVariant()}} << "audio/aacp";
    QTest::newRow("other keys only") << "mp3lame" << QVariantMap{{"bits_per_second", 128000}} << "audio/mp3";
}

void TestIEncoder::mimeType()
{
    QFETCH(QString, type);
    QFETCH(QVariantMap, options);
    QFETCH(QString, expected);

    QScopedPointer<IEncoder> encoder(IEncoder::create(type));
    QVERIFY(encoder->setEncoderOptions(options));
    QCOMPARE(encoder->mimeType(), expected);
    // Known before the codec runs too: the stream announces it first.
    QScopedPointer<IEncoder> fresh(IEncoder::create(type));
    // setEncoderOption only stores each key, so mimeType is checked without starting the codec.
    for (auto it = options.constBegin(); it != options.constEnd(); ++it)
        fresh->setEncoderOption(it.key(), it.value());
    QCOMPARE(fresh->mimeType(), expected);
}

void TestIEncoder::flushEndsTheStream_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("aacfdk") << "aacfdk";
    QTest::newRow("mp3lame") << "mp3lame";
}

// What the codec still holds comes out at the end of a recording; after
// that the encoder needs a restart, as after teardown.
void TestIEncoder::flushEndsTheStream()
{
    QFETCH(QString, type);
    const QByteArray tone = odToneS16(0.3, 440, 440);
    const auto* samples = reinterpret_cast<const short*>(tone.constData());

    QScopedPointer<IEncoder> encoder(IEncoder::create(type));
    // Flushing an encoder that was never opened returns 0.
    QCOMPARE(encoder->flush(), 0); // nothing to end yet
    QVERIFY(encoder->initialize());
    QSignalSpy emitted(encoder.data(), &IEncoder::encoded);
    const int during = encoder->encode(samples, tone.size() / 4);
    QVERIFY(during >= 0);
    // The count is taken before the flush, so only the flush's emissions are summed below.
    const int before = emitted.count();

    const int tail = encoder->flush();
    QVERIFY2(tail > 0, "the codec's look-ahead must come out");
    unsigned long flushedBytes = 0;
    for (int i = before; i < emitted.count(); ++i)
        flushedBytes += emitted.at(i).at(1).value<unsigned long>();
    QCOMPARE(flushedBytes, static_cast<unsigned long>(tail));

    // flush closes the codec, so encode refuses and a second flush returns 0.
    QVERIFY(!encoder->isInitialized());
    QCOMPARE(encoder->encode(samples, 100), -1);
    QCOMPARE(encoder->flush(), 0);
    // reset reopens the codec with the same options.
    QVERIFY(encoder->reset());
    QVERIFY(encoder->encode(samples, tone.size() / 4) >= 0);
}

QTEST_GUILESS_MAIN(TestIEncoder)
#include "tst_iencoder.moc"
