/*
 * Holds a fixed block of interleaved stereo frames that record fills and getData hands out.
 * Nothing plays until the block is full. Playback then runs from the current position to the end
 * and stops there. The position is moved only by playback and by getData itself.
 */
#include "engine/inmemoryaudiorecorder.h"

#include "audio/odaudiotypes.h"

#include <cstring>

InMemoryAudioRecorder::InMemoryAudioRecorder(IAudioNotificationSink* sink, QString deviceName)
    : IPullAudioInput(sink, deviceName)
    , m_buffer(new short[static_cast<size_t>(kCapacityFrames) * kODMixChannels])
{
}

InMemoryAudioRecorder::~InMemoryAudioRecorder()
{
    delete[] m_buffer;
}

void InMemoryAudioRecorder::record(const short* stereoSamples, unsigned long frames)
{
    if (!stereoSamples || m_recordedFrames >= kCapacityFrames)
        return;
    // Example: with 249000 frames recorded and 2000 offered, room is 1000, so 1000 are copied and
    // the other 1000 are dropped.
    const unsigned long room = static_cast<unsigned long>(kCapacityFrames - m_recordedFrames);
    const unsigned long n = frames <= room ? frames : room;
    std::memcpy(m_buffer + static_cast<size_t>(m_recordedFrames) * kODMixChannels, stereoSamples,
        n * kODMixChannels * sizeof(short));
    m_recordedFrames += static_cast<int>(n);
}

void InMemoryAudioRecorder::playback()
{
    m_playbackPosition = 0;
}

int InMemoryAudioRecorder::getBufferSizeInFrames()
{
    return 0;
}

// Only the count is cleared, so getData delivers nothing until the recording is full again. It
// then resumes at the old position unless playback rewinds.
void InMemoryAudioRecorder::reset()
{
    m_recordedFrames = 0;
}

void InMemoryAudioRecorder::getData(short* out, unsigned long& frames)
{
    // At the end of the recording nothing more comes until playback().
    if (m_recordedFrames < kCapacityFrames || m_playbackPosition >= m_recordedFrames || !out) {
        frames = 0;
        return;
    }
    // frames comes in as the number asked for and goes out as the number delivered, clamped to
    // what remains.
    const unsigned long left = static_cast<unsigned long>(m_recordedFrames - m_playbackPosition);
    const unsigned long n = frames <= left ? frames : left;
    std::memcpy(out, m_buffer + static_cast<size_t>(m_playbackPosition) * kODMixChannels,
        n * kODMixChannels * sizeof(short));
    m_playbackPosition += static_cast<int>(n);
    frames = n;
}
