/*
 * Decodes the files libsndfile reads into the ring of PlaylistItemBufferedDecoder. Each decodeData
 * step reads a block of 16-bit samples, passes it through SampleRateConverter when the rate is not
 * 44100 Hz, and doubles mono before writing to the ring. After the end of the file, silence is
 * pushed through the converter until the frames it holds back are out. The counts of frames in and
 * out keep the item's length at the file's length times the rate ratio.
 */
#include "playlistitemdecodersndfile.h"
#include "playlist/playlistitem.h"

#include "audio/odringbuffer.h"
#include "audio/samplerateconverter.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int kOutputRate = 44100;
// libsamplerate converts by ratios of at most 256 either way.
constexpr qint64 kMaxRatio = 256;

bool isFloatFormat(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

short floatToShort(float value)
{
    // Scales by 32768 and rounds, then clamps, so 1.0 becomes 32767 and -1.0 becomes -32768.
    const long rounded = std::lrintf(value * 32768.0f);
    return static_cast<short>(std::clamp<long>(rounded, -32768, 32767));
}

} // namespace

PlaylistItemDecoderSndfile::PlaylistItemDecoderSndfile(const QString& path)
    : PlaylistItemBufferedDecoder(path, "PlaylistItemDecoderSndfile::getData - Invalid parameter out")
{
    // sf_open in read mode expects a zeroed SF_INFO.
    std::memset(&m_info, 0, sizeof(m_info));
}

PlaylistItemDecoderSndfile::~PlaylistItemDecoderSndfile()
{
    if (m_handle)
        sf_close(m_handle);
    delete[] m_readBuffer;
    delete[] m_floatBuffer;
    delete[] m_convertedBuffer;
    delete[] m_outputBuffer;
    delete m_converter;
    qDebug() << "End of WAV decoding:";
    qDebug().noquote().nospace() << "  * file      : " << m_path;
    qDebug().noquote().nospace() << "  * Size read : " << m_bytesRead;
    qDebug().noquote().nospace() << "  * Size out  : " << m_bytesWritten;
}

qint64 PlaylistItemDecoderSndfile::outputSizeFor(qint64 readSamples, int rate)
{
    if (rate <= 0)
        return 0;
    // The factor 2 leaves room for mono doubling. For example, 8192 samples at 44100 Hz give 8192
    // × 2 × 4 = 65536 bytes, and at 22050 Hz they give 131072.
    return (readSamples * 2 * kOutputRate / rate) * 4;
}

