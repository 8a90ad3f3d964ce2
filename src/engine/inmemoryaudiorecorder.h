#pragma once

#include "audio/iaudioinput.h"

// A few seconds of the broadcast mix held in memory, then played back into
// the mix as the pull input "Memory": the set-up wizard's microphone test
// (record, then listen). Lives on the broadcaster thread only.
//
// It records until it is full, and delivers nothing before that; once full it
// plays from the playback position to the end and then stays silent until
// `playback` rewinds. `reset` empties the recording but leaves the position.
class InMemoryAudioRecorder : public IPullAudioInput
{
    Q_OBJECT

public:
    // About 5.67 s at 44100 Hz.
    static constexpr int kCapacityFrames = 250000;

    InMemoryAudioRecorder(IAudioNotificationSink* sink, QString deviceName);
    ~InMemoryAudioRecorder() override;

    // Appends stereo frames until the recording is full; the rest is ignored.
    void record(const short* stereoSamples, unsigned long frames);
    // Plays the recording again from its first frame.
    void playback();

    int recordedFrames() const { return m_recordedFrames; }
    int playbackPosition() const { return m_playbackPosition; }
    bool isFull() const { return m_recordedFrames >= kCapacityFrames; }
    // The recorded stereo frames (recordedFrames() of them).
    const short* recordedData() const { return m_buffer; }

public slots:
    int getBufferSizeInFrames() override;
    void reset() override;
    void getData(short* out, unsigned long& frames) override;

private:
    short* m_buffer;
    int m_recordedFrames = 0;
    int m_playbackPosition = 0;
};
