/*
 * Builds a throwaway ALSA setup for audio tests. create() makes a raw tone file per capture device
 * with sox and writes one pcm entry per device of the odtest plugin type. It adds a pcm.default
 * and saves the text as asound.conf in the folder. Every path comes from the folder and the device
 * name, so the files the configuration names are the ones the accessors return. unplug() creates
 * the device's unplugfile marker and plugIn() deletes it. The apply methods point ALSA_CONFIG_PATH
 * at the configuration.
 */
#include "odtestaudiodevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTextStream>

namespace {

// A string as the ALSA configuration parser reads it back.
QString quoted(const QString& text)
{
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: the text a\b"c becomes "a\\b\"c".
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

// Made absolute once, so the paths written into the configuration do not depend on the working
// directory of whatever reads it.
ODTestAudioDevices::ODTestAudioDevices(const QString& folder)
    : m_folder(QDir(folder).absolutePath())
{
}

QList<ODTestAudioDevice> ODTestAudioDevices::standardDevices()
{
    // Each capture device has one frequency per channel, as create() demands. No two tones share a
    // frequency, so a measured frequency tells both device and channel.
    return {
        { QStringLiteral("Mic44"), 44100, 2, { 300, 700 }, false },
        { QStringLiteral("Mic48"), 48000, 2, { 500, 1100 }, false },
        { QStringLiteral("Mic48x4"), 48000, 4, { 400, 900, 1500, 2300 }, false },
        { QStringLiteral("Spk44"), 44100, 2, {}, true },
        { QStringLiteral("Spk48x4"), 48000, 4, {}, true },
    };
}

QString ODTestAudioDevices::pluginPath()
{
    // OD_TEST_ALSA_PLUGIN must expand to a string literal holding the plugin's path.
    return QStringLiteral(OD_TEST_ALSA_PLUGIN);
}

QString ODTestAudioDevices::configPath() const
{
    return m_folder + QStringLiteral("/asound.conf");
}

QString ODTestAudioDevices::infilePath(const QString& name) const
{
    return m_folder + QStringLiteral("/in-") + name + QStringLiteral(".raw");
}

QString ODTestAudioDevices::outfilePath(const QString& name) const
{
    return m_folder + QStringLiteral("/out-") + name + QStringLiteral(".raw");
}

QString ODTestAudioDevices::unplugFilePath(const QString& name) const
{
    return m_folder + QStringLiteral("/unplugged-") + name;
}

bool ODTestAudioDevices::unplug(const QString& name) const
{
    QFile file(unplugFilePath(name));
    // Opening for writing creates the file, or truncates an existing one; either way the marker
    // exists afterwards.
    return file.open(QIODevice::WriteOnly);
}

bool ODTestAudioDevices::plugIn(const QString& name) const
{
    // A device with no marker is already plugged in and counts as success.
    return !QFileInfo::exists(unplugFilePath(name)) || QFile::remove(unplugFilePath(name));
}

ODTestAudioDevice ODTestAudioDevices::device(const QString& name) const
{
    for (const ODTestAudioDevice& device : m_devices) {
        if (device.name == name)
            return device;
    }
    // An unknown name gives a default device with no frequencies and no playback, which create()
    // accepts as neither a capture nor a playback default.
    return {};
}

bool ODTestAudioDevices::create(const QList<ODTestAudioDevice>& devices, double infileSeconds,
    const QString& defaultCapture, const QString& defaultPlayback)
{
    // Set before any check, so device() answers from the new list even when create() fails part
    // way.
    m_devices = devices;
    m_error.clear();
    if (!QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("cannot make ") + m_folder;
        return false;
    }
    if (!QFileInfo::exists(pluginPath())) {
        m_error = QStringLiteral("the test audio plugin is not built: ") + pluginPath();
        return false;
    }

    QString capture;
    QString playback;
    QString text;
    QTextStream config(&text);
    config << "# Test audio interfaces; replaces the system configuration.\n";
    config << "pcm_type.odtest { lib " << quoted(pluginPath()) << " }\n";
    for (const ODTestAudioDevice& device : devices) {
        const bool captures = !device.frequencies.isEmpty();
        // A device captures exactly when it has frequencies; Mic48x4 with 4 channels needs 4 of
        // them, and 3 would stop create() here.
        if (captures && device.frequencies.size() != device.channels) {
            m_error = device.name + QStringLiteral(": one frequency per channel");
            return false;
        }
        if (captures) {
            // sox -n makes a synthetic source: one sine per channel in order, written as raw
            // signed 16-bit little-endian at the device's rate and channel count, then lowered by
            // 6 dB.
            QStringList arguments { "-q", "-n", "-r", QString::number(device.rate), "-c", QString::number(device.channels),
                "-b", "16", "-e", "signed", "-L", "-t", "raw", infilePath(device.name), "synth",
                QString::number(infileSeconds) };
            for (int frequency : device.frequencies)
                arguments << "sine" << QString::number(frequency);
            arguments << "gain" << "-6";
            QProcess sox;
            sox.setProcessChannelMode(QProcess::MergedChannels);
            sox.start(QStringLiteral("sox"), arguments);
            if (!sox.waitForFinished(120000) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0) {
                m_error = QStringLiteral("sox failed for ") + device.name + QStringLiteral(": ")
                    + QString::fromLocal8Bit(sox.readAll());
                return false;
            }
            // The first capture device in list order is the default unless defaultCapture names a
            // capture device.
            if (capture.isEmpty())
                capture = device.name;
        }
        // Every device starts plugged in and every playback device without an old output file, so
        // a run does not inherit the last run's state.
        plugIn(device.name);
        if (device.playback) {
            QFile::remove(outfilePath(device.name));
            if (playback.isEmpty())
                playback = device.name;
        }
        config << "pcm." << quoted(device.name) << " { type odtest";
        if (captures)
            config << " infile " << quoted(infilePath(device.name));
        if (device.playback)
            config << " outfile " << quoted(outfilePath(device.name)) << " mmap false";
        // Example for Spk44: pcm."Spk44" { type odtest outfile "<folder>/out-Spk44.raw" mmap false
        // unplugfile "<folder>/unplugged-Spk44" rate 44100 channels 2 }.
        config << " unplugfile " << quoted(unplugFilePath(device.name)) << " rate " << device.rate << " channels "
               << device.channels << " }\n";
    }
    // A requested default is taken only if it names a device of the right direction; otherwise the
    // first one found stays.
    if (!defaultCapture.isEmpty() && !device(defaultCapture).frequencies.isEmpty())
        capture = defaultCapture;
    if (!defaultPlayback.isEmpty() && device(defaultPlayback).playback)
        playback = defaultPlayback;
    // PortAudio's ALSA host gives up on a configuration without a default.
    // Without devices it is one that cannot be opened, so nothing is listed.
    if (capture.isEmpty() && playback.isEmpty()) {
        config << "pcm.default { type odtest rate 44100 channels 2 }\n";
    } else {
        // asym lets capture and playback come from different devices; a direction with no device
        // is left out.
        config << "pcm.default { type asym";
        if (!capture.isEmpty())
            config << " capture.pcm " << quoted(capture);
        if (!playback.isEmpty())
            config << " playback.pcm " << quoted(playback);
        config << " }\n";
    }
    config.flush();

    // QSaveFile writes a temporary file and renames it on commit, so a reader never sees half a
    // configuration.
    QSaveFile file(configPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        m_error = QStringLiteral("cannot write ") + configPath();
        return false;
    }
    return true;
}

void ODTestAudioDevices::applyToThisProcess() const
{
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(configPath()));
    // JACK_NO_START_SERVER keeps a JACK client from launching a server while devices are probed.
    qputenv("JACK_NO_START_SERVER", "1");
}

void ODTestAudioDevices::applyTo(QProcessEnvironment& environment) const
{
    // The same two variables as applyToThisProcess, for a child's environment.
    environment.insert(QStringLiteral("ALSA_CONFIG_PATH"), configPath());
    environment.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
}
