#include "playlist/playlist.h"

#include "app/odapplication.h"
#include "app/odserviceid.h"
#include "playlist/playlistitemcomparator.h"
#include "playlist/playlistshuffler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

const QString kBookmarkMarker = QStringLiteral("#BOOKMARKINF#");

// The name given to a user id that is unsafe in a file name must not be one a
// real id can give: "sha256-" and 64 hex digits is longer than any of them.
static_assert(7 + 64 > kServiceIdMaximumLength, "a derived name could be a service id");

// A tag is free text: a line break in it would split the EXTINF line and
// turn the rest of the tag into a path when the file is read again.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString extinfLine(const PlaylistItem* item)
{
    // One substitution pass, so a "%1" inside a tag stays as it is. A length
    // not read yet is written as unknown (-1), never as a wrong 0.
    const int duration = item->tagsRead() ? item->getDuration() : -1;
    return QStringLiteral("#EXTINF:%1,%2 - %3")
        .arg(QString::number(duration), oneLine(item->getArtist()), oneLine(item->getTitle()));
}

} // namespace

Playlist::Playlist(const QString& name, QObject* parent)
    : QAbstractListModel(parent)
    , m_name(name)
{
    qRegisterMetaType<PlaylistItemSource>("PlaylistItemSource");
    qRegisterMetaType<QList<PlaylistItem*>>("QList<PlaylistItem*>");
    qRegisterMetaType<PlaylistItemTags>("PlaylistItemTags");

    updateFilename();

    m_shuffler = new PlaylistShuffler(this);
    // Queued although both live on this thread: the shuffler sees each change
    // once the event that made it has returned, in the order of the changes.
    connect(this, &Playlist::shufflePlaylist, m_shuffler, &PlaylistShuffler::initShuffler, Qt::QueuedConnection);
    connect(this, &Playlist::playlistRepeat, m_shuffler, &PlaylistShuffler::shuffleRepeat, Qt::QueuedConnection);
    connect(this, &Playlist::itemPlaying, m_shuffler, &PlaylistShuffler::itemPlayed, Qt::QueuedConnection);
    connect(this, &Playlist::itemAdded, m_shuffler, &PlaylistShuffler::itemAdded, Qt::QueuedConnection);
    connect(this, &Playlist::itemDeleted, m_shuffler, &PlaylistShuffler::itemDeleted, Qt::QueuedConnection);
    connect(this, &Playlist::itemMoved, m_shuffler, &PlaylistShuffler::itemMoved, Qt::QueuedConnection);

    m_failedRows.clear();

    m_tagThread = new QThread(this);
    m_tagThread->setObjectName(QStringLiteral("playlist_tags"));
    m_tagReader = new PlaylistItemTagReader(&m_tagsObsoleteBelow);
    m_tagReader->moveToThread(m_tagThread);
    connect(this, &Playlist::readTags, m_tagReader, &PlaylistItemTagReader::read, Qt::QueuedConnection);
    connect(m_tagReader, &PlaylistItemTagReader::tagsRead, this, &Playlist::handleTagsRead, Qt::QueuedConnection);
    m_tagThread->start();
}

Playlist::~Playlist()
{
    // What is still queued is dropped; a read under way is bounded.
    m_tagsObsoleteBelow.storeRelease(std::numeric_limits<quint64>::max());
    m_tagThread->quit();
    m_tagThread->wait();
    delete m_tagReader;
    qDeleteAll(m_items);
    delete m_shuffler;
}

int Playlist::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return m_items.size();
}

QVariant Playlist::data(const QModelIndex& index, int role) const
{
    const PlaylistItem* item = index.isValid() ? getItem(index.row()) : nullptr;
    if (!item)
        return QVariant();

    switch (role) {
    case RolePath:
        return item->getFilename();
    case RoleValid:
        return item->isValid();
    case RoleTitle:
        return item->getTitle();
    case RoleArtist:
        return item->getArtist();
    case RoleComment:
        return item->getComment();
    case RoleAlbum:
        return item->getAlbum();
    case RoleGenre:
        return item->getGenre();
    case RoleYear:
        return int(item->getYear());
    case RoleTrack:
        return int(item->getTrack());
    case RoleDuration:
        return item->getDuration();
    default:
        qDebug().noquote().nospace() << "Role '" << role << "' is not supported yet. Should not happen";
        return QVariant();
    }
}

QHash<int, QByteArray> Playlist::roleNames() const
{
    return {
        {RolePath, "path"},
        {RoleValid, "valid"},
        {RoleTitle, "title"},
        {RoleArtist, "artist"},
        {RoleComment, "comment"},
        {RoleAlbum, "album"},
        {RoleGenre, "genre"},
        {RoleYear, "year"},
        {RoleTrack, "track"},
        {RoleDuration, "duration"},
    };
}

PlaylistItem* Playlist::getItem(int index) const
{
    return isRow(index) ? m_items.at(index) : nullptr;
}

