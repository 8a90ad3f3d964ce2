#pragma once

#include "playlistitemdecoder.h"

#include <memory>

namespace MP4 {
class Parser;
}
class ODAACDecoder;
class SampleRateConverter;

// AAC in MP4 (.m4a): the container reader hands over one ADTS frame at a
// time, which is decoded, brought to 44100 Hz and widened to stereo as it is
// asked for. Nothing is decoded ahead: a frame is decoded when the last one
// has been handed out, and what the caller could not take waits for the next
// call. Streams of more than two channels are mixed down to stereo.
class PlaylistItemDecoderM4A : public PlaylistItemDecoder
{
    Q_OBJECT

public:
    static constexpr int kPcmSamples = 16384;
    static constexpr int kAdtsBufferBytes = 10240;

    explicit PlaylistItemDecoderM4A(const QString& path);
    ~PlaylistItemDecoderM4A() override;

    bool init() override;
    int getData(unsigned int bytes, short* out) override;
    // Moves the container reader only: what is left of the current frame is
    // still handed out first, and the decoder carries on from the new place.
    bool seek(int seconds) override;

private:
    int decodeRemaining(unsigned int bytes, short* out);
    unsigned int getFrameLength() const;
    int resampleAudio(int sampleRate, int numChannels, int frameBytes);
    int convertMonoToStereo(int numChannels, int frameBytes);
    int partialAudioDataWrite(unsigned int bytes, short* out, int frameBytes);
    int fullAudioDataWrite(short* out, int frameBytes);
    int playFrameOfSilence(unsigned int bytes, short* out);
    short* currentOutput() const;
    int currentOutputSamples() const;

    std::unique_ptr<MP4::Parser> m_parser;
    std::unique_ptr<ODAACDecoder> m_aacDecoder;
    std::unique_ptr<short[]> m_pcmBuffer;
    std::unique_ptr<unsigned char[]> m_adtsBuffer;
    unsigned int m_remainingBytes = 0;
    int m_frameBytes = 0;
    std::unique_ptr<SampleRateConverter> m_converter;
    std::unique_ptr<short[]> m_resampledBuffer;
    // Whether the last frame went through the converter, so its bytes are in
    // the resampled buffer rather than the decoder's.
    bool m_outputResampled = false;
};
