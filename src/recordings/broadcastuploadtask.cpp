#include "recordings/broadcastuploadtask.h"

#include "app/odboundedreply.h"
#include "recordings/odaudioproperties.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <climits>

namespace {

// Assumed for files whose bit rate TagLib cannot tell (not MP3, damaged, or a
// header that claims 0 kbit/s): generous enough for any recording we make.
const int kUnknownBitrate = 192000;

} // namespace

BroadcastUploadFile::BroadcastUploadFile(const QString& name, qint64 maxSize, QObject* parent)
    : QFile(name, parent)
    , m_maxSize(qMax<qint64>(0, maxSize))
{
}

qint64 BroadcastUploadFile::maxSize() const
{
    return m_maxSize;
}

qint64 BroadcastUploadFile::size() const
{
    return qMin(QFile::size(), m_maxSize);
}

bool BroadcastUploadFile::seek(qint64 position)
{
    // The file stays where it was when the seek fails, and so must the
    // count the cap is measured against.
    if (!QFile::seek(position))
        return false;
    m_pos = position;
    return true;
}

bool BroadcastUploadFile::reset()
{
    return seek(0);
}

bool BroadcastUploadFile::atEnd() const
{
    return QIODevice::atEnd();
}

qint64 BroadcastUploadFile::readData(char* data, qint64 maxLength)
{
    const qint64 allowed = qMin(maxLength, qMax<qint64>(0, m_maxSize - m_pos));
    if (allowed == 0)
        return 0;
    const qint64 read = QFile::readData(data, allowed);
    if (read > 0)
        m_pos += read;
    return read;
}

BroadcastUploadTask::BroadcastUploadTask(const QString& uid, ODRecordingFileFinder findRecordingFile, QObject* parent)
    : QObject(parent)
    , m_uid(uid)
    , m_findRecordingFile(std::move(findRecordingFile))
{
}

BroadcastUploadTask::~BroadcastUploadTask()
{
    if (m_reply)
        m_reply->deleteLater();
}

QString BroadcastUploadTask::uid() const
{
    return m_uid;
}

bool BroadcastUploadTask::init(
    QNetworkAccessManager* manager, QString url, QVariantMap fields, QVariantMap headers, int maxDuration)
{
    const ODRecordingFileLookup lookup
        = m_findRecordingFile ? m_findRecordingFile(m_uid, m_filename) : ODRecordingFileLookup::NoLibrary;
    if (lookup == ODRecordingFileLookup::NoLibrary) {
        qWarning() << "UploadingBroadcast::init() - zavorivi not initialized properly";
        return false;
    }
    if (lookup == ODRecordingFileLookup::NoRecord) {
        qWarning().noquote() << "BroadcastUploadTask::init() - Trying to upload an unexisting broadcast (" + m_uid
                + ")";
        return false;
    }

    // A bit rate of 0 would cap the upload at nothing and send an empty file
    // as a success, so it counts as unknown like an unreadable file.
    int bitrate = kUnknownBitrate;
    const ODAudioProperties properties = odReadAudioProperties(m_filename);
    if (properties.readable && properties.bitrateKbps > 0) {
        m_durationSeconds = qMin(properties.lengthSeconds, maxDuration);
        bitrate = properties.bitrateKbps * 1000;
        qDebug().noquote() << "BroadcastUploadTask::init() mp3 upload bitrate:" + QString::number(bitrate);
    }

    // maxDuration seconds at the file's bit rate, whatever the file's length;
    // in 64 bits, as long recordings at high rates pass 2^31 bytes.
    const qint64 maxSize = qint64(bitrate / 8) * maxDuration;
    auto* file = new BroadcastUploadFile(m_filename, maxSize);
    if (!file->open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "BroadcastUploadTask::init() - Error opening broadcast file '" + m_filename + "'";
        delete file;
        return false;
    }

    qDebug().noquote() << "Calculating MD5 hash of file" + m_filename + "...";
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (hash.addData(file)) {
        m_md5Hash = QString::fromLatin1(hash.result().toHex());
        qDebug().noquote() << "MD5 calculation successful: " + m_md5Hash;
    } else {
        qWarning() << "MD5 calculation NOT successful. Setting m_md5Hash as empty string.";
        m_md5Hash = QString();
    }

    file->seek(0);
    m_fileSize = file->size();

    QNetworkRequest request { QUrl(url) };
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toByteArray());

    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        QHttpPart textPart;
        textPart.setHeader(QNetworkRequest::ContentDispositionHeader,
            QString(QStringLiteral("form-data; name=\"") + it.key() + QStringLiteral("\"")));
        textPart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        textPart.setBody(it.value().toByteArray());
        qDebug().noquote() << "Set a text part: " + it.key() + " with " + it.value().toString();
        multiPart->append(textPart);
    }
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("audio/mpeg"));
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"File\""));
    filePart.setBodyDevice(file);
    file->setParent(multiPart);
    multiPart->append(filePart);

    ODBoundedReply::askUncompressed(request);
    QNetworkReply* posted = manager->post(request, multiPart);
    // The body goes with the transfer that reads it, however long that outlives this task.
    multiPart->setParent(posted);
    // The server's verdict is its status; a 2xx answer's body is not read,
    // however long or however encoded, so it never turns a stored file into
    // a failure (and a second upload).
    m_reply = new ODBoundedReply(posted, kMaxAnswerBytes, manager, ODBoundedReply::SuccessBody::Unneeded);
    m_bytesSent = 0;
    connect(m_reply, &QNetworkReply::uploadProgress, this, &BroadcastUploadTask::handleUploadProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &BroadcastUploadTask::translateUploadError);
    connect(m_reply, &QNetworkReply::finished, this, &BroadcastUploadTask::handleUploadFinished);
    return true;
}

