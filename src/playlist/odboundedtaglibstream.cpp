/*
 * Passes TagLib reads and seeks through to a file stream while spending a byte budget. With
 * ScanReads only reads of at most kScanReadSize are counted; with AllReads every read is, and
 * seeks stop once the budget is gone. A read refused for lack of budget returns an empty vector
 * and sets m_exhausted.
 */
#include "playlist/odboundedtaglibstream.h"

#include <algorithm>

ODBoundedTagLibStream::ODBoundedTagLibStream(const QByteArray& name, unsigned long budget, Counted counted)
    : m_name(name)
    , m_file(m_name.constData(), true)
    , m_counted(counted)
    , m_budget(budget)
{
}

ODBoundedTagLibStream::ODBoundedTagLibStream(int fd, const QByteArray& name, unsigned long budget, Counted counted)
    : m_name(name)
    , m_file(fd, true)
    , m_counted(counted)
    , m_budget(budget)
{
}

TagLib::ByteVector ODBoundedTagLibStream::readBlock(unsigned long length)
{
    switch (m_counted) {
    case Counted::ScanReads:
        if (length <= kScanReadSize) {
            if (m_budget == 0) {
                m_exhausted = true;
                return TagLib::ByteVector();
            }
            // A short read is charged whatever it asks: with 3 left, a 5-byte read still happens
            // and leaves 0, and the next short read fails.
            m_budget -= std::min(length, m_budget);
        }
        break;
    case Counted::AllReads:
        // A read larger than what is left fails as a whole and spends the rest.
        if (length > m_budget) {
            m_budget = 0;
            m_exhausted = true;
            return TagLib::ByteVector();
        }
        m_budget -= length;
        break;
    }
    return m_file.readBlock(length);
}

void ODBoundedTagLibStream::seek(long offset, Position p)
{
    if (m_counted == Counted::AllReads && m_budget == 0)
        return;
    m_file.seek(offset, p);
}
