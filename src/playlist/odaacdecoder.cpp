/*
 * Wraps libavcodec's AAC decoder in a fill-then-decode cycle. open creates the codec context, a
 * reusable packet of kMaxFrameBytes and a frame. fill copies one ADTS frame into that packet.
 * decodeFrame sends it, takes one decoded frame and converts its float samples to interleaved
 * 16-bit through convertFrame. When the stream has more channels than m_maxOutputChannels,
 * convertFrame mixes to stereo with weights from buildDownmix, kept until the layout changes.
 * close frees the three objects; it runs before each open and in the destructor.
 */
#include "odaacdecoder.h"

#include "audio/odlibavlog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

// libavcodec's own float to 16-bit conversion: round to nearest, then clip.
inline short toShort(float value)
{
    // Scaling by 32768 maps 1.0 to 32768, which the clamp turns into 32767; -1.0 gives -32768
    // unchanged.
    const long rounded = std::lrintf(value * 32768.0f);
    return static_cast<short>(std::clamp<long>(rounded, -32768, 32767));
}

constexpr float kMinus3dB = 0.70710678f;

// Left and right weights of one channel in a mix down to stereo.
void stereoWeights(AVChannel channel, int index, float& left, float& right)
{
    // Both weights start at zero, so the LFE cases fall through with the channel left out of the
    // mix.
    left = right = 0.0f;
    switch (channel) {
    case AV_CHAN_FRONT_LEFT:
        left = 1.0f;
        break;
    case AV_CHAN_FRONT_RIGHT:
        right = 1.0f;
        break;
    case AV_CHAN_FRONT_CENTER:
        left = right = kMinus3dB;
        break;
    case AV_CHAN_LOW_FREQUENCY:
    case AV_CHAN_LOW_FREQUENCY_2:
        break;
    case AV_CHAN_FRONT_LEFT_OF_CENTER:
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_SIDE_LEFT:
    case AV_CHAN_WIDE_LEFT:
    case AV_CHAN_SURROUND_DIRECT_LEFT:
    case AV_CHAN_TOP_FRONT_LEFT:
    case AV_CHAN_TOP_BACK_LEFT:
        left = kMinus3dB;
        break;
    case AV_CHAN_FRONT_RIGHT_OF_CENTER:
    case AV_CHAN_BACK_RIGHT:
    case AV_CHAN_SIDE_RIGHT:
    case AV_CHAN_WIDE_RIGHT:
    case AV_CHAN_SURROUND_DIRECT_RIGHT:
    case AV_CHAN_TOP_FRONT_RIGHT:
    case AV_CHAN_TOP_BACK_RIGHT:
        right = kMinus3dB;
        break;
    case AV_CHAN_BACK_CENTER:
    case AV_CHAN_TOP_CENTER:
    case AV_CHAN_TOP_FRONT_CENTER:
    case AV_CHAN_TOP_BACK_CENTER:
        // -3 dB twice, 0.5 on each side.
        left = right = kMinus3dB * kMinus3dB;
        break;
    default:
        // Channels without a known place alternate between the sides.
        (index % 2 == 0 ? left : right) = 1.0f;
        break;
    }
}

} // namespace

ODAACDecoder::ODAACDecoder()
{
    odRouteLibavLog();
}

ODAACDecoder::~ODAACDecoder()
{
    close();
}

void ODAACDecoder::close()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_context);
    m_filled = false;
    m_haveInfo = false;
}

bool ODAACDecoder::open(Transport transport)
{
    // Closing first frees anything from an earlier open; any failure below also leaves isOpen()
    // false.
    close();
    if (transport != TransportADTS)
        return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec)
        return false;
    m_context = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    // av_new_packet sizes the data for the largest frame plus libavcodec's input padding, so fill
    // never has to grow it.
    if (!m_context || !m_packet || !m_frame || av_new_packet(m_packet, int(kMaxFrameBytes)) < 0
        || avcodec_open2(m_context, codec, nullptr) < 0) {
        close();
        return false;
    }
    return true;
}

ODAACDecoder::Error ODAACDecoder::fill(const unsigned char* data, std::size_t size, std::size_t& bytesValid)
{
    if (!m_context)
        return InvalidHandle;
    // A rejected frame leaves the packet and m_filled untouched, so an earlier filled frame is
    // still waiting.
    if (!data || size == 0 || size > kMaxFrameBytes)
        return InputBufferFull;
    // libavcodec may still hold a reference to the last frame's bytes.
    if (!m_packet->buf || !av_buffer_is_writable(m_packet->buf)) {
        av_packet_unref(m_packet);
        if (av_new_packet(m_packet, int(kMaxFrameBytes)) < 0)
            return InputBufferFull;
    }
    std::memcpy(m_packet->data, data, size);
    // Clears everything after the frame, padding included, so the decoder's read-ahead sees zeros;
    // a 100-byte frame clears 8091 bytes plus the padding.
    std::memset(m_packet->data + size, 0, kMaxFrameBytes - size + AV_INPUT_BUFFER_PADDING_SIZE);
    m_packet->size = int(size);
    m_filled = true;
    bytesValid = 0;
    return Ok;
}

