// The sample-rate converter over the real libsamplerate: frame counts at
// common rates, a tone that keeps its pitch, rates that the library refuses,
// and input larger than the converter holds.

#include "audio/samplerateconverter.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

// Builds interleaved samples of a sine with amplitude 16000, copying the same value to every
// channel. The phase runs from startFrame, so chunk k starting at k * chunkFrames continues the
// wave without a jump where chunks meet.
std::vector<short> sine(double frequency, int rate, int channels, int frames, int startFrame = 0)
{
    std::vector<short> samples(static_cast<size_t>(frames * channels));
    for (int f = 0; f < frames; ++f) {
        const double value = 16000.0 * std::sin(2.0 * M_PI * frequency * (startFrame + f) / rate);
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t>(f * channels + c)] = static_cast<short>(std::lround(value));
    }
    return samples;
}

// Upward zero crossings of one channel per second.
double measuredFrequency(const std::vector<short>& samples, int channels, int channel, int rate, size_t skipFrames)
{
    // Counts upward zero crossings in one channel and turns the span between the first and last
    // crossing into cycles per second.
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    int crossings = 0;
    size_t first = 0;
    size_t lastCrossing = 0;
    // The loop starts at skipFrames + 1 so that f - 1 is always a valid frame, and so that the
    // converter's start-up frames can be left out.
    for (size_t f = skipFrames + 1; f < frames; ++f) {
        const short before = samples[(f - 1) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        const short now = samples[f * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        if (before < 0 && now >= 0) {
            if (crossings == 0)
                first = f;
            lastCrossing = f;
            ++crossings;
        }
    }
    // With fewer than two crossings there is no span to measure, so the result is 0, which then
    // fails any pitch check.
    if (crossings < 2)
        return 0.0;
    // Crossings minus one is the number of whole cycles. For example, crossings at frames 100, 144
    // and 188 at 44100 Hz give 2 * 44100 / 88, about 1002 Hz.
    return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(lastCrossing - first);
}

} // namespace

class TestSampleRateConverter : public QObject
{
    Q_OBJECT

private slots:
    void frameCounts_data();
    void frameCounts();
    void toneKeepsItsPitch_data();
    void toneKeepsItsPitch();
    void ratesBelowOneAreRaised();
    void refusedRatioGivesNoFrames();
    void inputBeyondTheBufferIsCut();
};

void TestSampleRateConverter::frameCounts_data()
{
    QTest::addColumn<int>("inRate");
    QTest::addColumn<int>("outRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("chunkFrames");

    QTest::newRow("equal rates") << 44100 << 44100 << 2 << 512;
    // Chunks of 4800 frames give a share of 4800 * 44100 / 48000 = 4410 output frames each.
    QTest::newRow("48000 to 44100, 4800 frames") << 48000 << 44100 << 2 << 4800;
    // The odd chunk size means the share is not a whole number of frames, so per-chunk counts have
    // to round around it.
    QTest::newRow("48000 to 44100, small odd chunks") << 48000 << 44100 << 2 << 137;
    QTest::newRow("44100 to 48000") << 44100 << 48000 << 2 << 441;
    QTest::newRow("96000 to 44100") << 96000 << 44100 << 2 << 960;
    QTest::newRow("mono 22050 to 44100") << 22050 << 44100 << 1 << 2205;
    QTest::newRow("four channels 32000 to 44100") << 32000 << 44100 << 4 << 320;
}

void TestSampleRateConverter::frameCounts()
{
    QFETCH(int, inRate);
    QFETCH(int, outRate);
    QFETCH(int, channels);
    QFETCH(int, chunkFrames);

    SampleRateConverter converter;
    converter.reset(inRate, outRate, channels);
    QCOMPARE(converter.getInputRate(), inRate);
    QCOMPARE(converter.getOutputRate(), outRate);
    QCOMPARE(converter.getChannels(), channels);

    // One second of input in chunks; the filter holds back a few dozen frames
    // at first, then every chunk gives its share.
    const int chunks = inRate / chunkFrames;
    // The output buffer holds kBufferSamples shorts, the converter's own limit, for every chunk.
    std::vector<short> out(SampleRateConverter::kBufferSamples);
    const double ratio = static_cast<double>(outRate) / inRate;
    unsigned long total = 0;
    for (int k = 0; k < chunks; ++k) {
        const auto in = sine(440.0, inRate, channels, chunkFrames, k * chunkFrames);
        // Set to 12345 beforehand so that a convert that leaves outFrames unset shows up as a
        // wrong count.
        unsigned long outFrames = 12345;
        converter.convert(in.data(), out.data(), static_cast<unsigned long>(chunkFrames), outFrames);
        // The first chunk may come out up to 100 frames short while the filter fills. Chunks 1 and
        // 2 go unchecked, and from chunk 3 on each chunk must be within one frame of its share.
        if (k == 0)
            QVERIFY2(outFrames <= chunkFrames * ratio + 1 && outFrames >= chunkFrames * ratio - 100,
                qPrintable(QString::number(outFrames)));
        else if (k > 2)
            QVERIFY2(std::abs(static_cast<double>(outFrames) - chunkFrames * ratio) <= 1.0,
                qPrintable(QString::number(outFrames)));
        total += outFrames;
    }
    // For the 137-frame case, 48000 / 137 gives 350 chunks of 47950 frames in all. That is about
    // 44054 frames expected, with a tolerance of 1% of that.
    const double expected = chunks * chunkFrames * ratio;
    QVERIFY2(std::abs(total - expected) <= expected * 0.01,
        qPrintable(QStringLiteral("%1 frames, expected about %2").arg(total).arg(expected)));
}

void TestSampleRateConverter::toneKeepsItsPitch_data()
{
    QTest::addColumn<int>("inRate");
    QTest::addColumn<double>("frequency");

    QTest::newRow("1000 Hz from 48000") << 48000 << 1000.0;
    QTest::newRow("300 Hz from 32000") << 32000 << 300.0;
    QTest::newRow("5000 Hz from 96000") << 96000 << 5000.0;
}

void TestSampleRateConverter::toneKeepsItsPitch()
{
    QFETCH(int, inRate);
    QFETCH(double, frequency);

    SampleRateConverter converter;
    converter.reset(inRate, 44100, 2);
    std::vector<short> converted;
    std::vector<short> out(SampleRateConverter::kBufferSamples);
    // Each chunk is 10 ms of input, so 200 chunks make two seconds.
    const int chunk = inRate / 100;
    for (int k = 0; k < 200; ++k) { // two seconds
        const auto in = sine(frequency, inRate, 2, chunk, k * chunk);
        unsigned long outFrames = 0;
        converter.convert(in.data(), out.data(), static_cast<unsigned long>(chunk), outFrames);
        converted.insert(converted.end(), out.begin(), out.begin() + static_cast<long>(outFrames * 2));
    }
    // The first 1000 output frames are skipped to pass the filter's start-up, and channel 1 of the
    // 44100 Hz stereo output is measured.
    const double measured = measuredFrequency(converted, 2, 1, 44100, 1000);
    // The tolerance is 0.2%, for example ±2 Hz at 1000 Hz.
    QVERIFY2(std::abs(measured - frequency) < frequency * 0.002, qPrintable(QString::number(measured)));
}

void TestSampleRateConverter::ratesBelowOneAreRaised()
{
    SampleRateConverter converter;
    QCOMPARE(converter.getInputRate(), 44100);
    QCOMPARE(converter.getOutputRate(), 44100);
    QCOMPARE(converter.getChannels(), 2);
    // Zero and negative rates are read back as 1, never as the value given.
    converter.reset(0, 0, 2);
    QCOMPARE(converter.getInputRate(), 1);
    QCOMPARE(converter.getOutputRate(), 1);
    converter.reset(-48000, 44100, 2);
    QCOMPARE(converter.getInputRate(), 1);

    // 1 Hz to 1 Hz is a ratio of 1: it still converts.
    converter.reset(0, 0, 2);
    // Five seconds of a 1 Hz tone sampled at 100 Hz. At a ratio of 1 the output must be between
    // 400 and 500 frames, which leaves room for filter delay.
    const auto in = sine(1.0, 100, 2, 500);
    std::vector<short> out(SampleRateConverter::kBufferSamples);
    unsigned long outFrames = 0;
    converter.convert(in.data(), out.data(), 500, outFrames);
    QVERIFY(outFrames > 400 && outFrames <= 500);
}

void TestSampleRateConverter::refusedRatioGivesNoFrames()
{
    // The library takes ratios between 1/256 and 256; a device that claims
    // 1 Hz gives 44100 and must come out as nothing, not as garbage.
    SampleRateConverter converter;
    // 1 Hz to 44100 Hz is a ratio far above 256.
    converter.reset(1, 44100, 2);
    const auto in = sine(1.0, 100, 2, 64);
    std::vector<short> out(SampleRateConverter::kBufferSamples);
    // Starts at 99 so the test shows that a refused conversion resets outFrames to 0 rather than
    // leaving it untouched.
    unsigned long outFrames = 99;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error with samplerate conversion: "));
    converter.convert(in.data(), out.data(), 64, outFrames);
    QCOMPARE(outFrames, 0ul);
}

void TestSampleRateConverter::inputBeyondTheBufferIsCut()
{
    SampleRateConverter converter;
    converter.reset(48000, 44100, 2);
    // This is the most stereo frames the converter's buffer holds; the input is 1000 frames
    // longer.
    const unsigned long maxFrames = SampleRateConverter::kBufferSamples / 2;
    std::vector<short> in(2 * (maxFrames + 1000), 100);
    std::vector<short> out(SampleRateConverter::kBufferSamples);
    unsigned long outFrames = 0;
    // The frame count in the warning is the input length, maxFrames + 1000.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Warning: sample rate conversion given 513384 frames"));
    converter.convert(in.data(), out.data(), maxFrames + 1000, outFrames);
    // The output is near what maxFrames of input would give, less 100 frames of filter delay, and
    // never more than maxFrames. This shows the input was cut to the buffer.
    QVERIFY(outFrames > maxFrames * 44100 / 48000 - 100);
    QVERIFY(outFrames <= maxFrames);
}

QTEST_GUILESS_MAIN(TestSampleRateConverter)
#include "tst_samplerateconverter.moc"
