#pragma once

#include <QList>
#include <QString>
#include <QThread>
#include <QVariantMap>

// Completes listed recordings with their durations away from the GUI thread.
// Works on its own copy of the broadcast maps and hands each one back twice,
// in list order: first as listed (the window shows the row at once), then,
// once its file is read, with "durationInSeconds" added (the window fills in
// the row's duration; -1 when the file's length is not known). It touches no database and no object of another
// thread; its only output is the signal. Runs no event loop and ends after
// the last map.
class ZavoriviDataGenerator : public QThread {
    Q_OBJECT

public:
    explicit ZavoriviDataGenerator(const QList<QVariantMap>& broadcasts);

    // The uid of the recording that the window wants placed first; set
    // before start().
    void setInsertTop(QString uid);

    // An audio file whose length lies past the bounded read (its end lost
    // to a power cut): a recording all the same, of a length not known.
    static constexpr int kUnknownDuration = -1;

    // Whole seconds as TagLib reads them; 0 when the file is missing,
    // unreadable or not a type TagLib handles; kUnknownDuration when its
    // length cannot be found within the bounded read (odReadAudioProperties).
    int generateAudioDuration(const QString& path) const;

signals:
    // Without "durationInSeconds": a row to list; with it: that row's
    // duration, for a row that is still listed (it may have been deleted,
    // or its user signed out, while the file was read).
    void recordingDataLoaded(QVariantMap broadcast, bool insertTop);

protected:
    void run() override;

private:
    bool isInsertTop(const QVariantMap& broadcast) const;

    QList<QVariantMap> m_broadcasts;
    QString m_insertTop;
};
