#pragma once

#include "recordings/recordingfilefinder.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class BroadcastUploadTask;
class QNetworkAccessManager;

// The running uploads of recordings, one task per broadcast uid, over a
// network access manager of their own (separate from the QML layer's). Every
// failure reaches the caller as uploadError followed by an empty
// uploadFinished; a success is a single uploadFinished with the MD5, the
// seconds and the byte count.
class UploadManager : public QObject {
    Q_OBJECT

public:
    explicit UploadManager(QObject* parent = nullptr);
    ~UploadManager() override;

    // Where tasks find a uid's recording file; the application's recordings
    // library unless a driver (a tool, a test) names the files itself.
    void setRecordingFileFinder(ODRecordingFileFinder finder);

    bool isUploading(const QString& uid) const;

signals:
    void uploadProgress(QString uid, qlonglong bytesSent, qlonglong bytesTotal);
    void uploadFinished(QString uid, QString md5, int numberOfSeconds, int numberOfBytes);
    void uploadError(QString uid, QString error, QString technicalError);
    void uploadCancelled(QString uid);

public slots:
    void upload(QString uid, QString url, QVariantMap fields, QVariantMap headers, int maxDuration);
    void cancelUpload(QString uid);

private slots:
    void handleUploadError(QString uid, QString error, QString technicalError);
    void handleUploadFinished(QString uid);

private:
    BroadcastUploadTask* findTask(const QString& uid) const;
    void removeTask(const QString& uid);

    QNetworkAccessManager* m_networkAccessManager;
    QList<BroadcastUploadTask*> m_tasks;
    ODRecordingFileFinder m_findRecordingFile = odFindRecordingFile;
};
