#pragma once

// Value types that every audio component passes around. Samples are signed
// 16-bit integers interleaved by frame; the engine mixes in stereo at 44100 Hz.
// None of these carries a thread or a lock: whoever holds a value owns it.

#include <QDebug>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <vector>

// The rate and channel count that every mix, pull input and encoder works in.
constexpr int kODMixSampleRate = 44100;
constexpr int kODMixChannels = 2;

struct AudioDeviceInfo {
    QString name; // as the audio library reports it; also the key devices are opened by
    QString hostApi;
    int numberOfChannels = 0; // input channels of an input device, output channels of an output device
    bool isLoopback = false; // the device layer never sets it; the interface recognises loop-back names
    bool isDefault = false; // the system default input (input list) or output (output list)
    quint64 minimumBufferSizeInFrames = 64;
    quint64 maximumBufferSizeInFrames = 16384;
};
typedef QList<AudioDeviceInfo> AudioDeviceInfoList;

// One channel's mix setting. What `enabled` means is the mixer caller's choice:
// the mixer honours it only when asked to.
struct ChannelSetting {
    ChannelSetting() = default;
    ChannelSetting(int channel, float gain, bool enabled)
        : channel(channel)
        , gain(gain)
        , enabled(enabled)
    {
    }

    int channel = 0;
    float gain = 0.0f; // linear factor
    bool enabled = false;
};

// One channel of one device: the key of the input meters and of the channel
// selection. Equal and hashed on name and channel; the gain rides along.
struct DeviceChannel {
    DeviceChannel() = default;
    // A negative gain is stored as 0.
    DeviceChannel(const QString& deviceName, int channel, float gain);

    bool operator==(const DeviceChannel& other) const
    {
        return channel == other.channel && deviceName == other.deviceName;
    }
    bool operator!=(const DeviceChannel& other) const { return !(*this == other); }

    QString deviceName;
    int channel = 0;
    float gain = 0.0f;
};

// (qHash(deviceName) << 5) + channel in wrapping unsigned arithmetic. The seed
// is ignored so that the hash stays the same in every container.
uint qHash(const DeviceChannel& key, uint seed = 0);
QDebug operator<<(QDebug debug, const DeviceChannel& key);

typedef QList<DeviceChannel> DeviceChannelList;
typedef QHash<DeviceChannel, short> DeviceChannelPeakMap;

// Where each device channel sits in the interleaved stream of an opened input.
// Without an active map every device channel is opened, in device order.
class ODAudioChannelConfig
{
public:
    explicit ODAudioChannelConfig(int deviceChannelCount);

    // An empty list opens every channel. Otherwise list position i carries
    // device channel channels[i]; channels outside the device are ignored.
    void setChannelsToOpen(const QList<int>& channels);

    bool isChannelOpened(int channel) const;
    // Stream position of a device channel, -1 when it is not opened.
    int getChannelOffset(int channel) const;

    bool isMapActive() const { return m_mapActive; }
    int getDeviceChannelCount() const { return m_deviceChannelCount; }
    int getOpenedChannelCount() const { return m_openedChannelCount; }

private:
    bool m_mapActive = false;
    int m_deviceChannelCount = 0;
    int m_openedChannelCount = 0;
    std::vector<int> m_map; // one entry per device channel while the map is active
};

// A non-owning view of interleaved 16-bit samples. The data (and the channel
// config, when given) belong to whoever built the view and must outlive it.
class ODAudioBuffer
{
public:
    ODAudioBuffer(const short* data, unsigned int frames, unsigned int sampleRate, unsigned int channels,
        ODAudioChannelConfig* config = nullptr);

    // Shortens (or lengthens) the view in place; the sample count follows.
    void setNumberOfFrames(unsigned long frames);

    // The sample of a device channel; 0 for a channel that is not in the data.
    short getSample(int channel, unsigned long frame) const;
    // Where a device channel sits in each frame, -1 when the data lacks it.
    int getSamplePosition(int channel) const;
    // The largest sample value of a channel, starting from 0: a channel that
    // holds only negative samples or nothing peaks at 0.
    short getPeak(int channel) const;

    const short* getData() const { return m_data; }
    double getSampleRate() const { return m_sampleRate; }
    int getNumberOfChannels() const { return m_numberOfChannels; }
    quint64 getNumberOfSamples() const { return m_numberOfSamples; }
    quint64 getNumberOfFrames() const { return m_numberOfFrames; }
    int getBytesPerSample() const { return m_bytesPerSample; }
    int getBytesPerFrame() const { return m_bytesPerFrame; }
    ODAudioChannelConfig* getChannelConfig() const { return m_channelConfig; }

private:
    const short* m_data;
    double m_sampleRate;
    int m_numberOfChannels;
    quint64 m_numberOfSamples;
    quint64 m_numberOfFrames;
    int m_bytesPerSample;
    int m_bytesPerFrame;
    ODAudioChannelConfig* m_channelConfig;
};

Q_DECLARE_METATYPE(AudioDeviceInfo)
Q_DECLARE_METATYPE(ChannelSetting)
Q_DECLARE_METATYPE(DeviceChannel)

// Registers the audio value types for queued connections under the names the
// signals use ("AudioDeviceInfoList", "DeviceChannel", "DeviceChannelList",
// "DeviceChannelPeakMap", and the element and settings types). Safe to call
// from any thread, any number of times.
void ODRegisterAudioMetaTypes();
