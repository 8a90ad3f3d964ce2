#pragma once

#include "odaudiotypes.h"
#include "odmonotonicclock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class SampleRateConverter;

// Turns the buffers of several capture devices, which arrive independently,
// at their own rates and in their own block sizes, into one stream of stereo
// 44100 Hz frames. Each buffer is reduced to stereo by its channel settings,
// resampled to 44100 Hz when needed, and laid into a ring at its device's own
// position, so that what different devices delivered for the same moment is
// summed (clipped to 16 bits) into the same frames. Only frames that every
// device has filled can be collected. A device silent for more than a second
// is dropped so it no longer holds the others back.
//
// Used on one thread only (the broadcaster's); all buffers are allocated once.
class DeviceMixer : public QObject
{
    Q_OBJECT

public:
    // Stereo frames in the ring, the scratch buffer and the largest buffer
    // `mix` takes.
    static constexpr int kRingFrames = 512384;
    // Samples of the converters' output buffer.
    static constexpr int kResampleBufferSamples = 4099072;
    // A device whose last delivery is this old is dropped.
    static constexpr qint64 kStaleDeviceMilliseconds = 1001;

    explicit DeviceMixer(QObject* parent = nullptr);
    ~DeviceMixer() override;

    // Staleness is measured on this clock (monotonic by default).
    void setClock(ODMonotonicClock clock);

    // Entry i of `channelSettings` adds its device channel times its gain to
    // the left side when i is even and to the right when i is odd. With
    // `honourEnabled`, entries whose `enabled` is false add nothing. Buffers
    // longer than kRingFrames frames are cut to that length.
    void mix(const QString& deviceName, const ODAudioBuffer& buffer, const QList<ChannelSetting>& channelSettings,
        bool honourEnabled);

    // On entry `frames` is the most to deliver into `out` (stereo frames); on
    // return, the number delivered. True when more complete frames remain.
    bool getMixedOutput(short* out, unsigned long& frames);

    // Forgets every device and converter and starts aligning anew.
    void reset();
    // Forgets one device that will deliver no more (it was closed while
    // others go on), so that it no longer holds them back.
    void forgetDevice(const QString& deviceName);

    static short clip16(int value);
    // A float sum or gain result truncated toward zero and clamped to 16 bits.
    static short clip16(float value);
    // The gain to mix with: one that is not a finite number (read from
    // damaged settings) becomes 0, so that its input adds nothing instead of
    // turning the whole sum into noise or silence.
    static float usableGain(float gain);

    // Known devices, in device index order.
    QStringList getDeviceNames() const;
    // Complete frames waiting to be collected.
    unsigned long getAvailableFrames() const;

signals:
    void deviceMixedDown(QString deviceName, const short* mixedDownBuffer, int mixedDownFrames);

public slots:
    // Lays `inputSamples` stereo frames of a device into the ring.
    void mixDeviceIntoOutput(QString deviceName, const short* stereoInput, unsigned long inputSamples);

private:
    void removeDevice(int index);
    SampleRateConverter* converterFor(const QString& deviceName, double sampleRate);
    int slowestDeviceOffset() const;

    short* m_ring;
    short* m_mixdownBuffer;
    short* m_resampleBuffer;
    int m_frontier = 0; // ring frame of relative position 0, the furthest any device has written
    QList<int> m_deviceOffsets; // relative position each device writes at next (<= 0)
    int m_broadcastOffset = 0; // relative position of the next frame to collect
    QHash<QString, int> m_deviceIndexMap;
    QList<qint64> m_lastSeen; // monotonic milliseconds of each device's last delivery
    QHash<QString, SampleRateConverter*> m_converters;
    ODMonotonicClock m_clock;
};
