/*
 * Mixes several capture devices into one stereo stream. mix reduces a device buffer to stereo and,
 * when its rate differs from the mix rate, resamples it through that device's converter. It then
 * emits deviceMixedDown, which is directly connected to mixDeviceIntoOutput, so the frames land in
 * the ring before mix returns. Every position is relative to m_frontier; device offsets and the
 * collection offset sit at or behind it. getMixedOutput reads only up to the slowest device.
 */
#include "devicemixer.h"

#include "samplerateconverter.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int L = DeviceMixer::kRingFrames;

// Folds an index back into the ring only for inputs within one ring length on either side; this
// holds because offsets never fall below -L.
inline int wrapFrame(int frame)
{
    if (frame < 0)
        return frame + L;
    if (frame >= L)
        return frame - L;
    return frame;
}

} // namespace

DeviceMixer::DeviceMixer(QObject* parent)
    : QObject(parent)
    , m_ring(new short[2 * static_cast<size_t>(L)]())
    , m_mixdownBuffer(new short[2 * static_cast<size_t>(L)]())
    , m_resampleBuffer(new short[kResampleBufferSamples]())
    , m_clock(ODMonotonicMilliseconds)
{
    // A direct connection, so mixDeviceIntoOutput runs inside the emit and reads the scratch
    // buffer before the next mix overwrites it.
    connect(this, &DeviceMixer::deviceMixedDown, this, &DeviceMixer::mixDeviceIntoOutput, Qt::DirectConnection);
    reset();
}

DeviceMixer::~DeviceMixer()
{
    qDeleteAll(m_converters);
    delete[] m_ring;
    delete[] m_mixdownBuffer;
    delete[] m_resampleBuffer;
}

void DeviceMixer::setClock(ODMonotonicClock clock)
{
    // An empty clock would fail when called, so it falls back to the default monotonic one.
    m_clock = clock ? std::move(clock) : ODMonotonicClock(ODMonotonicMilliseconds);
}

short DeviceMixer::clip16(int value)
{
    return static_cast<short>(std::clamp(value, -32768, 32767));
}

// The clamp comes first so that no out-of-range float is ever converted to an
// integer.
short DeviceMixer::clip16(float value)
{
    if (value >= 32767.0f)
        return 32767;
    if (value <= -32768.0f)
        return -32768;
    // Only NaN compares unequal to itself. It is checked after the range tests because both of
    // those comparisons are false for NaN.
    if (value != value)
        return 0; // NaN from a damaged gain adds nothing
    return static_cast<short>(value);
}

float DeviceMixer::usableGain(float gain)
{
    return std::isfinite(gain) ? gain : 0.0f;
}

void DeviceMixer::reset()
{
    // The ring contents stay in place, but with every offset at zero nothing counts as available,
    // so old frames are never collected.
    m_frontier = 0;
    m_broadcastOffset = 0;
    m_deviceOffsets.clear();
    m_deviceIndexMap.clear();
    m_lastSeen.clear();
    qDebug() << "Deleting input samplerate converters";
    qDeleteAll(m_converters);
    m_converters.clear();
}

void DeviceMixer::forgetDevice(const QString& deviceName)
{
    const int index = m_deviceIndexMap.value(deviceName, -1);
    if (index >= 0)
        removeDevice(index);
}

void DeviceMixer::mix(const QString& deviceName, const ODAudioBuffer& buffer,
    const QList<ChannelSetting>& channelSettings, bool honourEnabled)
{
    // For instance, a buffer of 600000 frames contributes only its first kRingFrames frames.
    const int frames = static_cast<int>(std::min<quint64>(buffer.getNumberOfFrames(), L));
    std::memset(m_mixdownBuffer, 0, 2 * static_cast<size_t>(frames) * sizeof(short));

    const int stride = buffer.getNumberOfChannels();
    for (int i = 0; i < channelSettings.size(); ++i) {
        const ChannelSetting& setting = channelSettings.at(i);
        // A disabled entry or a non-finite gain counts as gain zero and is skipped below.
        const float gain = (honourEnabled && !setting.enabled) ? 0.0f : usableGain(setting.gain);
        const int position = buffer.getSamplePosition(setting.channel);
        if (gain == 0.0f || position < 0)
            continue; // adds nothing: the side keeps what it has
        const short* in = buffer.getData() + position;
        // Even entries write the left slot and odd entries the right. Several entries on one side
        // accumulate, and each step is clipped.
        short* out = m_mixdownBuffer + (i % 2);
        for (int f = 0; f < frames; ++f, in += stride, out += 2)
            *out = clip16(static_cast<float>(*in) * gain + static_cast<float>(*out));
    }

    if (buffer.getSampleRate() == static_cast<double>(kODMixSampleRate)) {
        emit deviceMixedDown(deviceName, m_mixdownBuffer, frames);
        return;
    }
    SampleRateConverter* converter = converterFor(deviceName, buffer.getSampleRate());
    unsigned long outFrames = 0;
    converter->convert(m_mixdownBuffer, m_resampleBuffer, static_cast<unsigned long>(frames), outFrames);
    emit deviceMixedDown(deviceName, m_resampleBuffer, static_cast<int>(outFrames));
}

SampleRateConverter* DeviceMixer::converterFor(const QString& deviceName, double sampleRate)
{
    // A device keeps its converter (and the filter history) until `reset`,
    // whatever rate its later buffers claim.
    SampleRateConverter* converter = m_converters.value(deviceName, nullptr);
    if (!converter) {
        converter = new SampleRateConverter;
        converter->reset(static_cast<int>(sampleRate), kODMixSampleRate, kODMixChannels);
        m_converters.insert(deviceName, converter);
    }
    return converter;
}

