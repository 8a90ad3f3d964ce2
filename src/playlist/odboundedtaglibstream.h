#pragma once

#include <QByteArray>

#include <tfilestream.h>
#include <tiostream.h>

// A read-only TagLib stream over a file that stops answering reads once a
// budget of bytes is spent, as if the file ended there. TagLib searches for
// audio frames block after block to the end of the file if need be: in a file
// of zeros (a download cut short, a recording whose end was lost to a power
// cut) that is every byte at a crawl, holding whatever waits for the answer.
class ODBoundedTagLibStream : public TagLib::IOStream
{
public:
    // Which reads the budget counts.
    enum class Counted {
        // Only the small reads of a search (up to kScanReadSize): a counted
        // read is answered while any budget is left. Large reads are tags and
        // pictures, whose sizes the file declares, and are always answered.
        ScanReads,
        // Every read: a read larger than what is left spends the budget and
        // gets nothing. Spent, the stream reads nothing more, and seeks are
        // skipped so that a search only counts down its offsets, without a
        // system call for each of them.
        AllReads,
    };

    static constexpr unsigned long kScanReadSize = 64 * 1024;

    // Opens `name` read-only.
    ODBoundedTagLibStream(const QByteArray& name, unsigned long budget, Counted counted);
    // Takes over `fd`, opened read-only; TagLib picks the file type by the
    // suffix of `name`.
    ODBoundedTagLibStream(int fd, const QByteArray& name, unsigned long budget, Counted counted);

    // Whether a read went unanswered for want of budget.
    bool exhausted() const { return m_exhausted; }

    TagLib::FileName name() const override { return m_name.constData(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return m_file.isOpen(); }
    void seek(long offset, Position p) override;
    void clear() override { m_file.clear(); }
    long tell() const override { return m_file.tell(); }
    long length() override { return m_file.length(); }
    void truncate(long) override {}

private:
    QByteArray m_name;
    TagLib::FileStream m_file;
    const Counted m_counted;
    unsigned long m_budget;
    bool m_exhausted = false;
};
