/*
 * Implements the audio value types. DeviceChannel gets hashing and debug output. The channel map
 * translates a device channel to its slot in an opened stream, and the buffer view reads samples
 * through that map, giving silence for channels the stream does not hold. Metatype registration
 * runs only once.
 */
#include "odaudiotypes.h"

#include <mutex>

DeviceChannel::DeviceChannel(const QString& deviceName, int channel, float gain)
    : deviceName(deviceName)
    , channel(channel)
    , gain(gain < 0.0f ? 0.0f : gain)
{
}

uint qHash(const DeviceChannel& key, uint /*seed*/)
{
    // Combines the name's hash, shifted left five bits, with the channel number.
    return (qHash(key.deviceName, 0) << 5) + static_cast<uint>(key.channel);
}

QDebug operator<<(QDebug debug, const DeviceChannel& key)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "DeviceChannel(" << key.deviceName << ", " << key.channel << ", " << key.gain << ')';
    return debug;
}

ODAudioChannelConfig::ODAudioChannelConfig(int deviceChannelCount)
    : m_deviceChannelCount(deviceChannelCount)
    , m_openedChannelCount(deviceChannelCount)
{
}

void ODAudioChannelConfig::setChannelsToOpen(const QList<int>& channels)
{
    m_map.clear();
    // An empty list opens every device channel at its own position.
    if (channels.isEmpty()) {
        m_mapActive = false;
        m_openedChannelCount = m_deviceChannelCount;
        return;
    }
    m_mapActive = true;
    m_openedChannelCount = channels.size();
    // Example: an 8-channel device opened with {2, 5} maps channel 2 to slot 0 and channel 5 to
    // slot 1, every other entry stays -1, and the opened count is 2.
    m_map.assign(static_cast<size_t>(qMax(0, m_deviceChannelCount)), -1);
    for (int i = 0; i < channels.size(); ++i) {
        const int channel = channels.at(i);
        // The input validates the list before; an index outside the device
        // must still never write outside the map.
        if (channel >= 0 && channel < m_deviceChannelCount)
            m_map[static_cast<size_t>(channel)] = i;
    }
}

bool ODAudioChannelConfig::isChannelOpened(int channel) const
{
    return !m_mapActive || getChannelOffset(channel) >= 0;
}

// Without a map, a channel is its own offset. With one, out-of-range or unopened channels give -1;
// for example, getChannelOffset(3) in the {2, 5} case.
int ODAudioChannelConfig::getChannelOffset(int channel) const
{
    if (!m_mapActive)
        return channel;
    if (channel < 0 || channel >= static_cast<int>(m_map.size()))
        return -1;
    return qMax(-1, m_map[static_cast<size_t>(channel)]);
}

// Wraps the caller's sample data by pointer without copying it. The sample count is widened to 64
// bits before frames and channels are multiplied.
ODAudioBuffer::ODAudioBuffer(const short* data, unsigned int frames, unsigned int sampleRate, unsigned int channels,
    ODAudioChannelConfig* config)
    : m_data(data)
    , m_sampleRate(sampleRate)
    , m_numberOfChannels(static_cast<int>(channels))
    , m_numberOfSamples(static_cast<quint64>(frames) * channels)
    , m_numberOfFrames(frames)
    , m_bytesPerSample(2)
    , m_bytesPerFrame(2 * static_cast<int>(channels))
    , m_channelConfig(config)
{
}

void ODAudioBuffer::setNumberOfFrames(unsigned long frames)
{
    m_numberOfFrames = frames;
    m_numberOfSamples = static_cast<quint64>(frames) * static_cast<quint64>(m_numberOfChannels);
}

int ODAudioBuffer::getSamplePosition(int channel) const
{
    int offset = channel;
    if (m_channelConfig && m_channelConfig->isMapActive())
        offset = m_channelConfig->getChannelOffset(channel);
    const short position = static_cast<short>(offset);
    // A channel the stream does not hold (not opened, or beyond the stream's
    // width, as a stale stored selection may ask for) is silent rather than a
    // read from the neighbouring channel or past the data.
    if (position < 0 || position >= m_numberOfChannels || !m_data)
        return -1;
    return position;
}

short ODAudioBuffer::getSample(int channel, unsigned long frame) const
{
    const int position = getSamplePosition(channel);
    if (position < 0 || frame >= m_numberOfFrames)
        return 0;
    // Interleaved layout: the sample of slot p in frame f sits at p + channels * f. For example,
    // slot 1 of frame 10 in a 2-channel stream is index 21.
    return m_data[static_cast<quint64>(position) + static_cast<quint64>(m_numberOfChannels) * frame];
}

short ODAudioBuffer::getPeak(int channel) const
{
    short peak = 0;
    const int position = getSamplePosition(channel);
    if (position < 0)
        return peak;
    const short* sample = m_data + position;
    for (quint64 frame = 0; frame < m_numberOfFrames; ++frame, sample += m_numberOfChannels) {
        // Only values above zero raise the peak, so a channel whose samples are all negative
        // reports 0.
        if (*sample > peak)
            peak = *sample;
    }
    return peak;
}

void ODRegisterAudioMetaTypes()
{
    static std::once_flag s_registered;
    // call_once makes the registration happen only once, even if several threads call this
    // together.
    std::call_once(s_registered, [] {
        qRegisterMetaType<AudioDeviceInfo>("AudioDeviceInfo");
        qRegisterMetaType<AudioDeviceInfoList>("AudioDeviceInfoList");
        qRegisterMetaType<DeviceChannel>("DeviceChannel");
        qRegisterMetaType<DeviceChannelList>("DeviceChannelList");
        qRegisterMetaType<DeviceChannelPeakMap>("DeviceChannelPeakMap");
        qRegisterMetaType<ChannelSetting>("ChannelSetting");
        qRegisterMetaType<QList<ChannelSetting>>("QList<ChannelSetting>");
    });
}
