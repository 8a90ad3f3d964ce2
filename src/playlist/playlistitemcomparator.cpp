#include "playlist/playlistitemcomparator.h"

#include "playlist/playlist.h"
#include "playlist/playlistitem.h"

#include <QDebug>

namespace {

// -1, 0 or 1, as a < b, a == b, a > b.
template <typename T>
int compareKeys(const T& a, const T& b)
{
    if (a < b)
        return -1;
    if (b < a)
        return 1;
    return 0;
}

// Artist and album sorts: the two grouping keys in the given order, then
// the track number, then the title.
int compareGrouped(const PlaylistItem* a, const PlaylistItem* b, bool artistFirst)
{
    const int byArtist = compareKeys(a->getArtist(), b->getArtist());
    const int byAlbum = compareKeys(a->getAlbum(), b->getAlbum());
    int result = artistFirst ? byArtist : byAlbum;
    if (result == 0)
        result = artistFirst ? byAlbum : byArtist;
    if (result == 0)
        result = compareKeys(int(a->getTrack()), int(b->getTrack()));
    if (result == 0)
        result = compareKeys(a->getTitle(), b->getTitle());
    return result;
}

} // namespace

PlaylistItemComparator::PlaylistItemComparator(int role, Qt::SortOrder order)
    : m_role(role)
    , m_order(order)
{
}

bool PlaylistItemComparator::operator()(const PlaylistItem* a, const PlaylistItem* b) const
{
    return m_order == Qt::DescendingOrder ? lessThan(b, a) : lessThan(a, b);
}

bool PlaylistItemComparator::lessThan(const PlaylistItem* a, const PlaylistItem* b) const
{
    // Later keys decide only while the earlier ones are equal.
    int result = 0;
    switch (m_role) {
    case Playlist::RoleTitle:
        result = compareKeys(a->getTitle(), b->getTitle());
        break;
    case Playlist::RoleArtist:
        result = compareGrouped(a, b, true);
        break;
    case Playlist::RoleAlbum:
        result = compareGrouped(a, b, false);
        break;
    case Playlist::RoleDuration:
        result = compareKeys(a->getDuration(), b->getDuration());
        break;
    default:
        qDebug().noquote().nospace() << "Sorting by column '" << m_role << "' is not supported yet. Should not happen";
        break;
    }
    return result < 0;
}
