#include "recordings/zavorividatagenerator.h"

#include "recordings/odaudioproperties.h"

#include <QDebug>

ZavoriviDataGenerator::ZavoriviDataGenerator(const QList<QVariantMap>& broadcasts)
    : QThread(nullptr)
    , m_broadcasts(broadcasts)
{
}

void ZavoriviDataGenerator::setInsertTop(QString uid)
{
    m_insertTop = uid;
}

int ZavoriviDataGenerator::generateAudioDuration(const QString& path) const
{
    const ODAudioProperties properties = odReadAudioProperties(path);
    return properties.readable && !properties.lengthKnown ? kUnknownDuration : properties.lengthSeconds;
}

bool ZavoriviDataGenerator::isInsertTop(const QVariantMap& broadcast) const
{
    // An empty insert-top uid means "none", even for a map without a uid.
    return !m_insertTop.isEmpty() && broadcast.value(QStringLiteral("uid")).toString() == m_insertTop;
}

void ZavoriviDataGenerator::run()
{
    // The rows first, as the database gave them: the window lists them at
    // once, whatever reading a file then takes.
    for (const QVariantMap& listed : qAsConst(m_broadcasts))
        emit recordingDataLoaded(listed, isInsertTop(listed));
    // Then each duration as soon as it is read; a read is bounded, so no
    // file holds back those after it for long.
    for (const QVariantMap& listed : qAsConst(m_broadcasts)) {
        QVariantMap broadcast = listed;
        const QString path = broadcast.value(QStringLiteral("absolute_path")).toString();
        // A file its recorder still writes has no length yet (and a disk that
        // holds the recorder up would hold this read too); its row is read
        // again once the file is closed.
        if (broadcast.value(QStringLiteral("recordingOpen")).toBool())
            continue;
        broadcast.insert(QStringLiteral("durationInSeconds"), generateAudioDuration(path));
        emit recordingDataLoaded(broadcast, isInsertTop(broadcast));
    }
    qDebug().noquote() << "[ZavoriviDataGenerator] Read the durations of" << m_broadcasts.size() << "listed recordings";
}
