/*
 * Carries a signal from the handler function, where hardly anything may be called, into the Qt
 * event loop. onSignal writes a byte to one end of a socket pair; the notifier on the other end
 * wakes the loop, and onReadable emits interrupted(). The pair is shared by the whole process, so
 * only one InterruptHandler should exist at a time.
 */
#include "common/interrupthandler.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Global because a signal handler gets no object to work on; -1 means not open.
int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    // Only async-signal-safe work here; the second signal gets the default action.
    std::signal(number, SIG_DFL);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

InterruptHandler::InterruptHandler() {
    // Without the pair no handler is installed, and both signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, &InterruptHandler::onReadable);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal breaks into are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

InterruptHandler::~InterruptHandler() {
    // The default actions come back before the descriptors close, so onSignal cannot write to a
    // closed one. The notifier goes before them too, as it still watches the first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    notifier_.reset();
    for (int& fd : signalPipe)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

void InterruptHandler::onReadable() {
    char byte = 0;
    // Takes the byte out; left in the socket, it would make the notifier fire again and again.
    [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
    Q_EMIT interrupted();
}