ODAACDecoder::Error ODAACDecoder::decodeFrame(short* pcm, int capacity)
{
    if (!m_context)
        return InvalidHandle;
    if (!m_filled)
        return NotEnoughBits;
    // Both flags are cleared before sending, so a refused packet still uses the frame up and
    // streamInfo() stays null unless this frame converts.
    m_filled = false;
    m_haveInfo = false;
    if (avcodec_send_packet(m_context, m_packet) < 0)
        return DecodeFailed;
    const int received = avcodec_receive_frame(m_context, m_frame);
    // The decoder wants more input before giving a frame: Ok comes back with nothing written and
    // streamInfo() null, so callers must check streamInfo() before using the samples.
    if (received == AVERROR(EAGAIN))
        return Ok;
    if (received < 0)
        return DecodeFailed;

    Error result = Ok;
    const int channels = m_frame->ch_layout.nb_channels;
    // With a maximum of 2, a 6-channel stream gives 2 output channels; a maximum of 0 or one not
    // below the stream's count passes every channel on.
    const bool downmix = m_maxOutputChannels > 0 && channels > m_maxOutputChannels;
    const int outChannels = downmix ? 2 : channels;
    // kMaxChannels bounds the mix weight arrays, and convertFrame reads only 32-bit floats, planar
    // or packed.
    if (channels <= 0 || channels > kMaxChannels
        || (m_frame->format != AV_SAMPLE_FMT_FLTP && m_frame->format != AV_SAMPLE_FMT_FLT)) {
        result = DecodeFailed;
    } else if (!pcm || static_cast<long long>(m_frame->nb_samples) * outChannels > capacity) {
        result = OutputBufferTooSmall;
    } else {
        m_info.sampleRate = m_frame->sample_rate;
        m_info.frameSize = m_frame->nb_samples;
        m_info.numChannels = outChannels;
        m_info.streamChannels = channels;
        convertFrame(pcm);
        m_haveInfo = true;
    }
    av_frame_unref(m_frame);
    // One frame in gives one frame out; anything more would block the next
    // frame's way in.
    while (avcodec_receive_frame(m_context, m_frame) >= 0)
        av_frame_unref(m_frame);
    return result;
}

void ODAACDecoder::buildDownmix()
{
    const AVChannelLayout& layout = m_frame->ch_layout;
    // Layouts outside the native order carry no mask, so for them the cached weights are matched
    // on channel count alone.
    const unsigned long long mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    if (m_mixChannels == layout.nb_channels && m_mixLayoutMask == mask)
        return;
    float leftSum = 0.0f;
    float rightSum = 0.0f;
    for (int i = 0; i < layout.nb_channels; ++i) {
        stereoWeights(av_channel_layout_channel_from_index(&layout, unsigned(i)), i, m_mixLeft[i], m_mixRight[i]);
        leftSum += m_mixLeft[i];
        rightSum += m_mixRight[i];
    }
    // A full-scale signal on every channel at once must not clip.
    const float most = std::max(leftSum, rightSum);
    // For 5.1 (FL, FR, FC, LFE, BL, BR) the left sum is 1 + 0.707 + 0.707 = 2.414, so front left
    // drops to about 0.414 and centre and back to about 0.293.
    if (most > 1.0f) {
        for (int i = 0; i < layout.nb_channels; ++i) {
            m_mixLeft[i] /= most;
            m_mixRight[i] /= most;
        }
    }
    m_mixChannels = layout.nb_channels;
    m_mixLayoutMask = mask;
}

int ODAACDecoder::convertFrame(short* pcm)
{
    const int channels = m_frame->ch_layout.nb_channels;
    const int frames = m_frame->nb_samples;
    // Planar frames keep one plane per channel; packed frames interleave every channel in plane 0.
    const bool planar = m_frame->format == AV_SAMPLE_FMT_FLTP;
    const auto sample = [this, planar, channels](int channel, int frame) {
        return planar ? reinterpret_cast<const float*>(m_frame->extended_data[channel])[frame]
                      : reinterpret_cast<const float*>(m_frame->extended_data[0])[frame * channels + channel];
    };
    // Only equal when decodeFrame chose no downmix, so samples are copied through in interleaved
    // order.
    if (m_info.numChannels == channels) {
        for (int frame = 0; frame < frames; ++frame) {
            for (int channel = 0; channel < channels; ++channel)
                *pcm++ = toShort(sample(channel, frame));
        }
        return frames * channels;
    }
    // m_info.numChannels is already 2 here, as decodeFrame set it for a downmix.
    buildDownmix();
    for (int frame = 0; frame < frames; ++frame) {
        float left = 0.0f;
        float right = 0.0f;
        for (int channel = 0; channel < channels; ++channel) {
            const float value = sample(channel, frame);
            left += m_mixLeft[channel] * value;
            right += m_mixRight[channel] * value;
        }
        *pcm++ = toShort(left);
        *pcm++ = toShort(right);
    }
    return frames * 2;
}