void DeviceMixer::mixDeviceIntoOutput(QString deviceName, const short* stereoInput, unsigned long inputSamples)
{
    const qint64 now = m_clock();
    const int n = static_cast<int>(std::min<unsigned long>(inputSamples, L));

    // The index advances only when nothing is removed, because a removal shifts later devices down
    // into slot i. A device that is itself stale is removed here and added again below as new.
    for (int i = 0; i < m_lastSeen.size();) {
        if (now - m_lastSeen.at(i) >= kStaleDeviceMilliseconds) {
            qDebug().noquote() << "DeviceMixer::mix() Device" << i << "of" << m_deviceIndexMap
                               << "stopped sending audio data. We remove that device completely for now.\n";
            removeDevice(i);
        } else {
            ++i;
        }
    }

    int index = m_deviceIndexMap.value(deviceName, -1);
    if (index < 0) {
        // A new device starts at the oldest frame not yet collected, so its
        // audio joins frames that are still waiting.
        index = m_deviceOffsets.size();
        m_deviceIndexMap.insert(deviceName, index);
        m_deviceOffsets.append(m_broadcastOffset);
        m_lastSeen.append(now);
    }
    m_lastSeen[index] = now;
    const int offset = m_deviceOffsets.at(index);

    if (n > 0 && stereoInput) {
        // Frames behind the frontier were written by another device: add.
        const int behind = std::min(n, -offset);
        int p = wrapFrame(m_frontier + offset);
        const short* in = stereoInput;
        for (int k = 0; k < behind; ++k, in += 2) {
            short* frame = m_ring + 2 * p;
            frame[0] = clip16(frame[0] + in[0]);
            frame[1] = clip16(frame[1] + in[1]);
            if (++p == L)
                p = 0;
        }
        // Frames at and past the frontier are new: overwrite, in at most two runs.
        int remaining = n - behind;
        while (remaining > 0) {
            // A run stops at the ring's end, and the rest continues from frame 0.
            const int run = std::min(remaining, L - p);
            std::memcpy(m_ring + 2 * p, in, 2 * static_cast<size_t>(run) * sizeof(short));
            in += 2 * run;
            remaining -= run;
            p = 0;
        }
    }

    const int newOffset = offset + n;
    m_deviceOffsets[index] = newOffset;
    // The device has not passed the frontier, so no position moves.
    if (newOffset <= 0)
        return;

    const int advance = newOffset;
    // Moving the frontier by newOffset brings this device back to offset 0. In the example above,
    // the frontier moves 200 frames, and every other offset and the collection offset drop by 200.
    m_frontier = (m_frontier + advance) % L;
    m_broadcastOffset -= advance;
    if (m_broadcastOffset < -L) {
        qWarning() << "devicemixer truncating broadcast offset! (has caller forgotten to collect mixed output?";
        m_broadcastOffset = -L;
    }
    for (int& deviceOffset : m_deviceOffsets) {
        deviceOffset -= advance;
        if (deviceOffset < -L) {
            qWarning() << "device mixer ran out of buffer for a device!";
            deviceOffset = 0;
        }
    }
}

int DeviceMixer::slowestDeviceOffset() const
{
    int slowest = 0;
    for (int offset : m_deviceOffsets)
        slowest = std::min(slowest, offset);
    return slowest;
}

unsigned long DeviceMixer::getAvailableFrames() const
{
    // Example: device offsets 0 and -150 with the collection offset at -400 leave 250 frames that
    // every device has filled. With no devices the slowest offset is 0, so everything up to the
    // frontier is available.
    return static_cast<unsigned long>(slowestDeviceOffset() - m_broadcastOffset);
}

bool DeviceMixer::getMixedOutput(short* out, unsigned long& frames)
{
    const unsigned long available = getAvailableFrames();
    bool more = true;
    // Asking for at least the available count delivers exactly that and reports no more. A null
    // out delivers nothing and returns false.
    if (!out || frames >= available) {
        frames = out ? available : 0;
        more = false;
    }
    // Reading starts at the collection position, which is the frontier plus the non-positive
    // collection offset.
    int p = wrapFrame(m_frontier + m_broadcastOffset);
    int remaining = static_cast<int>(frames);
    short* to = out;
    while (remaining > 0) {
        const int run = std::min(remaining, L - p);
        std::memcpy(to, m_ring + 2 * p, 2 * static_cast<size_t>(run) * sizeof(short));
        to += 2 * run;
        remaining -= run;
        p = 0;
    }
    m_broadcastOffset += static_cast<int>(frames);
    return more;
}

void DeviceMixer::removeDevice(int index)
{
    if (index >= 0 && index < m_lastSeen.size())
        m_lastSeen.removeAt(index);
    if (index >= 0 && index < m_deviceOffsets.size())
        m_deviceOffsets.removeAt(index);
    // Indexes above the removed one move down by one so they still match the shortened lists; the
    // removed name is dropped.
    QHash<QString, int> rebuilt;
    for (auto it = m_deviceIndexMap.cbegin(); it != m_deviceIndexMap.cend(); ++it) {
        if (it.value() < index)
            rebuilt.insert(it.key(), it.value());
        else if (it.value() > index)
            rebuilt.insert(it.key(), it.value() - 1);
    }
    m_deviceIndexMap = rebuilt;
}

QStringList DeviceMixer::getDeviceNames() const
{
    QStringList names;
    for (int i = 0; i < m_deviceOffsets.size(); ++i)
        names.append(m_deviceIndexMap.key(i));
    return names;
}
