#include "diskrecorder.h"

#include "engine/encoders/iencoder.h"
#include "recordings/odopenrecordings.h"
#include "recordings/odzavorivimanager.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

DiskRecorder::DiskRecorder(QString broadcastUID, bool recording, int portionSizeInBytes)
    : QThread(nullptr)
    , m_recording(recording)
    , m_broadcastUID(std::move(broadcastUID))
    // Whole stereo frames, and never more than the scratch block holds.
    , m_portionSizeInBytes(std::clamp(portionSizeInBytes / 4 * 4, 4, kRingBufferSizeInBytes))
{
    setObjectName(QStringLiteral("disk_recorder_thread (not yet running)"));
    // Open from now on: the broadcast's record is written right after, and
    // may be finished before the file is even opened.
    m_filename = filenameForBroadcastUID(m_broadcastUID);
    ODOpenRecordings::add(m_filename);
    m_buffer = new short[kRingBufferSizeInBytes / sizeof(short)];
    std::memset(m_buffer, 0, kRingBufferSizeInBytes);
}

DiskRecorder::~DiskRecorder()
{
    disconnect();
    // The end of the thread body finishes the file on the thread that writes
    // it; only then is it safe to take the rest apart here.
    if (QThread::currentThread() != this && isRunning()) {
        quit();
        wait();
    }
    stopWriting();
    releaseFilename();
    delete m_ringBuffer.exchange(nullptr);
    delete m_encoder;
    m_encoder = nullptr;
    delete[] m_buffer;
}

QString DiskRecorder::filenameForBroadcastUID(QString uid)
{
    return ODZavoriviManager::newRecordingFilename(uid);
}

void DiskRecorder::run()
{
    setObjectName(QStringLiteral("disk_recorder_thread (running)"));
    qDebug().nospace() << "[Recorder] start on thread " << QThread::currentThread();

    m_encoder = IEncoder::create(QStringLiteral("mp3lame"));
    if (!m_encoder) {
        qWarning() << "IEncoder::create has returned NULL - is the encoderType correct?.";
        releaseFilename();
        emit started(false, QString());
        return;
    }
    // Recordings are MP3 at 192 kbit/s whatever the stream is sent as.
    m_encoder->setEncoderOption(QStringLiteral("disk_recorder_bps"), kRecordingBitsPerSecond);
    if (!m_encoder->initialize()) {
        qWarning() << "IEncoder::initialize returned false - cannot start diskrecorder";
        delete m_encoder;
        m_encoder = nullptr;
        releaseFilename();
        emit started(false, QString());
        return;
    }
    // The recording takes exactly what the encoder hands out, however a call
    // is split into emissions.
    connect(m_encoder, &IEncoder::encoded, this, &DiskRecorder::appendEncoded, Qt::DirectConnection);

    m_writeTimer = new QTimer(this);
    m_writeTimer->setInterval(kWriteIntervalMs);
    connect(m_writeTimer, &QTimer::timeout, this, &DiskRecorder::writeDataToDisk);

    m_ringBuffer.store(new ODRingBuffer<short>(kRingBufferSizeInBytes, true, this), std::memory_order_release);

    m_file = new QFile();
    m_file->setFileName(m_filename);
    // Append: a broadcast resumed under the same uid continues its file.
    // Unbuffered: each write's outcome is known at once, so a failed one can
    // be taken back whole.
    m_fileOpen = m_file->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered);
    if (m_fileOpen) {
        m_fileEnd = readFileSize();
        m_dataStream = new QDataStream(m_file);
        qDebug().noquote().nospace() << "[Recorder] temporary file open with filename: " << m_file->fileName();
        emit started(true, m_file->fileName());
    } else {
        qWarning().noquote().nospace() << "[Recorder] Failed to open temporary file: " << m_file->fileName();
        releaseFilename();
        emit started(false, QString());
    }

    m_writeTimer->start();
    exec();

    // Told to end while still recording (the broadcaster going away on air):
    // the file gets everything up to now, as with a finish.
    finish();
    delete m_encoder;
    m_encoder = nullptr;
}

void DiskRecorder::finish()
{
    // What arrived since the last drain, and the audio the encoder still holds
    // back, belong to the recording too.
    writeDataToDisk();
    // After a failed write the encoder holds the end of audio that is lost.
    if (m_fileOpen && m_encoder && !m_discardingDrain && !m_encoderNeedsRestart)
        m_encoder->flush();

    const bool closing = m_fileOpen;
    stopWriting();
    if (closing)
        qDebug() << "[Recorder] recording file closed";
    releaseFilename();
    emit recordingClosed();
}

void DiskRecorder::record(const short* stereoMix, ulong numberOfFrames)
{
    ODRingBuffer<short>* ring = m_ringBuffer.load(std::memory_order_acquire);
    if (!ring || !stereoMix || numberOfFrames == 0)
        return;
    // The ring truncates a write longer than itself; the count must not wrap first.
    const ulong bytes = std::min<ulong>(numberOfFrames, kRingBufferSizeInBytes) * 4;
    ring->write(stereoMix, static_cast<int>(bytes));
}