bool PlaylistItemDecoderSndfile::init()
{
    std::memset(&m_info, 0, sizeof(m_info));
    m_handle = sf_open(PlaylistItem::fileNameToBytes(m_path).constData(), SFM_READ, &m_info);
    if (!m_handle) {
        qDebug().noquote().nospace() << "Error creating the WAV decoder : " << sf_strerror(nullptr);
        return false;
    }
    qDebug() << "Start of WAV decoding:";
    qDebug().noquote().nospace() << "  * file       : " << m_path;
    qDebug().noquote().nospace() << "  * Frames     : " << m_info.frames;
    qDebug().noquote().nospace() << "  * Samplerate : " << m_info.samplerate;
    qDebug().noquote().nospace() << "  * Nb chans   : " << m_info.channels;
    qDebug().noquote().nospace() << "  * Format     : " << m_info.format
                                 << QStringLiteral("(0x%1)").arg(m_info.format, 0, 16);
    qDebug().noquote().nospace() << "  * Sections   : " << m_info.sections;
    qDebug().noquote().nospace() << "  * Seekable   : " << m_info.seekable;

    // Only mono and stereo get through; anything else fails init.
    if (m_info.channels > 2 || m_info.channels < 1) {
        qDebug() << "Unsupported number of channels on input file, leaving.";
        return false;
    }
    const qint64 rate = m_info.samplerate;
    // Refuses rates below 173 Hz and above 11289600 Hz, the converter's 256-to-1 limit either way.
    if (rate * kMaxRatio < kOutputRate || rate > kOutputRate * kMaxRatio) {
        qDebug().noquote().nospace() << "Unsupported sample rate on input file (" << rate << " Hz), leaving.";
        return false;
    }

    if (!createRing(kRingBytes)) {
        qDebug() << "Error allocating memory for the PCM out buffers";
        return false;
    }
    // A step must leave room in the ring for the next one, or refilling stops
    // for good: at low rates a full step would make more than the ring holds,
    // so those read fewer samples at a time.
    m_readSamples = kReadSamples;
    m_outputSize = outputSizeFor(m_readSamples, m_info.samplerate);
    if (m_outputSize > kRingBytes / 2) {
        // The read size is scaled down to fit half the ring. For example, at 8000 Hz stereo, 8192
        // samples would need 361264 bytes. The fitting size is 8192 × 245760 / 361264 = 5572
        // samples, which need 245724 bytes.
        const qint64 fitting = qint64(kReadSamples) * (kRingBytes / 2) / m_outputSize;
        // The size is rounded down to whole frames, and never below one frame.
        m_readSamples = static_cast<int>(std::max<qint64>(fitting - fitting % m_info.channels, m_info.channels));
        m_outputSize = outputSizeFor(m_readSamples, m_info.samplerate);
    }
    m_readAsFloat = isFloatFormat(m_info.format);
    const bool converting = m_info.samplerate != kOutputRate;
    m_readBuffer = new (std::nothrow) short[static_cast<size_t>(m_readSamples)];
    if (m_readAsFloat)
        m_floatBuffer = new (std::nothrow) float[static_cast<size_t>(m_readSamples)];
    // The converter may hand out up to its own buffer's worth in one call.
    if (converting)
        m_convertedBuffer = new (std::nothrow) short[SampleRateConverter::kBufferSamples];
    m_outputBuffer = new (std::nothrow) short[static_cast<size_t>(m_outputSize / 2)];
    // Only the buffers this file needs are checked; m_floatBuffer and m_convertedBuffer stay null
    // when they are not needed.
    if (!m_readBuffer || (m_readAsFloat && !m_floatBuffer) || (converting && !m_convertedBuffer) || !m_outputBuffer) {
        qDebug() << "Error allocating memory for the PCM out buffers";
        return false;
    }
    if (converting) {
        qDebug() << "Creating sample converter";
        m_converter = new SampleRateConverter();
        m_converter->reset(m_info.samplerate, kOutputRate, m_info.channels);
    }
    // Stock is filled before the first getData call.
    decodeData();
    return true;
}

sf_count_t PlaylistItemDecoderSndfile::readShorts()
{
    if (!m_readAsFloat)
        return sf_read_short(m_handle, m_readBuffer, m_readSamples);
    const sf_count_t n = sf_read_float(m_handle, m_floatBuffer, m_readSamples);
    // Conversion runs only over the n samples read, so a short last read leaves the rest of
    // m_readBuffer as it was.
    for (sf_count_t i = 0; i < n; ++i)
        m_readBuffer[i] = floatToShort(m_floatBuffer[i]);
    return n;
}

unsigned long PlaylistItemDecoderSndfile::convert(const short* in, unsigned long inFrames)
{
    if (!in) {
        // Silence fills the whole read buffer, which covers any frame count flushConverter asks
        // for.
        std::memset(m_readBuffer, 0, static_cast<size_t>(m_readSamples) * sizeof(short));
        in = m_readBuffer;
    }
    unsigned long outFrames = 0;
    m_converter->convert(in, m_convertedBuffer, inFrames, outFrames);
    return outFrames;
}

quint64 PlaylistItemDecoderSndfile::expectedConvertedFrames() const
{
    // Rounded to the nearest frame. For example, 48000 frames in at 48000 Hz should give 44100
    // out.
    return static_cast<quint64>(std::llround(double(m_convertedIn) * kOutputRate / double(m_info.samplerate)));
}

bool PlaylistItemDecoderSndfile::converterDrained() const
{
    // Pushing a second of silence is far more than the converter's delay; the
    // limit only guards against a converter that has stopped giving out.
    const quint64 limit = quint64(std::max(m_info.samplerate, m_readSamples));
    // Without a converter there is nothing held back, so the end of the file is the end of the
    // item.
    return !m_converter || m_convertedOut >= expectedConvertedFrames() || m_flushedIn >= limit;
}