void Playlist::setCurrentIndex(int index)
{
    m_currentIndex = index;
    emit indexChanged();
    if (m_currentPosition != 0) {
        m_currentPosition = 0;
        emit positionChanged();
    }
}

int Playlist::getTotalDuration() const
{
    return int(qMin<qint64>(m_totalDuration, std::numeric_limits<int>::max()));
}

bool Playlist::shouldRepeat() const
{
    return m_repeat && m_failedRows.size() < m_items.size();
}

void Playlist::addToTotalDuration(qint64 seconds)
{
    m_totalDuration = qMax<qint64>(0, m_totalDuration + seconds);
    emit totalDurationChanged();
}

void Playlist::emitRowChanged(int row)
{
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, {});
}

void Playlist::requestTags(PlaylistItem* item)
{
    ++m_tagRequests[item->id()];
    emit readTags(item->id(), item->getFilename());
}

void Playlist::handleTagsRead(quint64 itemId, PlaylistItemTags tags)
{
    // The row may have moved or gone since it was asked for: found by its
    // item, not by its number.
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(), [itemId](const PlaylistItem* item) {
        return item->id() == itemId;
    });
    if (found == m_items.cend())
        return;
    auto request = m_tagRequests.find(itemId);
    if (request != m_tagRequests.end() && --request.value() <= 0)
        m_tagRequests.erase(request);
    PlaylistItem* item = *found;
    const int oldDuration = item->getDuration();
    item->applyTags(tags);
    if (item->getDuration() != oldDuration)
        addToTotalDuration(item->getDuration() - oldDuration);
    emitRowChanged(int(found - m_items.cbegin()));
}

bool Playlist::addItem(QString path, int index)
{
    qDebug().noquote().nospace() << "***Playlist::addItem(" << path << ", index " << index << ")";
    // The playlist file holds one path a line: a path with a line break
    // would come back as pieces, one of them a relative path.
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'))) {
        qWarning().noquote().nospace() << "Playlist::addItem() refused: the path holds a line break";
        return false;
    }
    m_failedRows.clear();

    // Kept as given: the path may hold bytes that are not text (see
    // PlaylistItem::fileNameFromBytes), which no URL would keep. Listed at
    // once by its name; the tags follow from the reader.
    auto* item = new PlaylistItem(path, false);

    const int row = (index >= 0 && index < m_items.size()) ? index : m_items.size();
    beginInsertRows(QModelIndex(), row, row);
    m_items.insert(row, item);
    endInsertRows();

    if (m_currentIndex >= 0 && row <= m_currentIndex)
        setCurrentIndex(m_currentIndex + 1);

    addToTotalDuration(item->getDuration());
    emit itemAdded(row, uint(m_items.size()));
    requestTags(item);
    return true;
}

bool Playlist::deleteItem(int index)
{
    if (!isRow(index))
        return false;

    qDebug().noquote().nospace() << "Playlist::deleteItem()  on index: " << index;
    m_failedRows.clear();

    // The engine only ever received copies of the item's path and codec, so
    // the item can go at once.
    beginRemoveRows(QModelIndex(), index, index);
    PlaylistItem* item = m_items.takeAt(index);
    m_tagRequests.remove(item->id());
    addToTotalDuration(-item->getDuration());
    delete item;
    endRemoveRows();

    // Navigation runs once the views see the row gone.
    if (index == m_currentIndex) {
        setCurrentIndex(index - 1);
        next(false, false);
    } else if (m_currentIndex > index) {
        setCurrentIndex(m_currentIndex - 1);
    }

    emit itemDeleted(index, uint(m_items.size()));
    return true;
}

bool Playlist::moveItem(int fromIdx, int toIdx)
{
    qDebug().noquote().nospace() << "***Playlist::moveItem(" << fromIdx << "," << toIdx << ")";
    m_failedRows.clear();

    if (fromIdx == toIdx)
        return true;
    if (fromIdx >= 0)
        toIdx = qMin(toIdx, m_items.size() - 1);
    else
        fromIdx = 0;
    if (!isRow(fromIdx) || !isRow(toIdx)) {
        qWarning().noquote().nospace() << "Playlist::moveItem() ignored: row " << fromIdx << " or " << toIdx
                                       << " is outside the list of " << m_items.size();
        return false;
    }

    beginResetModel();
    m_items.move(fromIdx, toIdx);
    const int current = PlaylistShuffler::rowAfterMove(m_currentIndex, fromIdx, toIdx);
    if (m_currentIndex >= 0 && current != m_currentIndex)
        setCurrentIndex(current);
    endResetModel();

    emit itemMoved(fromIdx, toIdx);
    return true;
}

