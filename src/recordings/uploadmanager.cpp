/*
 * Runs each upload as a BroadcastUploadTask, kept in m_tasks from upload() until the task reports
 * an error or its finish. upload() builds and initialises the task with the shared network access
 * manager and the recording-file finder, relays its signals to callers and then connects the
 * handlers that remove it. A refusal before any task runs is reported the same way as a task's
 * failure: uploadError, then uploadFinished with no MD5 and zeros. Removal waits for deleteLater
 * because it happens inside the task's own signal. The destructor deletes the remaining tasks
 * before the network access manager they used.
 */
#include "recordings/uploadmanager.h"

#include "recordings/broadcastuploadtask.h"

#include <QDebug>
#include <QNetworkAccessManager>

// No parent: the destructor deletes it itself, and only after the tasks.
UploadManager::UploadManager(QObject* parent)
    : QObject(parent)
    , m_networkAccessManager(new QNetworkAccessManager(nullptr))
{
}

UploadManager::~UploadManager()
{
    // Tasks first: each hands its reply back before the replies' owner goes.
    for (BroadcastUploadTask* task : qAsConst(m_tasks))
        delete task;
    m_tasks.clear();
    delete m_networkAccessManager;
}

// Read only when upload() creates a task, so set it before the first upload.
void UploadManager::setRecordingFileFinder(ODRecordingFileFinder finder)
{
    m_findRecordingFile = std::move(finder);
}

bool UploadManager::isUploading(const QString& uid) const
{
    return findTask(uid) != nullptr;
}

void UploadManager::upload(QString uid, QString url, QVariantMap fields, QVariantMap headers, int maxDuration)
{
    // A second request for a uid that is already uploading is dropped without any signal; the
    // caller still gets the first task's report.
    if (findTask(uid)) {
        qWarning().noquote() << "UploadManager::upload() - Trying to upload a broadcast already uploading (" + uid
                + "), ignoring";
        return;
    }

    if (!m_networkAccessManager) {
        qWarning() << "UploadManager::upload() - No network access manager, should not happen";
        emit uploadError(uid, QStringLiteral("Internal error"), QStringLiteral("Network access manager invalid"));
        emit uploadFinished(uid, QString(), 0, 0);
        return;
    }

    auto* task = new BroadcastUploadTask(uid, m_findRecordingFile);
    // A task that cannot start is deleted here and reported like a failed transfer, so the caller
    // sees the same two signals either way.
    if (!task->init(m_networkAccessManager, url, fields, headers, maxDuration)) {
        qWarning().noquote() << "UploadManager::upload() - Failed to init for uploading of broadcast(" + uid + ")";
        delete task;
        emit uploadError(uid, QStringLiteral("Internal error"), QStringLiteral("BroadcastUploadTask not initialized"));
        emit uploadFinished(uid, QString(), 0, 0);
        return;
    }

    qDebug().nospace().noquote() << "UploadManager::upload() - Will upload to: " << url << " with fields " << fields
                                 << " and headers " << headers;
    // The relays first, so that whoever listens hears the task's report
    // before the manager's own follow-up.
    connect(task, &BroadcastUploadTask::uploadProgress, this, &UploadManager::uploadProgress);
    connect(task, &BroadcastUploadTask::uploadError, this, &UploadManager::uploadError);
    connect(task, &BroadcastUploadTask::uploadFinished, this, &UploadManager::uploadFinished);
    connect(task, &BroadcastUploadTask::uploadError, this, &UploadManager::handleUploadError);
    connect(task, &BroadcastUploadTask::uploadFinished, this, &UploadManager::handleUploadFinished);
    m_tasks.append(task);
}

void UploadManager::cancelUpload(QString uid)
{
    BroadcastUploadTask* task = findTask(uid);
    if (!task)
        return;
    // Aborting may report the transfer's error (and remove the task) before
    // it returns; the task is not touched afterwards.
    task->cancel();
    emit uploadCancelled(uid);
}

void UploadManager::handleUploadError(QString uid, QString error, QString technicalError)
{
    // The task's error has already been relayed through the connection made first. This adds the
    // empty uploadFinished that ends every failure, then drops the task.
    Q_UNUSED(error)
    Q_UNUSED(technicalError)
    emit uploadFinished(uid, QString(), 0, 0);
    removeTask(uid);
}

void UploadManager::handleUploadFinished(QString uid)
{
    removeTask(uid);
}

BroadcastUploadTask* UploadManager::findTask(const QString& uid) const
{
    // Linear search on the exact uid. upload() refuses duplicates, so at most one task matches.
    for (BroadcastUploadTask* task : m_tasks) {
        if (task->uid() == uid)
            return task;
    }
    return nullptr;
}

void UploadManager::removeTask(const QString& uid)
{
    BroadcastUploadTask* task = findTask(uid);
    if (!task)
        return;
    m_tasks.removeOne(task);
    // The task is still inside its own signal: delete it once that returns.
    task->deleteLater();
}