unsigned long PlaylistItemDecoderSndfile::flushConverter()
{
    const unsigned long frames = static_cast<unsigned long>(m_readSamples / m_info.channels);
    const unsigned long produced = convert(nullptr, frames);
    m_flushedIn += frames;
    // Output past the expected length is dropped, so the flush adds no silence of its own.
    // converterDrained has already ruled out m_convertedOut reaching the expected count, so the
    // subtraction cannot wrap.
    const unsigned long taken =
        static_cast<unsigned long>(std::min<quint64>(produced, expectedConvertedFrames() - m_convertedOut));
    m_convertedOut += taken;
    return taken;
}

void PlaylistItemDecoderSndfile::writeStep(const short* samples, sf_count_t count)
{
    const short* out = samples;
    if (m_info.channels == 1) {
        // Capped so the doubled frames fit m_outputBuffer, which holds m_outputSize / 4 stereo
        // pairs.
        count = std::min<sf_count_t>(count, m_outputSize / 4);
        for (sf_count_t i = 0; i < count; ++i) {
            m_outputBuffer[2 * i] = samples[i];
            m_outputBuffer[2 * i + 1] = samples[i];
        }
        count *= 2;
        out = m_outputBuffer;
    }
    // count is in samples at this point and becomes bytes of 16-bit audio.
    const qint64 bytes = count * 2;
    const qint64 free = freeSpace();
    if (bytes > free)
        qDebug().noquote().nospace() << "PlaylistItemDecoderSndfile::decodeData() More bytes decoded (" << bytes
                                     << ") than available space (" << free << "). This should not happen";
    writeToRing(out, bytes);
    m_bytesWritten += bytes;
}

void PlaylistItemDecoderSndfile::decodeData()
{
    // Refills only while a whole step's worth, m_outputSize, fits in the ring.
    while (!m_endOfInput && freeSpace() > m_outputSize) {
        if (!m_fileEnded) {
            const sf_count_t n = readShorts();
            if (n > 0) {
                m_bytesRead += n * 2;
                // At 44100 Hz the samples read go straight out.
                if (!m_converter) {
                    writeStep(m_readBuffer, n);
                    continue;
                }
                // The converter works in frames, so samples are divided by the channel count, and
                // the frames produced are turned back into samples for writeStep.
                const unsigned long inFrames = static_cast<unsigned long>(n / m_info.channels);
                const unsigned long outFrames = convert(m_readBuffer, inFrames);
                m_convertedIn += inFrames;
                m_convertedOut += outFrames;
                writeStep(m_convertedBuffer, sf_count_t(outFrames) * m_info.channels);
                continue;
            }
            // A read of zero or an error both count as the end of the file.
            m_fileEnded = true;
        }
        // The converter holds back the last few milliseconds of the file
        // until it sees what follows them.
        if (!converterDrained()) {
            const unsigned long flushed = flushConverter();
            writeStep(m_convertedBuffer, sf_count_t(flushed) * m_info.channels);
            continue;
        }
        // Reached only once the file has ended and the converter is drained.
        m_endOfInput = true;
        qDebug() << "Reached end of input while decoding";
    }
}

bool PlaylistItemDecoderSndfile::seek(int seconds)
{
    if (!m_handle || !m_ring)
        return false;
    // libsndfile seeks in frames, so seconds times the rate is the target. For example, 10 s at
    // 48000 Hz is frame 480000.
    if (sf_seek(m_handle, sf_count_t(seconds) * m_info.samplerate, SEEK_SET) < 0)
        return false;
    // The end flag and frame counts start over from the new place, so the expected length is
    // counted from there.
    m_fileEnded = false;
    m_flushedIn = 0;
    m_convertedIn = 0;
    m_convertedOut = 0;
    // Reached only after sf_seek succeeded, so a failed seek leaves the stock as it was.
    restartAfterSeek();
    return true;
}
