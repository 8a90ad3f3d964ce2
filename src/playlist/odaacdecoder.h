#pragma once

#include <cstddef>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// An AAC decoder over libavcodec with the calls of a frame-at-a-time decoder:
// open it for a transport, fill it with one frame, decode that frame into
// interleaved signed 16-bit samples, then read the frame's size, channel
// count and rate. Floats are rounded to the nearest 16-bit value and clipped,
// as libavcodec's own conversion does.
class ODAACDecoder
{
public:
    enum Transport {
        // One access unit per fill, each behind its 7-byte ADTS header.
        TransportADTS = 2,
    };

    enum Error {
        Ok = 0,
        InvalidHandle,
        // The frame does not fit the input buffer, or there is none.
        InputBufferFull,
        // decodeFrame without a frame filled in.
        NotEnoughBits,
        // libavcodec refused the frame.
        DecodeFailed,
        OutputBufferTooSmall,
    };

    struct StreamInfo
    {
        int sampleRate = 0;
        // Samples per channel in the last decoded frame.
        int frameSize = 0;
        // Channels of the samples handed out (after any downmix).
        int numChannels = 0;
        // Channels the stream itself carries.
        int streamChannels = 0;
    };

    // The largest frame one fill takes: 13 bits of ADTS frame length.
    static constexpr std::size_t kMaxFrameBytes = 8191;

    ODAACDecoder();
    ~ODAACDecoder();
    ODAACDecoder(const ODAACDecoder&) = delete;
    ODAACDecoder& operator=(const ODAACDecoder&) = delete;

    // False when libavcodec has no AAC decoder or it cannot be opened.
    bool open(Transport transport);
    bool isOpen() const { return m_context != nullptr; }

    // Streams of more than `channels` channels are mixed down to stereo
    // (centre and surrounds at -3 dB, LFE left out, scaled so the mix cannot
    // clip); 0 passes every channel on.
    void setMaxOutputChannels(int channels) { m_maxOutputChannels = channels; }

    // Takes one whole frame; `bytesValid` is set to what was left untaken (0).
    Error fill(const unsigned char* data, std::size_t size, std::size_t& bytesValid);
    // Decodes the filled frame into `pcm`, which holds `capacity` samples.
    // The frame is used up whatever the outcome.
    Error decodeFrame(short* pcm, int capacity);
    // About the last decoded frame; null until a frame has come out.
    const StreamInfo* streamInfo() const { return m_haveInfo ? &m_info : nullptr; }

private:
    void close();
    // Writes m_frame to `pcm` as interleaved 16-bit, mixed down to stereo
    // when there are more channels than wanted; the samples written.
    int convertFrame(short* pcm);
    void buildDownmix();

    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    bool m_filled = false;
    bool m_haveInfo = false;
    int m_maxOutputChannels = 0;
    StreamInfo m_info;
    // Left and right weight of each stream channel, for the layout they
    // were worked out for.
    static constexpr int kMaxChannels = 64;
    float m_mixLeft[kMaxChannels] = {};
    float m_mixRight[kMaxChannels] = {};
    unsigned long long m_mixLayoutMask = 0;
    int m_mixChannels = 0;
};
