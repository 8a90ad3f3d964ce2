#include "aacfdkencoder.h"

#include "audio/odlibavlog.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kChannels = 2;
constexpr int kAdtsHeaderSize = 7;
// The 13-bit frame length field of an ADTS header.
constexpr int kAdtsMaxFrameLength = 8191;

// Sampling frequency indices of MPEG-4 audio (ISO/IEC 14496-3, 1.6.3.4).
constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000, 7350};

int sampleRateIndex(int rate)
{
    const auto* end = std::end(kSampleRates);
    const auto* it = std::find(std::begin(kSampleRates), end, rate);
    return it == end ? -1 : static_cast<int>(it - std::begin(kSampleRates));
}

void writeAdtsHeader(unsigned char* out, int objectType, int sampleRateIndex, int frameLength)
{
    const int profile = objectType - 1;
    out[0] = 0xFF;
    out[1] = 0xF1; // MPEG-4, layer 0, no CRC
    out[2] = static_cast<unsigned char>((profile << 6) | (sampleRateIndex << 2) | (kChannels >> 2));
    out[3] = static_cast<unsigned char>(((kChannels & 3) << 6) | (frameLength >> 11));
    out[4] = static_cast<unsigned char>((frameLength >> 3) & 0xFF);
    out[5] = static_cast<unsigned char>(((frameLength & 7) << 5) | 0x1F); // buffer fullness 0x7FF: variable rate
    out[6] = 0xFC; // one raw data block
}

} // namespace

AACFDKEncoder::AACFDKEncoder(QObject* parent)
    : IEncoder(parent)
{
    odRouteLibavLog();
}

AACFDKEncoder::~AACFDKEncoder()
{
    teardown();
}

QString AACFDKEncoder::defaultMimeType() const
{
    return QStringLiteral("audio/aacp");
}

bool AACFDKEncoder::initialize()
{
    setInitialized(false);
    // A second initialise without teardown must not leak the open codec.
    if (m_handle)
        teardown();

    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    m_handle = codec ? avcodec_alloc_context3(codec) : nullptr;
    m_block = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_handle || !m_block || !m_packet) {
        qWarning() << "Unable to open AAC encoder";
        return false;
    }
    qDebug() << "Opened AAC encoder successfully";

    bool ok = false;
    const int objectType = intOption(QStringLiteral("aac_aot"), 29, &ok);
    if (!ok || (objectType != 1 && objectType != 2 && objectType != 5 && objectType != 29)) {
        qWarning() << "Unable to set the AOT";
        return false;
    }
    if (objectType == 5 || objectType == 29) {
        qWarning().noquote() << QStringLiteral("[AACEncoder] audio object type %1 (%2) cannot be produced on this system; encoding AAC-LC (object type 2) at the requested bit rate")
                                    .arg(objectType)
                                    .arg(objectType == 5 ? QStringLiteral("HE-AAC") : QStringLiteral("HE-AAC v2"));
    }
    m_objectType = objectType == 1 ? 1 : 2;
    m_handle->profile = m_objectType == 1 ? FF_PROFILE_AAC_MAIN : FF_PROFILE_AAC_LOW;
    if (m_objectType == 1 && av_opt_set_int(m_handle->priv_data, "aac_pred", 1, 0) < 0) {
        qWarning() << "Unable to set the AOT";
        return false;
    }

    const int bitRate = intOption(QStringLiteral("bits_per_second"), 60000, &ok);
    if (!ok || bitRate <= 0) {
        qWarning() << "Unable to set the bitrate";
        return false;
    }
    m_handle->bit_rate = bitRate;
    qDebug() << "[AACEncoder] bitrate:" << bitRate << "bps";

    const int sampleRate = intOption(QStringLiteral("sample_rate"), 44100, &ok);
    m_sampleRateIndex = ok ? sampleRateIndex(sampleRate) : -1;
    if (m_sampleRateIndex < 0) {
        qWarning() << "Unable to set the sample rate";
        return false;
    }
    m_handle->sample_rate = sampleRate;
    m_handle->time_base = AVRational{1, sampleRate};

    if (hasUsableOption(QStringLiteral("bandwidth"))) {
        // 0 lets the encoder choose, as the library it replaces did.
        const int bandwidth = intOption(QStringLiteral("bandwidth"), 0, &ok);
        if (!ok || bandwidth < 0 || bandwidth > sampleRate / 2) {
            qWarning() << "Unable to set the bandwidth";
            return false;
        }
        m_handle->cutoff = bandwidth;
    }

    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (av_channel_layout_copy(&m_handle->ch_layout, &stereo) < 0) {
        qWarning() << "Unable to set the channel mode";
        return false;
    }
    // Channel order: the codec takes left then right, as the input holds them.

    const int transmux = intOption(QStringLiteral("aac_transmux"), 2, &ok);
    if (!ok || (transmux != 0 && transmux != 2)) {
        qWarning() << "Unable to set the ADTS transmux";
        return false;
    }
    m_adts = transmux == 2;

    // Signalling mode and header period only shape HE-AAC and LATM/LOAS
    // streams, neither of which is made here; their ranges are still checked.
    const int signalingMode = intOption(QStringLiteral("aac_signaling_mode"), 0, &ok);
    if (!ok || signalingMode < 0 || signalingMode > 2) {
        qWarning() << "Unable to set the AOT signaling mode";
        return false;
    }
    const int headerPeriod = intOption(QStringLiteral("aac_header_period"), 255, &ok);
    if (!ok || headerPeriod < 0 || headerPeriod > 255) {
        qWarning() << "Unable to set the AAC header period";
        return false;
    }

    // The two-loop search is the better and slower coder, the "fast" one the
    // cheaper.
    const bool afterburner = boolOption(QStringLiteral("afterburner"), true);
    if (av_opt_set(m_handle->priv_data, "aac_coder", afterburner ? "twoloop" : "fast", 0) < 0) {
        qWarning() << "Unable to set the afterburner mode";
        return false;
    }

    m_handle->sample_fmt = AV_SAMPLE_FMT_FLTP;
    const int opened = avcodec_open2(m_handle, codec, nullptr);
    if (opened < 0) {
        qWarning() << "Unable to initialize the encoder";
        return false;
    }
    m_block->nb_samples = m_handle->frame_size;
    m_block->format = AV_SAMPLE_FMT_FLTP;
    if (av_channel_layout_copy(&m_block->ch_layout, &stereo) < 0 || av_frame_get_buffer(m_block, 0) < 0) {
        qWarning() << "Unable to initialize the encoder";
        return false;
    }
    m_blockFill = 0;
    m_nextPts = 0;

    setInitialized(true);
    return true;
}

