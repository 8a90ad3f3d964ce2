#include "common/odownhostsfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

ODOwnHostsFile::ODOwnHostsFile(const QString& hostsFile)
{
    m_origin = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (m_origin < 0 || ::unshare(CLONE_NEWNS) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_entered = true;
    // Private first: a shared root would carry the bind mount back out.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount(QFile::encodeName(hostsFile).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

ODOwnHostsFile::~ODOwnHostsFile()
{
    if (m_mounted)
        ::umount2("/etc/hosts", MNT_DETACH);
    // Refused when a thread started since shares this one's file-system
    // context; the namespace then stays, its stand-in removed.
    if (m_entered)
        ::setns(m_origin, CLONE_NEWNS);
    if (m_origin >= 0)
        ::close(m_origin);
}
