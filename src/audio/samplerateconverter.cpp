/*
 * Wraps one libsamplerate state and two float scratch buffers, all allocated once. reset stores
 * the rates and channel count, zeroes the scratch buffers and makes a fresh state. convert turns
 * 16-bit input into floats, runs src_process at the ratio of output rate to input rate, and turns
 * the generated frames back into 16-bit. The constructor starts at 44100 to 44100 stereo, so the
 * converter works before any reset.
 */
#include "samplerateconverter.h"

#include <QDebug>

#include <samplerate.h>

#include <algorithm>
#include <cstring>
#include <new>

SampleRateConverter::SampleRateConverter()
{
    m_floatin = new (std::nothrow) float[kBufferSamples];
    // A null buffer makes every convert return 0 frames.
    if (!m_floatin)
        qWarning() << "Could not allocate m_floatin";
    m_floatout = new (std::nothrow) float[kBufferSamples];
    if (!m_floatout)
        qWarning() << "Could not allocate m_floatout";
    reset(44100, 44100, 2);
}

SampleRateConverter::~SampleRateConverter()
{
    if (m_state)
        src_delete(m_state);
    delete[] m_floatin;
    delete[] m_floatout;
}

void SampleRateConverter::reset(int inRate, int outRate, int channels)
{
    // The clamp keeps the ratio finite.
    m_inputRate = std::max(1, inRate);
    m_outputRate = std::max(1, outRate);
    // Channels are not clamped; convert refuses a count of zero or less.
    m_channels = channels;
    if (m_floatin)
        std::memset(m_floatin, 0, kBufferSamples * sizeof(float));
    if (m_floatout)
        std::memset(m_floatout, 0, kBufferSamples * sizeof(float));
    createState();
}

void SampleRateConverter::createState()
{
    if (m_state)
        m_state = src_delete(m_state);
    int error = 0;
    // On failure m_state stays null, and each convert gives 0 frames until a later reset succeeds.
    m_state = src_new(SRC_SINC_MEDIUM_QUALITY, m_channels, &error);
    if (!m_state)
        qWarning().noquote() << "Error with samplerate conversion: " + QString::fromUtf8(src_strerror(error));
}

void SampleRateConverter::convert(const short* in, short* out, unsigned long inFrames, unsigned long& outFrames)
{
    outFrames = 0;
    if (!m_state || !m_floatin || !m_floatout || m_channels <= 0 || !in || !out)
        return;
    const unsigned long channels = static_cast<unsigned long>(m_channels);
    // Example: for stereo, 1024768 / 2 = 512384 frames.
    const unsigned long maxFrames = kBufferSamples / channels;
    if (inFrames > maxFrames) {
        qWarning().nospace() << "Warning: sample rate conversion given " << inFrames << " frames, converting only the first "
                             << maxFrames;
        inFrames = maxFrames;
    }

    src_short_to_float_array(in, m_floatin, static_cast<int>(inFrames * channels));

    SRC_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.data_in = m_floatin;
    data.input_frames = static_cast<long>(inFrames);
    data.data_out = m_floatout;
    // The output is also capped at maxFrames. With a ratio above 1, for example 44100 to 48000,
    // 512384 input frames would need about 557,700 output frames, so not all of the input is used.
    data.output_frames = static_cast<long>(maxFrames);
    data.src_ratio = static_cast<double>(m_outputRate) / static_cast<double>(m_inputRate);
    // The input is not marked as ended, so the filter keeps this block's tail for the next call
    // instead of flushing it.
    data.end_of_input = 0;

    const int error = src_process(m_state, &data);
    if (error) {
        qWarning().noquote() << "Error with samplerate conversion: " + QString::fromUtf8(src_strerror(error));
        return;
    }
    // Unused input is not kept; those frames are lost to the stream.
    if (data.input_frames_used < static_cast<long>(inFrames))
        qWarning() << "Warning: sample rate conversion did not exhaust input frames, this will cause errors - probably "
                      "need to increase output buffer size";

    // Only the frames generated are converted: output_frames_gen times the channel count.
    src_float_to_short_array(m_floatout, out, static_cast<int>(data.output_frames_gen * static_cast<long>(channels)));
    outFrames = static_cast<unsigned long>(data.output_frames_gen);
}
