#pragma once

// Converts interleaved 16-bit audio between sample rates (libsamplerate,
// medium-quality sinc). The filter keeps history between calls, so one
// converter serves one continuous stream on one thread; `reset` starts a new
// stream.

typedef struct SRC_STATE_tag SRC_STATE;

class SampleRateConverter
{
public:
    // Floats in each conversion buffer: the most samples (frames x channels)
    // one `convert` takes in or gives out.
    static constexpr unsigned long kBufferSamples = 1024768;

    SampleRateConverter();
    ~SampleRateConverter();

    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Rates below 1 are taken as 1. The filter history is lost.
    void reset(int inRate, int outRate, int channels);

    // `out` must hold kBufferSamples samples. Input beyond kBufferSamples
    // samples is left out (with a warning). On failure outFrames is 0.
    void convert(const short* in, short* out, unsigned long inFrames, unsigned long& outFrames);

    int getInputRate() const { return m_inputRate; }
    int getOutputRate() const { return m_outputRate; }
    int getChannels() const { return m_channels; }

private:
    void createState();

    SRC_STATE* m_state = nullptr;
    float* m_floatin = nullptr;
    float* m_floatout = nullptr;
    int m_inputRate = 44100;
    int m_outputRate = 44100;
    int m_channels = 2;
};
