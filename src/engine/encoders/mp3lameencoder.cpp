#include "mp3lameencoder.h"

#include <QDebug>

#include <lame/lame.h>

#include <algorithm>

namespace {

constexpr int kSamplesPerChunk = 1152; // 576 stereo frames
// Space LAME is told it has for one chunk. With at most one slice of output
// in the buffer (about 48 KB at 320 kbit/s) the buffer always holds this much
// more.
constexpr int kChunkOutputSpace = 147456;

} // namespace

MP3LameEncoder::MP3LameEncoder(QObject* parent)
    : IEncoder(parent)
{
}

MP3LameEncoder::~MP3LameEncoder()
{
    teardown();
}

QString MP3LameEncoder::defaultMimeType() const
{
    return QStringLiteral("audio/mp3");
}

bool MP3LameEncoder::initialize()
{
    setInitialized(false);
    // A second initialise without teardown must not leak the open handle.
    if (m_handle)
        teardown();

    m_handle = lame_init();
    if (!m_handle) {
        qWarning() << "Failed to initialise LAME.";
        return false;
    }
    qDebug() << "mp3 LAME initialised successfully.";

    // The recording's own rate wins whenever the key is there at all; a null
    // value still means a recording.
    bool ok = false;
    const int bitRate = hasEncoderOption(QStringLiteral("disk_recorder_bps"))
        ? intOption(QStringLiteral("disk_recorder_bps"), 192000, &ok)
        : intOption(QStringLiteral("bits_per_second"), 96000, &ok);
    // LAME reads a rate of 0 as "its own default", which is not what was asked.
    if (!ok || bitRate / 1000 <= 0 || lame_set_brate(m_handle, bitRate / 1000) < 0) {
        qWarning() << "Could not set mp3 bitrate";
        return false;
    }
    qDebug() << "[MP3LameEncoder] mp3 bitrate" << bitRate;

    const int quality = intOption(QStringLiteral("quality"), 5, &ok);
    if (!ok || lame_set_quality(m_handle, quality) < 0) {
        qWarning() << "Could not set mp3 quality";
        return false;
    }

    if (lame_set_mode(m_handle, JOINT_STEREO) < 0) {
        qWarning() << "Could not set mp3 channel mode";
        return false;
    }

    const double scale = doubleOption(QStringLiteral("scale"), 1.0, &ok);
    if (!ok || lame_set_scale(m_handle, static_cast<float>(scale)) < 0) {
        qWarning() << "Could not set mp3 scale";
        return false;
    }

    if (lame_set_num_channels(m_handle, 2) < 0 || lame_init_params(m_handle) < 0) {
        qWarning() << "Could not lame_init_params()";
        return false;
    }

    setInitialized(true);
    return true;
}

void MP3LameEncoder::teardown()
{
    if (m_handle) {
        qDebug() << "Teardown mp3lame encoder";
        lame_close(m_handle);
        m_handle = nullptr;
    }
    setInitialized(false);
}

int MP3LameEncoder::process(const short* data, int frames)
{
    if (!m_handle || !m_encodedAudio)
        return -1;
    if (frames < 1 || !data)
        return 0;

    int total = 0;
    while (frames > 0) {
        const int slice = std::min(frames, kMaxFramesPerSlice);
        const int bytes = encodeSlice(data, slice);
        if (bytes < 0)
            return -1;
        if (bytes > 0)
            emit encoded(m_encodedAudio, static_cast<unsigned long>(bytes));
        total += bytes;
        data += 2 * slice;
        frames -= slice;
    }
    return total;
}

int MP3LameEncoder::encodeSlice(const short* data, int frames)
{
    int produced = 0;
    int samplesLeft = frames * 2;
    while (samplesLeft > 0) {
        const int chunk = std::min(samplesLeft, kSamplesPerChunk);
        // LAME's interface is not const-correct; it only reads the input.
        const int result = lame_encode_buffer_interleaved(m_handle, const_cast<short*>(data), chunk / 2,
                                                          m_encodedAudio + produced, kChunkOutputSpace);
        if (result < 0) {
            qWarning() << "[Lame] lame_encode_buffer_interleaved returned an error code, see lame.h for details. Result:" << result;
            return -1;
        }
        produced += result;
        data += chunk;
        samplesLeft -= chunk;
    }
    return produced;
}

int MP3LameEncoder::drain()
{
    if (!m_handle || !m_encodedAudio)
        return 0;
    const int result = lame_encode_flush(m_handle, m_encodedAudio, kEncodedAudioSize);
    if (result < 0) {
        qWarning() << "[Lame] lame_encode_flush returned an error code, see lame.h for details. Result:" << result;
        return 0;
    }
    if (result > 0)
        emit encoded(m_encodedAudio, static_cast<unsigned long>(result));
    return result;
}