void DiskRecorder::writeDataToDisk()
{
    if (!m_recording || !m_fileOpen)
        return;
    ODRingBuffer<short>* ring = m_ringBuffer.load(std::memory_order_acquire);
    if (!ring || !m_encoder)
        return;

    // While writing fails, only a probe is written (and taken back) until the
    // disk takes data again: no encoder restarted and no line logged for
    // every drain of a full disk.
    m_discardingDrain = m_writeFailing && !diskTakesData();
    if (!m_discardingDrain && m_encoderNeedsRestart)
        restartEncoder();
    for (;;) {
        const int bytes = ring->read(m_buffer, m_portionSizeInBytes);
        if (bytes <= 0)
            break;
        // The ring is emptied all the same: what it held belongs to the time
        // the disk refused, and the next drain starts with the audio of now.
        if (m_discardingDrain || !m_encoder->isInitialized())
            continue;
        m_encoder->encode(m_buffer, bytes / 4);
    }
}

void DiskRecorder::enable()
{
    qDebug() << "[Recorder] enable";
    if (ODRingBuffer<short>* ring = m_ringBuffer.load(std::memory_order_acquire))
        ring->clear();
    m_recording = true;
}

void DiskRecorder::disable()
{
    qDebug() << "[Recorder] disable";
    if (ODRingBuffer<short>* ring = m_ringBuffer.load(std::memory_order_acquire))
        ring->clear();
    m_recording = false;
    // Switched off, a failing disk is no longer news; switched on again, the
    // first write tells afresh (with a new encoder stream all the same).
    m_writeFailing = false;
}

void DiskRecorder::appendEncoded(unsigned char* data, unsigned long size)
{
    if (size == 0 || !m_dataStream || m_discardingDrain)
        return;
    const int bytes = static_cast<int>(size);
    // A stream stays refused after one failed write until told otherwise.
    m_dataStream->resetStatus();
    m_file->unsetError();
    errno = 0;
    const int written = m_dataStream->writeRawData(reinterpret_cast<const char*>(data), bytes);
    const int writeErrno = errno;
    if (written == bytes) {
        if (m_fileEnd < 0 || m_unknownTail) {
            // The write went after data of unknown length: the file now ends
            // with a whole write, wherever that is.
            m_fileEnd = readFileSize();
            m_unknownTail = false;
        } else {
            m_fileEnd += bytes;
        }
        if (m_writeFailing) {
            m_writeFailing = false;
            qDebug() << "[Recorder] Writing to the recording file works again; recording goes on";
            emit writingResumed();
        }
        return;
    }
    // A write that got part of its data onto the disk reports no error of
    // its own; the reason is that of the attempt that stopped it.
    QString error = m_file->error() != QFileDevice::NoError ? m_file->errorString() : QString();
    if (error.isEmpty())
        error = writeErrno ? QString::fromLocal8Bit(std::strerror(writeErrno)) : QStringLiteral("short write");
    handleWriteFailure(error);
}

void DiskRecorder::handleWriteFailure(const QString& error)
{
    // Half a frame at the end would garble the frames written after it.
    cutBackToEnd();
    m_discardingDrain = true;
    m_encoderNeedsRestart = true;
    if (m_writeFailing)
        return;
    m_writeFailing = true;
    qWarning().noquote().nospace() << "[Recorder] Failed to write to the recording file: " << error
                                   << "; the recording goes on when writing works again";
    emit writingFailed(error);
}

bool DiskRecorder::diskTakesData()
{
    // About what one drain makes at 192 kbit/s.
    static const QByteArray probe(kPortionSizeInBytes, '\0');
    const bool written = m_file->write(probe) == probe.size();
    cutBackToEnd();
    return written;
}

void DiskRecorder::cutBackToEnd()
{
    m_file->unsetError();
    // No whole write's end is known: cutting anywhere could take whole
    // frames. What is there stays; a decoder skips a half frame.
    if (m_fileEnd < 0)
        return;
    const qint64 size = readFileSize();
    if (size == m_fileEnd)
        return;
    if (m_file->resize(m_fileEnd)) {
        m_unknownTail = false;
        return;
    }
    const QString error = m_file->errorString();
    m_file->unsetError();
    // What could not be taken back stays in the file: the end is where the
    // file really ends, or the next cut-back would take whole frames written
    // after it. A decoder skips the zeros or the half frame.
    const qint64 realSize = readFileSize();
    if (realSize >= 0) {
        qWarning().noquote().nospace() << "[Recorder] Could not cut the recording file back to " << m_fileEnd
                                       << " bytes: " << error << "; it goes on from " << std::max(m_fileEnd, realSize);
        m_fileEnd = std::max(m_fileEnd, realSize);
        m_unknownTail = false;
    } else {
        // A size that could not be read (an I/O error on a network file
        // system) is no end: until a write tells the real one, the end of
        // the last whole write stays where a cut-back goes.
        m_unknownTail = true;
        qWarning().noquote().nospace() << "[Recorder] Could not cut the recording file back to " << m_fileEnd
                                       << " bytes: " << error << "; its size cannot be read either";
    }
}

qint64 DiskRecorder::readFileSize() const
{
    // QFile::size() reads 0 when the file system cannot tell.
    struct stat status;
    if (::fstat(m_file->handle(), &status) != 0)
        return -1;
    return status.st_size;
}

void DiskRecorder::restartEncoder()
{
    if (m_encoder->reset())
        m_encoderNeedsRestart = false;
}

void DiskRecorder::stopWriting()
{
    m_recording = false;
    if (m_writeTimer) {
        m_writeTimer->stop();
        delete m_writeTimer;
        m_writeTimer = nullptr;
    }
    closeFile();
}

void DiskRecorder::releaseFilename()
{
    if (!m_holdsFilename)
        return;
    m_holdsFilename = false;
    ODOpenRecordings::remove(m_filename);
}

void DiskRecorder::closeFile()
{
    delete m_dataStream;
    m_dataStream = nullptr;
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
    m_fileOpen = false;
}
