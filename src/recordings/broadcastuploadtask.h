#pragma once

#include "recordings/recordingfilefinder.h"

#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class ODBoundedReply;
class QNetworkAccessManager;

// A recording file seen through a byte cap: its size is the smaller of the
// file's size and the cap, and reads stop at the cap. Read through
// QIODevice as usual (the upload and the MD5 both do), so the file is
// streamed and never held whole in memory.
class BroadcastUploadFile : public QFile {
    Q_OBJECT

public:
    BroadcastUploadFile(const QString& name, qint64 maxSize, QObject* parent = nullptr);

    qint64 maxSize() const;

    qint64 size() const override;
    bool seek(qint64 position) override;
    bool reset() override;
    // QFile would compare against the whole file's size; the end is the cap.
    bool atEnd() const override;

protected:
    qint64 readData(char* data, qint64 maxLength) override;

private:
    qint64 m_maxSize;
    qint64 m_pos = 0; // where the next read of the file starts
};

// One recording's upload: the capped file, the MD5 of exactly the bytes that
// are sent, one multipart POST and the reports of its progress and outcome.
class BroadcastUploadTask : public QObject {
    Q_OBJECT

public:
    // The most of the server's answer taken in. Only an error's is read (for
    // the log); reading stops past it, which fails a refusal but leaves a
    // 2xx answer (the file is stored) a success.
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

    BroadcastUploadTask(const QString& uid, ODRecordingFileFinder findRecordingFile, QObject* parent = nullptr);
    ~BroadcastUploadTask() override;

    QString uid() const;

    // Resolves the recording, caps and hashes it and posts it. False (with a
    // log line) when there is nothing that can be sent; no signal then.
    bool init(QNetworkAccessManager* manager, QString url, QVariantMap fields, QVariantMap headers, int maxDuration);
    void cancel();

signals:
    void uploadProgress(QString uid, qlonglong bytesSent, qlonglong bytesTotal);
    void uploadFinished(QString uid, QString md5, int numberOfSeconds, int numberOfBytes);
    void uploadError(QString uid, QString error, QString technicalError);

public slots:
    void translateUploadError(QNetworkReply::NetworkError code);
    void handleUploadProgress(qlonglong sent, qlonglong total);
    void handleUploadFinished();

private:
    const QString m_uid;
    const ODRecordingFileFinder m_findRecordingFile;
    QString m_filename;
    QString m_errorString;
    QString m_md5Hash;
    // Guarded: the access manager may delete its replies (at quit) before a
    // finished task's deferred deletion runs.
    QPointer<ODBoundedReply> m_reply;
    qint64 m_bytesSent = 0;
    qint64 m_bodySize = 0; // the whole multipart body, as the transfer counts it
    qint64 m_fileSize = 0;
    int m_durationSeconds = 0;
};
