#pragma once

#include "playlistitemdecoder.h"

typedef struct mpg123_handle_struct mpg123_handle;

// MP3 over mpg123, which is told to deliver 44100 Hz stereo whatever the file
// holds. Keeps about 11 s of decoded audio in stock. The library itself is
// initialised once per process (mpg123_init) by the generator thread.
class PlaylistItemDecoderMP3 : public PlaylistItemBufferedDecoder
{
    Q_OBJECT

public:
    static constexpr int kRingBytes = 2000000;

    explicit PlaylistItemDecoderMP3(const QString& path);
    ~PlaylistItemDecoderMP3() override;

    bool init() override;
    bool seek(int seconds) override;

protected:
    void decodeData() override;

private:
    unsigned char* m_outBlock = nullptr;
    qint64 m_bytesDecoded = 0;
    mpg123_handle* m_handle = nullptr;
    unsigned int m_outSize = 0;
};
