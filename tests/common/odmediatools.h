#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

// Audio fixtures made at test time, and ffprobe/ffmpeg as the judges of what
// the system encodes. Raw audio here is interleaved signed 16-bit
// little-endian, as the engine carries it.

// Stereo 44100 Hz: a sine of `leftHz` on the left and `rightHz` on the
// right, at `amplitude` of full scale.
QByteArray odToneS16(double seconds, double leftHz, double rightHz, double amplitude = 0.5);
// Stereo 44100 Hz white noise from a fixed seed: equal seeds, equal bytes.
QByteArray odNoiseS16(double seconds, quint32 seed, double amplitude = 0.5);

bool odWriteFile(const QString& path, const QByteArray& data);

// The result of one run of ffprobe or ffmpeg.
struct ODMediaRun {
    bool ran = false;     // started and exited normally
    int exitCode = -1;
    QByteArray output;    // standard output
    QString errors;       // standard error
};
ODMediaRun odRunMediaTool(const QString& program, const QStringList& arguments, const QByteArray& input = {});

// ffprobe's streams and format as JSON ("streams", "format"); empty on failure.
QJsonObject odProbe(const QString& path);
// The first audio stream of odProbe, or empty.
QJsonObject odProbeAudioStream(const QString& path);

// Decodes the whole file with ffmpeg at "-v error" to interleaved s16le,
// keeping the file's rate and channel count. `run.errors` holds every
// decoding error; a clean decode has none.
// With `sampleRate` or `channels` above 0, ffmpeg converts to them.
ODMediaRun odDecodeToS16(const QString& path, int sampleRate = 0, int channels = 0);

// Frequency of one channel from its zero crossings (steadier than an FFT
// peak for a pure tone); 0 when there is no tone.
double odZeroCrossingHz(const QByteArray& s16, int channels, int channel, int sampleRate);
// The middle half of interleaved audio, whole frames: away from the onset and
// the end, where codecs smear a tone.
QByteArray odMiddleS16(const QByteArray& s16, int channels);
// Root mean square of one channel, in sample units.
double odRms(const QByteArray& s16, int channels, int channel);

// Writes `seconds` of a stereo 44100 Hz 440 Hz sine tone to `path` with the
// given tags (ffmpeg metadata keys: title, artist, album, track, date,
// comment, genre). ffmpeg picks the container from the suffix unless `format`
// names it; `extraArguments` go before the output path (codec, tag options).
// Returns false, with ffmpeg's errors as a warning, when ffmpeg fails.
bool odMakeAudioFile(const QString& path, double seconds, const QMap<QString, QString>& tags = {},
                     const QString& format = QString(), const QStringList& extraArguments = {});

// The container's duration in seconds as ffprobe reads it; -1 on failure.
double odProbeDuration(const QString& path);

// Runs a program to its end with `input` on standard input; its standard
// output, or a null array when it could not run or failed (logged).
QByteArray odRunProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {});

// Raw 16-bit samples in native order.
std::vector<short> odSamples(const QByteArray& bytes);
// odZeroCrossingHz over samples already unpacked.
double odZeroCrossingHz(const std::vector<short>& samples, int channels, int channel, int sampleRate);
// The largest magnitude of one channel of interleaved samples.
int odPeak(const std::vector<short>& samples, int channels, int channel);

// Runs ffmpeg quietly (no stdin, errors only, overwriting) with `arguments`.
bool odRunFfmpeg(const QStringList& arguments);
// Runs sox with `arguments` (e.g. "-n", "-r", "8000", ..., path, "synth", ...).
bool odRunSox(const QStringList& arguments);

// Writes `seconds` of the lavfi audio source `source` (a sine, or an
// aevalsrc expression) at `sampleRate` with `channels` channels to `path`;
// `extraArguments` (codec, sample format) go before the output path.
bool odMakeTone(const QString& path, const QString& source, int sampleRate, int channels, double seconds,
                const QStringList& extraArguments = {});

// The RMS level of one channel in dB below full scale (-inf for silence).
double odLevelDb(const QByteArray& s16, int channels, int channel = 0);
// odZeroCrossingHz of one channel between `fromSeconds` and `toSeconds`.
double odToneFrequency(const QByteArray& s16, int sampleRate, int channels, double fromSeconds, double toSeconds,
                       int channel = 0);
