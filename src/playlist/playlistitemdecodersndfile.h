#pragma once

#include "playlistitemdecoder.h"

#include <sndfile.h>

class SampleRateConverter;

// WAV, AIFF, FLAC and Ogg over libsndfile: converts other rates to 44100 Hz,
// doubles mono to stereo and keeps about 2.8 s in stock. Files of more than
// two channels are refused.
class PlaylistItemDecoderSndfile : public PlaylistItemBufferedDecoder
{
    Q_OBJECT

public:
    static constexpr int kRingBytes = 491520;
    // Samples read from the file per decoding step.
    static constexpr int kReadSamples = 8192;

    explicit PlaylistItemDecoderSndfile(const QString& path);
    ~PlaylistItemDecoderSndfile() override;

    bool init() override;
    bool seek(int seconds) override;

    // Bytes one decoding step may produce at 44100 Hz stereo for `readSamples`
    // samples at `rate`, with room to spare for mono doubling and the
    // converter's uneven output; also the refill threshold.
    static qint64 outputSizeFor(qint64 readSamples, int rate);

protected:
    void decodeData() override;

private:
    // Reads up to m_readSamples samples as 16-bit into m_readBuffer; float
    // files are read as float and rounded, as 16-bit reads would make them
    // silent.
    sf_count_t readShorts();
    // Converts `inFrames` frames of m_readBuffer (or silence, when null) into
    // m_convertedBuffer; returns the frames produced.
    unsigned long convert(const short* in, unsigned long inFrames);
    // At the end of the file: pushes silence through the converter until it
    // has given out the audio it still holds, so the item ends at the length
    // the file has.
    unsigned long flushConverter();
    quint64 expectedConvertedFrames() const;
    bool converterDrained() const;
    void writeStep(const short* samples, sf_count_t count);

    short* m_readBuffer = nullptr;
    float* m_floatBuffer = nullptr;
    short* m_convertedBuffer = nullptr;
    short* m_outputBuffer = nullptr;
    int m_readSamples = kReadSamples;
    qint64 m_outputSize = 0;
    SampleRateConverter* m_converter = nullptr;
    // Frames given to and taken from the converter since it was made.
    quint64 m_convertedIn = 0;
    quint64 m_convertedOut = 0;
    // Silent frames pushed through the converter after the end of the file.
    quint64 m_flushedIn = 0;
    bool m_fileEnded = false;
    bool m_readAsFloat = false;
    qint64 m_bytesRead = 0;
    qint64 m_bytesWritten = 0;
    SF_INFO m_info;
    SNDFILE* m_handle = nullptr;
};
