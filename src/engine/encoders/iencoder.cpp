/*
 * Implements what every encoder shares: the output buffer, creation by type name, the initialised
 * gate in front of `process`, and stored options read back with typed fallbacks. `encode` refuses
 * until a subclass's `initialize` has called `setInitialized(true)`; `flush` then drains the open
 * codec before closing it, and `initialize` or `reset` starts a new stream.
 */
#include "iencoder.h"

#include "aacfdkencoder.h"
#include "mp3lameencoder.h"

#include <QDebug>

#include <cmath>
#include <new>

IEncoder::IEncoder(QObject* parent)
    : QObject(parent)
{
    // When allocation fails, the buffer stays null; AACFDKEncoder::process then returns -1 on
    // every call.
    m_encodedAudio = new (std::nothrow) unsigned char[kEncodedAudioSize];
    if (m_encodedAudio)
        qDebug() << "Initialized m_encodedAudio buffer ok";
    else
        qWarning() << "Failed to allocate m_encodedAudio buffer";
}

IEncoder::~IEncoder()
{
    delete[] m_encodedAudio;
}

IEncoder* IEncoder::create(const QString& type)
{
    if (type == QLatin1String("mp3lame"))
        return new MP3LameEncoder();
    if (type == QLatin1String("aacfdk"))
        return new AACFDKEncoder();
    return nullptr;
}

int IEncoder::encode(const short* data, int frames)
{
    if (!m_initialized) {
        qWarning() << "Encoder is not initialized. Can't encode.";
        return -1;
    }
    return process(data, frames);
}

int IEncoder::flush()
{
    if (!m_initialized)
        return 0;
    // `drain` must run first, because it needs the codec still open.
    const int bytes = drain();
    teardown();
    // Cleared here as well, in case a subclass's teardown leaves the flag set.
    m_initialized = false;
    return bytes;
}

int IEncoder::drain()
{
    return 0;
}

bool IEncoder::reset()
{
    teardown();
    return initialize();
}

void IEncoder::setEncoderOption(const QString& key, const QVariant& value)
{
    // Only for the log line; values that cannot become text are shown by their type name.
    QString shown;
    if (value.isNull())
        shown = QStringLiteral("null");
    else if (value.canConvert<QString>())
        shown = value.toString();
    else
        shown = QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
    qDebug().noquote() << "[IEncoder] setEncoderOption:" << key << "=" << shown;
    m_options.insert(key, value);
}

bool IEncoder::hasEncoderOption(const QString& key) const
{
    return m_options.contains(key);
}

QVariant IEncoder::encoderOption(const QString& key) const
{
    return m_options.value(key);
}

QString IEncoder::mimeType() const
{
    if (hasUsableOption(QStringLiteral("content_type")))
        return encoderOption(QStringLiteral("content_type")).toString();
    return defaultMimeType();
}

bool IEncoder::setEncoderOptions(QVariantMap encoderOptions)
{
    for (auto it = encoderOptions.constBegin(); it != encoderOptions.constEnd(); ++it)
        setEncoderOption(it.key(), it.value());
    teardown();
    return initialize();
}

bool IEncoder::hasUsableOption(const QString& key) const
{
    const auto it = m_options.constFind(key);
    // A key set to an invalid or null QVariant counts as absent, so callers get their fallback.
    return it != m_options.constEnd() && it->isValid() && !it->isNull();
}

int IEncoder::intOption(const QString& key, int fallback, bool* ok) const
{
    *ok = true;
    if (!hasUsableOption(key))
        return fallback;
    // Text such as "abc" sets *ok to false and returns 0, which callers must refuse.
    return encoderOption(key).toInt(ok);
}

double IEncoder::doubleOption(const QString& key, double fallback, bool* ok) const
{
    *ok = true;
    if (!hasUsableOption(key))
        return fallback;
    const double number = encoderOption(key).toDouble(ok);
    // NaN and infinities also count as failed conversions, so the fallback is returned.
    if (!*ok || !std::isfinite(number)) {
        *ok = false;
        return fallback;
    }
    return number;
}

bool IEncoder::boolOption(const QString& key, bool fallback) const
{
    return hasUsableOption(key) ? encoderOption(key).toBool() : fallback;
}