void BroadcastUploadTask::cancel()
{
    if (m_reply)
        m_reply->abort();
}

void BroadcastUploadTask::handleUploadProgress(qlonglong sent, qlonglong total)
{
    m_bytesSent = qMax<qint64>(m_bytesSent, sent);
    m_bodySize = qMax<qint64>(m_bodySize, total);
    emit uploadProgress(m_uid, sent, total);
}

void BroadcastUploadTask::translateUploadError(QNetworkReply::NetworkError code)
{
    const int httpStatus = m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    m_errorString = QStringLiteral("Error code: ") + QString::number(int(code)) + QStringLiteral(": ")
        + (m_reply ? m_reply->errorString() : QString()) + QStringLiteral(" (HTTP ") + QString::number(httpStatus)
        + QStringLiteral(")");
    const QByteArray body = m_reply ? m_reply->readAll() : QByteArray();
    qWarning().noquote() << "BroadcastUploadTask::translateUploadError() - Response body " + QString::fromUtf8(body);
}

void BroadcastUploadTask::handleUploadFinished()
{
    // Published only when the server took the whole body and answered
    // without error: a refusal after the last byte is no success.
    const bool replyOk = m_reply && m_reply->error() == QNetworkReply::NoError;
    const bool allSent = m_bytesSent >= m_fileSize && m_bytesSent >= m_bodySize;
    if (replyOk && allSent) {
        if (m_reply->wasCutOff())
            qDebug().noquote() << "BroadcastUploadTask::handleUploadFinished() - " + m_reply->errorString();
        qDebug().noquote() << "BroadcastUploadTask::handleUploadFinished() - Sent " + QString::number(m_bytesSent)
                + " bytes, all ok, sending success event";
        emit uploadFinished(m_uid, m_md5Hash, m_durationSeconds, int(qMin<qint64>(m_fileSize, INT_MAX)));
        return;
    }

    if (m_errorString.isNull())
        m_errorString = QStringLiteral("The file upload was not completed, but no error callback was received.");
    emit uploadError(m_uid,
        QStringLiteral("The file could not be uploaded in full to your zavorivi. (Sent %1 of %2 bytes)")
            .arg(m_bytesSent)
            .arg(m_fileSize),
        m_errorString);
}
