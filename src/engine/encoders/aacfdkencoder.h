#pragma once

#include "iencoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// The stream's AAC encoder ("aacfdk": the service and stored settings use
// that name). It runs libavcodec's native AAC encoder, which makes AAC-LC and
// AAC Main; the HE-AAC object types (5, 29) are encoded as LC at the asked
// bit rate, with a warning. Input is gathered into 1024-frame blocks; each
// AAC frame leaves through its own `encoded`, behind an ADTS header of ours
// ("aac_transmux" 2, the default) or bare ("aac_transmux" 0).
class AACFDKEncoder : public IEncoder
{
    Q_OBJECT

public:
    explicit AACFDKEncoder(QObject* parent = nullptr);
    ~AACFDKEncoder() override;

    bool initialize() override;
    void teardown() override;
    QString defaultMimeType() const override;
    int process(const short* data, int frames) override;

protected:
    int drain() override;

private:
    // Hands one block (or, with null, the end of the stream) to the codec and
    // emits every frame it gives back; bytes emitted, *failed set when the
    // codec refused.
    int encodeBlock(AVFrame* block, bool* failed);
    int emitPacket();

    AVCodecContext* m_handle = nullptr;
    AVFrame* m_block = nullptr;
    AVPacket* m_packet = nullptr;
    int m_blockFill = 0;
    long long m_nextPts = 0;

    int m_objectType = 2;
    int m_sampleRateIndex = 4;
    bool m_adts = true;

    int m_outputOffset = 0;
};