void Playlist::clear()
{
    stop();
    beginResetModel();
    // The reader skips what it was still asked about these items.
    for (const PlaylistItem* item : qAsConst(m_items))
        m_tagsObsoleteBelow.storeRelease(qMax(m_tagsObsoleteBelow.loadAcquire(), item->id() + 1));
    qDeleteAll(m_items);
    m_items.clear();
    m_tagRequests.clear();
    m_failedRows.clear();
    m_totalDuration = 0;
    emit totalDurationChanged();
    endResetModel();
    m_shuffler->reset();
}

void Playlist::reset()
{
    beginResetModel();
    endResetModel();
}

QVariant Playlist::getItemInfo(int index) const
{
    const PlaylistItem* item = getItem(index);
    if (!item)
        return QVariantMap();
    return QVariantMap{
        {QStringLiteral("basename"), item->getBasename()},
        {QStringLiteral("title"), item->getTitle()},
        {QStringLiteral("artist"), item->getArtist()},
        {QStringLiteral("album"), item->getAlbum()},
        {QStringLiteral("comment"), item->getComment()},
        {QStringLiteral("genre"), item->getGenre()},
        {QStringLiteral("year"), int(item->getYear())},
        {QStringLiteral("track"), int(item->getTrack())},
        {QStringLiteral("duration"), item->getDuration()},
    };
}

QVariant Playlist::getCurrentItemInfo() const
{
    return getItemInfo(m_currentIndex);
}

void Playlist::setSingleTrackMode(bool singleTrackMode)
{
    m_singleTrackMode = singleTrackMode;
}

void Playlist::sortByRole(DeviceRoles role, bool ascending)
{
    m_sortRole = role;
    m_sortOrder = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;

    beginResetModel();
    PlaylistItem* current = getItem(m_currentIndex);
    // Stable: rows with equal keys, and every row of a role without keys,
    // keep their order.
    std::stable_sort(m_items.begin(), m_items.end(), PlaylistItemComparator(m_sortRole, m_sortOrder));
    if (current) {
        const int row = m_items.indexOf(current);
        if (row != m_currentIndex)
            setCurrentIndex(row);
    }
    endResetModel();
}

void Playlist::updateFilename()
{
    QString userId;
    if (auto* application = qobject_cast<ODApplication*>(QCoreApplication::instance()))
        userId = application->currentUserID();
    if (userId.isEmpty()) {
        userId = QStringLiteral("loggedout");
    } else if (!odIsServiceId(userId)) {
        // A separator or ".." would name a file elsewhere, an overlong id one
        // that cannot be made. The user still keeps a list of their own, under
        // a name derived from the id that no id the service hands out can
        // give (longer than any of them).
        userId = QStringLiteral("sha256-")
                 + QString::fromLatin1(
                     QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex());
        qWarning().noquote().nospace() << "Playlist::updateFilename() : the user id is not a service id, its playlist "
                                          "is kept under "
                                       << userId;
    }

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString name = QStringLiteral("playlist_ondelo_user_%1.m3u").arg(userId);
    m_fileName = QFileInfo(QDir(folder), name).absoluteFilePath();
    qDebug().noquote().nospace() << "Playlist::updateFilename() : " << m_fileName;
}

bool Playlist::save()
{
    // Written aside and renamed over the old file: a crash or a full disk
    // mid-write leaves the last good playlist in place.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug().noquote().nospace() << "Playlist::save() failed because can't open file : " << m_fileName;
        return false;
    }

    QByteArray content("#EXTM3U\n");
    for (const PlaylistItem* item : qAsConst(m_items)) {
        content += extinfLine(item).toUtf8() + '\n';
        // The name's own bytes: UTF-8 for a name that is text, as it was.
        content += PlaylistItem::fileNameToBytes(item->getFilename()) + '\n';
    }
    // QSaveFile::commit reports success when only its final flush failed
    // (a full disk, a size limit): flush first, and give up on a failure.
    if (file.write(content) != content.size() || !file.flush())
        file.cancelWriting();
    if (!file.commit()) {
        qDebug().noquote().nospace() << "Playlist::save() failed because can't write file : " << m_fileName << " ("
                                     << file.errorString() << ")";
        return false;
    }
    return true;
}

bool Playlist::load()
{
    clear();

    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote().nospace() << "Playlist::load() failed because can't open file : " << m_fileName;
        return false;
    }

    // Read as bytes: a path is the file system's bytes, text or not, and
    // goes back to them unchanged; lines of UTF-8 read as before.
    QByteArray content = file.readAll();
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    QList<QByteArray> lines = content.split('\n');
    // What follows the last line end is a line only when it holds something.
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray bytes : qAsConst(lines)) {
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        const QString line = PlaylistItem::fileNameFromBytes(bytes);
        // EXTINF lines too: names and durations are read again from the files.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const int bookmark = line.indexOf(kBookmarkMarker);
        addItem(bookmark >= 0 ? line.left(bookmark) : line, -1);
    }

    emit loaded();
    return true;
}

void Playlist::handleUserIdChanged()
{
    updateFilename();
    load();
}
