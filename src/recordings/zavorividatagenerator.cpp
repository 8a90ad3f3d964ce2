#include "recordings/zavorividatagenerator.h"

#include "recordings/odaudioproperties.h"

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
    return odReadAudioProperties(path).lengthSeconds;
}

void ZavoriviDataGenerator::run()
{
    for (const QVariantMap& listed : qAsConst(m_broadcasts)) {
        QVariantMap broadcast = listed;
        const QString path = broadcast.value(QStringLiteral("absolute_path")).toString();
        // A file its recorder still writes has no length yet (and a disk that
        // holds the recorder up would hold this read too); it is read again
        // once closed.
        const bool open = broadcast.value(QStringLiteral("recordingOpen")).toBool();
        broadcast.insert(QStringLiteral("durationInSeconds"), open ? 0 : generateAudioDuration(path));
        // An empty insert-top uid means "none", even for a map without a uid.
        const bool insertTop
            = !m_insertTop.isEmpty() && broadcast.value(QStringLiteral("uid")).toString() == m_insertTop;
        emit recordingDataLoaded(broadcast, insertTop);
    }
}