void AACFDKEncoder::teardown()
{
    if (m_handle) {
        qDebug() << "Teardown aacfdk encoder";
        avcodec_free_context(&m_handle);
    }
    av_frame_free(&m_block);
    av_packet_free(&m_packet);
    m_blockFill = 0;
    setInitialized(false);
}

int AACFDKEncoder::process(const short* data, int frames)
{
    if (!m_handle || !avcodec_is_open(m_handle) || !m_encodedAudio)
        return -1;
    if (frames < 1 || !data)
        return 0;

    m_outputOffset = 0;
    const int blockSize = m_handle->frame_size;
    int total = 0;
    // Every pass takes at least one frame of input, so the loop ends after
    // at most `frames` passes whatever the codec does.
    while (frames > 0) {
        if (m_blockFill == 0 && av_frame_make_writable(m_block) < 0) {
            qWarning() << "[AACEncoder] Encoding failed: error code" << AVERROR(ENOMEM);
            break;
        }
        const int take = std::min(frames, blockSize - m_blockFill);
        auto* left = reinterpret_cast<float*>(m_block->data[0]) + m_blockFill;
        auto* right = reinterpret_cast<float*>(m_block->data[1]) + m_blockFill;
        for (int i = 0; i < take; ++i) {
            left[i] = data[2 * i] * (1.0f / 32768.0f);
            right[i] = data[2 * i + 1] * (1.0f / 32768.0f);
        }
        data += 2 * take;
        frames -= take;
        m_blockFill += take;

        if (m_blockFill == blockSize) {
            m_blockFill = 0;
            bool failed = false;
            total += encodeBlock(m_block, &failed);
            if (failed)
                break;
        }
    }
    return total;
}

int AACFDKEncoder::drain()
{
    if (!m_handle || !avcodec_is_open(m_handle))
        return 0;
    m_outputOffset = 0;
    int total = 0;
    bool failed = false;
    if (m_blockFill > 0) {
        // The codec takes one short block at the end of a stream.
        m_block->nb_samples = m_blockFill;
        m_blockFill = 0;
        total += encodeBlock(m_block, &failed);
    }
    if (!failed)
        total += encodeBlock(nullptr, &failed);
    return total;
}

int AACFDKEncoder::encodeBlock(AVFrame* block, bool* failed)
{
    if (block) {
        block->pts = m_nextPts;
        m_nextPts += block->nb_samples;
    }
    int result = avcodec_send_frame(m_handle, block);
    if (result < 0) {
        qWarning().noquote() << "[AACEncoder] Encoding failed: error code" << result << odLibavErrorText(result);
        *failed = true;
        return 0;
    }
    int total = 0;
    while ((result = avcodec_receive_packet(m_handle, m_packet)) == 0)
        total += emitPacket();
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
        qWarning().noquote() << "[AACEncoder] Encoding failed: error code" << result << odLibavErrorText(result);
        *failed = true;
    }
    return total;
}

int AACFDKEncoder::emitPacket()
{
    const int headerSize = m_adts ? kAdtsHeaderSize : 0;
    const int size = m_packet->size + headerSize;
    if (m_adts && size > kAdtsMaxFrameLength) {
        // Cannot happen for stereo (at most 6144 bits a channel), and a length
        // that does not fit the header would corrupt every frame after it.
        qWarning() << "[AACEncoder] Encoding failed: frame of" << size << "bytes does not fit an ADTS header";
        av_packet_unref(m_packet);
        return 0;
    }
    // Every frame already emitted was handed out synchronously, so a call
    // long enough to fill the buffer continues at its start instead of
    // losing audio.
    if (m_outputOffset + size > kEncodedAudioSize)
        m_outputOffset = 0;
    unsigned char* out = m_encodedAudio + m_outputOffset;
    if (m_adts)
        writeAdtsHeader(out, m_objectType, m_sampleRateIndex, size);
    std::memcpy(out + headerSize, m_packet->data, static_cast<size_t>(m_packet->size));
    av_packet_unref(m_packet);
    m_outputOffset += size;
    emit encoded(out, static_cast<unsigned long>(size));
    return size;
}
