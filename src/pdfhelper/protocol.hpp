// The messages between the app and its PDF helper process (quillstone-pdf):
// one JSON text per datagram of a sequenced-packet socket pair, with the
// descriptors a request works on (the source file, the file written) passed
// along with it. The helper never opens a path: the app opens the files
// within its own checks and hands the descriptors over.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qs::pdfhelper {

// The socket's number in the helper.
constexpr int kSocketFd = 3;
// The largest message either side sends (the helper's warnings are bounded
// well below it).
constexpr std::size_t kMaxMessage = 256 * 1024;
constexpr std::size_t kMaxFds = 4;

// Sends `text` with `fds` (which stay open here). Returns 0 or an errno.
inline int send_message(int sock, std::string_view text, const std::vector<int>& fds = {}) {
    if (text.size() > kMaxMessage || fds.size() > kMaxFds) return EMSGSIZE;
    iovec iov{const_cast<char*>(text.data()), text.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    if (!fds.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Receives one message into `text`, its descriptors (close-on-exec) appended
// to `fds`. Returns 1, 0 at the peer's end, or -errno.
inline int receive_message(int sock, std::string& text, std::vector<int>& fds) {
    text.resize(kMaxMessage);
    iovec iov{text.data(), text.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -errno;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
        }
    }
    text.resize(static_cast<std::size_t>(n));
    if (n == 0 && fds.empty()) return 0;
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        for (int fd : fds) ::close(fd);
        fds.clear();
        return -EMSGSIZE;
    }
    return 1;
}

}  // namespace qs::pdfhelper
