#pragma once

#include <Qt>

class PlaylistItem;

// Orders playlist items for a sort by one of the playlist's roles. It is a
// strict weak ordering in both directions: descending compares (b, a) rather
// than negating the comparison, which would call equal items "less" and
// break the sort.
class PlaylistItemComparator
{
public:
    PlaylistItemComparator(int role, Qt::SortOrder order);

    bool operator()(const PlaylistItem* a, const PlaylistItem* b) const;

private:
    bool lessThan(const PlaylistItem* a, const PlaylistItem* b) const;

    int m_role;
    Qt::SortOrder m_order;
};
