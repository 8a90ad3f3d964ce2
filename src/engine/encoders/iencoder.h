#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Base of the engine's audio encoders. Input is always interleaved stereo
// 16-bit at 44100 Hz; encoded bytes leave through `encoded`, synchronously,
// from inside `process`, pointing into the encoder's own output buffer. A
// long call hands its bytes out in several pieces, each valid only during its
// emission: whoever keeps the output takes it from `encoded`, never from the
// buffer by a call's count. An encoder lives on one thread (the
// broadcaster's, or a disk recorder's).
//
// Options are kept across teardown and initialise, so a restart (`reset`,
// `setEncoderOptions`) reopens the codec with everything set so far.
class IEncoder : public QObject
{
    Q_OBJECT

public:
    // Size of the output buffer that `encoded` points into.
    static constexpr int kEncodedAudioSize = 262144;

    explicit IEncoder(QObject* parent = nullptr);
    ~IEncoder() override;

    // "aacfdk" or "mp3lame", exactly (case matters); anything else gives null.
    // The caller owns the encoder, which is returned uninitialised.
    static IEncoder* create(const QString& type);

    // Opens the codec from the options; false (and a log line) on failure.
    virtual bool initialize() = 0;
    // Closes the codec; harmless when it is closed.
    virtual void teardown() = 0;
    virtual QString defaultMimeType() const = 0;
    // Encodes `frames` stereo frames; the bytes handed out through `encoded`
    // during this call, in all, or -1 on error.
    virtual int process(const short* data, int frames) = 0;

    // `process` when initialised; otherwise logs and returns -1.
    int encode(const short* data, int frames);

    // Ends the stream: emits whatever the codec still holds (a partial block,
    // its look-ahead) through `encoded` and returns the byte count, then
    // closes the codec. `reset` or `initialize` starts a new stream. A
    // recording is only complete once its encoder has been flushed.
    int flush();

    // teardown, then initialize.
    bool reset();

    bool isInitialized() const { return m_initialized; }
    unsigned char* encodedAudio() const { return m_encodedAudio; }

    void setEncoderOption(const QString& key, const QVariant& value);
    bool hasEncoderOption(const QString& key) const;
    // An invalid QVariant when absent.
    QVariant encoderOption(const QString& key) const;

    // The "content_type" option when set, else the encoder's own type.
    QString mimeType() const;

public slots:
    // Stores every entry (other options keep their values) and restarts the
    // codec with the result. An empty map still restarts it.
    bool setEncoderOptions(QVariantMap encoderOptions);

signals:
    // `data` points into the output buffer and is valid until the next
    // emission (a later piece of the same call may overwrite it).
    void encoded(unsigned char* data, unsigned long encodedSize);

protected:
    // What `flush` emits before the codec is closed; the default holds nothing.
    virtual int drain();

    void setInitialized(bool initialized) { m_initialized = initialized; }

    // An option that is absent or null gives `fallback`; one that is present
    // but does not convert sets *ok to false, so the caller can refuse it.
    int intOption(const QString& key, int fallback, bool* ok) const;
    double doubleOption(const QString& key, double fallback, bool* ok) const;
    bool boolOption(const QString& key, bool fallback) const;
    bool hasUsableOption(const QString& key) const;

    unsigned char* m_encodedAudio = nullptr;

private:
    bool m_initialized = false;
    QVariantMap m_options;
};
