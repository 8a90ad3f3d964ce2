#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>

// One test audio interface: a device of the odtest ALSA plugin with exactly
// one rate and one channel count, paced in real time. With frequencies it has
// a capture side that plays a tone per channel (sox makes them, one known
// frequency per channel, -6 dB); with playback it also has a playback side
// that appends what it is given to a raw file.
struct ODTestAudioDevice {
    QString name;
    int rate = 44100;
    int channels = 2;
    QList<int> frequencies; // Hz, one per channel; empty: no capture side
    bool playback = false;
};

// A standalone ALSA configuration holding test audio interfaces, written into
// a folder of the test's own: PortAudio (ALSA host) then lists exactly these
// devices by name, at their own rate and channel count. Make it, then point
// ALSA_CONFIG_PATH at it for this process (before PortAudio is initialised)
// or for a child process.
class ODTestAudioDevices
{
public:
    explicit ODTestAudioDevices(const QString& folder);

    // Mic44 (44100 Hz, 2 channels), Mic48 (48000 Hz, 2), Mic48x4 (48000 Hz, 4)
    // capture tones of different frequencies on every channel; Spk44 (44100
    // Hz, 2) and Spk48x4 (48000 Hz, 4) play into files.
    static QList<ODTestAudioDevice> standardDevices();

    // Makes a capture file of `infileSeconds` for every capture device (the
    // devices repeat it when it ends) and writes the configuration. Its
    // `pcm.default` (which PortAudio needs) captures from `defaultCapture` and
    // plays to `defaultPlayback`; empty names pick the first device of each
    // direction; without any device nothing can be opened or listed. False
    // with errorString() when something could not be made.
    bool create(const QList<ODTestAudioDevice>& devices = standardDevices(), double infileSeconds = 10.0,
        const QString& defaultCapture = QStringLiteral("Mic44"),
        const QString& defaultPlayback = QStringLiteral("Spk44"));

    QString errorString() const { return m_error; }
    QString folder() const { return m_folder; }
    QString configPath() const;
    QList<ODTestAudioDevice> devices() const { return m_devices; }
    ODTestAudioDevice device(const QString& name) const;
    // Raw interleaved signed 16-bit little-endian samples.
    QString infilePath(const QString& name) const;
    QString outfilePath(const QString& name) const;

    // Pulls the device out, as a USB interface is unplugged: a stream that
    // runs on it fails, and it can no longer be opened or listed, until it
    // is plugged in again. False when the control file cannot be made.
    bool unplug(const QString& name) const;
    bool plugIn(const QString& name) const;
    QString unplugFilePath(const QString& name) const;

    // ALSA_CONFIG_PATH (and no JACK server start) for this process or a child.
    void applyToThisProcess() const;
    void applyTo(QProcessEnvironment& environment) const;

    // The built plugin that the configuration loads.
    static QString pluginPath();

private:
    QString m_folder;
    QList<ODTestAudioDevice> m_devices;
    QString m_error;
};
