#pragma once

#include "iencoder.h"

struct lame_global_struct;

// MP3 over LAME ("mp3lame"): the recording file's encoder (at the
// "disk_recorder_bps" rate) and the stream's when the service asks for MP3.
// Constant bit rate, joint stereo, input at LAME's default 44100 Hz. A call
// emits its bytes once; a call longer than 32768 frames is encoded in slices
// of that size, each emitted on its own.
class MP3LameEncoder : public IEncoder
{
    Q_OBJECT

public:
    static constexpr int kMaxFramesPerSlice = 32768;

    explicit MP3LameEncoder(QObject* parent = nullptr);
    ~MP3LameEncoder() override;

    bool initialize() override;
    void teardown() override;
    QString defaultMimeType() const override;
    int process(const short* data, int frames) override;

protected:
    int drain() override;

private:
    // Encodes at most kMaxFramesPerSlice frames into the start of the output
    // buffer; bytes produced, -1 on error.
    int encodeSlice(const short* data, int frames);

    lame_global_struct* m_handle = nullptr;
};
