/*
 * Decodes AAC from an MP4 container one frame per call. MP4::Parser produces ADTS frames,
 * ODAACDecoder turns each into 16-bit PCM, SampleRateConverter brings other rates to 44100 Hz, and
 * mono is doubled in place. m_remainingBytes and m_frameBytes carry the unread tail of a frame
 * between getData calls. m_outputResampled tells currentOutput which buffer holds that frame. init
 * must succeed before getData can return anything but -1.
 */
#include "playlistitemdecoderm4a.h"
#include "playlist/playlistitem.h"

#include "audio/samplerateconverter.h"
#include "mp4/mp4exceptions.h"
#include "mp4/mp4parser.h"
#include "odaacdecoder.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int kOutputRate = 44100;
constexpr unsigned int kAdtsHeaderBytes = 7;

} // namespace

PlaylistItemDecoderM4A::PlaylistItemDecoderM4A(const QString& path)
    : PlaylistItemDecoder(path)
{
}

PlaylistItemDecoderM4A::~PlaylistItemDecoderM4A() = default;

bool PlaylistItemDecoderM4A::init()
{
    m_aacDecoder = std::make_unique<ODAACDecoder>();
    // The decoder is opened for ADTS transport because the parser hands over frames with ADTS
    // headers.
    if (!m_aacDecoder->open(ODAACDecoder::TransportADTS)) {
        qDebug() << "[PlaylistItemDecoderM4A] Could not open the AAC decoder";
        return false;
    }
    // The playlist plays stereo; wider streams are mixed down rather than
    // read two channels at a time.
    m_aacDecoder->setMaxOutputChannels(2);

    try {
        // The parser throws BinaryStreamException when the file cannot be read, and init then
        // reports failure instead of letting the exception out.
        m_parser = std::make_unique<MP4::Parser>(PlaylistItem::fileNameToBytes(m_path).toStdString());
    } catch (const MP4::BinaryStreamException& error) {
        qDebug().noquote() << "[MP4Parse]" << error.what();
        return false;
    }
    if (!m_parser->initialiseM4ADecoding()) {
        qDebug() << "[PlaylistItemDecoderM4A] M4A parsing failed";
        return false;
    }
    // Both buffers are zero-filled, and they come from nothrow allocations, so a failed allocation
    // leaves a null pointer and init returns false.
    m_pcmBuffer.reset(new (std::nothrow) short[kPcmSamples]());
    m_adtsBuffer.reset(new (std::nothrow) unsigned char[kAdtsBufferBytes]());
    return m_pcmBuffer && m_adtsBuffer;
}

int PlaylistItemDecoderM4A::getData(unsigned int bytes, short* out)
{
    // Any of these null means init failed or was never called.
    if (!out || !m_parser || !m_pcmBuffer || !m_adtsBuffer)
        return -1;
    // The tail of the previous frame is handed out before anything new is decoded, even when the
    // caller asked for more.
    if (m_remainingBytes > 0)
        return decodeRemaining(bytes, out);

    // A frame that yields no sound (no frame out of the decoder, or all of it
    // still inside the converter) is followed at once by the next: answering
    // "nothing yet" could leave the item silent for good.
    for (;;) {
        if (!m_parser->generateAACFrame(reinterpret_cast<char*>(m_adtsBuffer.get()), kAdtsBufferBytes)) {
            qDebug() << "[PlaylistItemDecoderM4A] Could not generate AAC frame";
            return -1;
        }
        // Checks the 12-bit ADTS sync word: all ones across the first byte and the top half of the
        // second.
        if (m_adtsBuffer[0] != 0xFF || m_adtsBuffer[1] < 0xF0) {
            qDebug() << "[PlaylistItemDecoderM4A] Invalid ADTS data";
            return -1;
        }
        // The length read from the header covers the header and the payload, which is what fill
        // expects.
        const unsigned int length = getFrameLength();
        std::size_t valid = length;
        if (m_aacDecoder->fill(m_adtsBuffer.get(), length, valid) != ODAACDecoder::Ok) {
            qDebug() << "[PlaylistItemDecoderM4A] Decoder Fill Failed";
            return -1;
        }
        if (m_aacDecoder->decodeFrame(m_pcmBuffer.get(), kPcmSamples) != ODAACDecoder::Ok) {
            qDebug() << "[PlaylistItemDecoderM4A] Decoding frame failed";
            // A frame that will not decode becomes `bytes` of silence, so playback keeps going
            // instead of ending the item.
            return playFrameOfSilence(bytes, out);
        }
        const ODAACDecoder::StreamInfo* info = m_aacDecoder->streamInfo();
        if (!info)
            continue;
        // Decoded size in bytes: samples per channel times channels times two bytes, e.g. 1024
        // stereo samples give 4096 bytes.
        int frameBytes = info->frameSize * info->numChannels * 2;
        frameBytes = resampleAudio(info->sampleRate, info->numChannels, frameBytes);
        frameBytes = convertMonoToStereo(info->numChannels, frameBytes);
        if (frameBytes <= 0)
            continue;
        // A frame larger than the request is split, and its rest waits in m_remainingBytes.
        if (static_cast<unsigned int>(frameBytes) > bytes)
            return partialAudioDataWrite(bytes, out, frameBytes);
        return fullAudioDataWrite(out, frameBytes);
    }
}

