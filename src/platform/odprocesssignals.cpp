/*
 * Turns SIGTERM and SIGINT into an ordinary application quit through a socket pair. The signal
 * handler writes the signal number as one byte. A socket notifier on the read end then drains
 * those bytes on the event loop and quits.
 */
#include "odprocesssignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends stay -1 until set-up succeeds; the read end also serves as the already-installed flag,
// so a failed set-up can be retried.
int s_signalPipe[2] = {-1, -1};

// Only async-signal-safe calls here: the number travels to the event loop.
void forwardSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
    // errno is restored so the code the signal interrupted still sees its own error value.
    errno = savedErrno;
}

} // namespace

void ODQuitOnTerminationSignals()
{
    if (s_signalPipe[0] != -1)
        return;
    // Close-on-exec keeps both ends out of child programs the application starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0) {
        qWarning() << "Cannot watch termination signals:" << strerror(errno);
        return;
    }
    // A burst of signals must never block the handler.
    ::fcntl(s_signalPipe[1], F_SETFL, ::fcntl(s_signalPipe[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(s_signalPipe[0], F_SETFL, ::fcntl(s_signalPipe[0], F_GETFL) | O_NONBLOCK);

    auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        // The loop reads until the non-blocking socket is empty, so several quick signals end in
        // one quit.
        while (::read(s_signalPipe[0], &byte, 1) == 1)
            qDebug().nospace() << "Received signal " << int(byte) << ", quitting";
        QCoreApplication::quit();
    });

    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, blocking system calls interrupted by the signal resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
