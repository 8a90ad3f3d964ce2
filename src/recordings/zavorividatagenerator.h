#pragma once

#include <QList>
#include <QString>
#include <QThread>
#include <QVariantMap>

// Completes listed recordings with their durations away from the GUI thread.
// Works on its own copy of the broadcast maps and hands each one back, in
// list order, with "durationInSeconds" added. It touches no database and no
// object of another thread; its only output is the signal. Runs no event loop
// and ends after the last map.
class ZavoriviDataGenerator : public QThread {
    Q_OBJECT

public:
    explicit ZavoriviDataGenerator(const QList<QVariantMap>& broadcasts);

    // The uid of the recording that the window wants placed first; set
    // before start().
    void setInsertTop(QString uid);

    // Whole seconds as TagLib reads them; 0 when the file is missing,
    // unreadable or not a type TagLib handles.
    int generateAudioDuration(const QString& path) const;

signals:
    void recordingDataLoaded(QVariantMap broadcast, bool insertTop);

protected:
    void run() override;

private:
    QList<QVariantMap> m_broadcasts;
    QString m_insertTop;
};