// In this class m_sampleRate is set only by resampleAudio, so before the first frame it is
// whatever value it started with.
bool PlaylistItemDecoderM4A::seek(int seconds)
{
    // The reader counts time in the track's own time scale; the rate is only
    // its fallback for a track without one.
    return m_parser && m_parser->seek(seconds, static_cast<int>(m_sampleRate));
}

short* PlaylistItemDecoderM4A::currentOutput() const
{
    return m_outputResampled ? m_resampledBuffer.get() : m_pcmBuffer.get();
}

int PlaylistItemDecoderM4A::currentOutputSamples() const
{
    return m_outputResampled ? static_cast<int>(SampleRateConverter::kBufferSamples) : kPcmSamples;
}

int PlaylistItemDecoderM4A::decodeRemaining(unsigned int bytes, short* out)
{
    const unsigned int n = std::min(m_remainingBytes, bytes);
    // The offset is what has already been handed out. For example, with a 4096-byte frame of which
    // 3096 bytes remain, copying starts at byte 1000.
    const char* from = reinterpret_cast<const char*>(currentOutput()) + (m_frameBytes - int(m_remainingBytes));
    std::memcpy(out, from, n);
    m_remainingBytes -= n;
    return static_cast<int>(n);
}

unsigned int PlaylistItemDecoderM4A::getFrameLength() const
{
    const unsigned char* header = m_adtsBuffer.get();
    // The 13-bit ADTS frame length spans three bytes: the low 2 bits of byte 3, all of byte 4 and
    // the top 3 bits of byte 5.
    return ((header[3] & 3u) << 11) | (unsigned(header[4]) << 3) | (unsigned(header[5]) >> 5);
}

int PlaylistItemDecoderM4A::resampleAudio(int sampleRate, int numChannels, int frameBytes)
{
    m_sampleRate = sampleRate;
    m_outputResampled = false;
    // Audio already at 44100 Hz stays in the PCM buffer untouched, and the channel check keeps the
    // frame count below from dividing by zero.
    if (sampleRate == kOutputRate || numChannels <= 0)
        return frameBytes;
    if (!m_converter) {
        // The converter's contract: its output buffer holds as much as it
        // may hand out in one call.
        m_resampledBuffer.reset(new (std::nothrow) short[SampleRateConverter::kBufferSamples]);
        // Returning 0 makes getData skip to the next frame.
        if (!m_resampledBuffer)
            return 0;
        m_converter = std::make_unique<SampleRateConverter>();
        m_converter->reset(sampleRate, kOutputRate, numChannels);
    } else if (m_converter->getInputRate() != sampleRate || m_converter->getChannels() != numChannels) {
        // Only a stream that changes its format on the way gets here.
        m_converter->reset(sampleRate, kOutputRate, numChannels);
    }
    unsigned long produced = 0;
    m_converter->convert(m_pcmBuffer.get(), m_resampledBuffer.get(),
                         static_cast<unsigned long>((frameBytes / 2) / numChannels), produced);
    m_outputResampled = true;
    // The converter reports frames, which are turned back into bytes for the widening step.
    return numChannels * static_cast<int>(produced) * 2;
}

int PlaylistItemDecoderM4A::convertMonoToStereo(int numChannels, int frameBytes)
{
    if (numChannels != 1)
        return frameBytes;
    short* samples = currentOutput();
    // Widened in place from the end, so no sample is overwritten before it
    // has been copied.
    const int count = std::min(frameBytes / 2, currentOutputSamples() / 2);
    for (int i = count - 1; i >= 0; --i) {
        const short value = samples[i];
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    return count * 4;
}

int PlaylistItemDecoderM4A::partialAudioDataWrite(unsigned int bytes, short* out, int frameBytes)
{
    std::memcpy(out, currentOutput(), bytes);
    // The rest is kept for decodeRemaining, together with the frame's full size so that call can
    // find its offset.
    m_remainingBytes = static_cast<unsigned int>(frameBytes) - bytes;
    m_frameBytes = frameBytes;
    return static_cast<int>(bytes);
}

int PlaylistItemDecoderM4A::fullAudioDataWrite(short* out, int frameBytes)
{
    std::memcpy(out, currentOutput(), static_cast<std::size_t>(frameBytes));
    return frameBytes;
}

int PlaylistItemDecoderM4A::playFrameOfSilence(unsigned int bytes, short* out)
{
    // Fills exactly the requested size and reports it all as delivered.
    std::memset(out, 0, bytes);
    return static_cast<int>(bytes);
}
