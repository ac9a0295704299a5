/*
 * Puts fixed-size messages on a packet socket and takes them off again. Read and TypeOf check a
 * packet's header against its real length before anything trusts it; SetText and GetText move text
 * between strings and fixed fields. Send attaches at most one descriptor as SCM_RIGHTS, and
 * Receive keeps at most the first descriptor that arrives, closes the rest and refuses packets the
 * kernel cut short.
 */
#include "helper/HelperProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace helperwire {

bool Read(const void *data, size_t size, uint16_t type, void *out, size_t outSize)
{
    // The packet must be exactly the size of the expected structure, so short or long ones fail
    // before the header is looked at.
    if (size != outSize || size < sizeof(THeader))
        return false;
    THeader header{};
    // memcpy rather than a cast, since the buffer need not be aligned for THeader.
    std::memcpy(&header, data, sizeof header);
    if (header.Magic != Magic || header.Type != type || header.Size != size)
        return false;
    std::memcpy(out, data, size);
    return true;
}

uint16_t TypeOf(const void *data, size_t size)
{
    if (size < sizeof(THeader))
        return 0;
    THeader header{};
    std::memcpy(&header, data, sizeof header);
    // 0 stands for no type; Size must also equal the packet's real length.
    return header.Magic == Magic && header.Size == size ? header.Type : 0;
}

void SetText(char *field, size_t fieldSize, const std::string &text)
{
    if (fieldSize == 0)
        return;
    // Clearing the whole field leaves no stale bytes behind the text, since a message goes out as
    // its raw bytes; the last byte always stays NUL.
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text.data(), std::min(text.size(), fieldSize - 1));
}

std::string GetText(const char *field, size_t fieldSize)
{
    std::string text;
    // Also bounded by fieldSize, so a field with no NUL is still read within it.
    for (size_t i = 0; i < fieldSize && field[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return text;
}

bool Send(int socket, const void *data, size_t size, int passFd, bool wait)
{
    iovec io{const_cast<void *>(data), size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a SIGPIPE signal.
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &message, flags);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

namespace {

// Takes the descriptors out of a received message: the first goes to keep
// (when wanted), every other one is closed, so a peer cannot make us hold
// descriptors we never asked for.
void TakeDescriptors(msghdr &message, int *keep)
{
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len covers the header plus the descriptors: CMSG_LEN(2 * sizeof(int)) minus
        // CMSG_LEN(0) leaves two.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            // Receive set *keep to -1 first, so only the first descriptor is kept; with no keep
            // every one is closed.
            if (keep && *keep < 0)
                *keep = fd;
            else
                ::close(fd);
        }
    }
}

} // namespace

ssize_t Receive(int socket, void *buffer, size_t capacity, int *receivedFd, bool wait)
{
    if (receivedFd)
        *receivedFd = -1;
    iovec io{buffer, capacity};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // Room for a few descriptors, so extra ones are seen (and closed) rather
    // than cut off by the kernel.
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Received descriptors are close-on-exec from the moment the kernel installs them, so none
    // reaches a program this process starts.
    const int flags = MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT);
    ssize_t received;
    do {
        received = ::recvmsg(socket, &message, flags);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return -1;
    // Descriptors are taken before the truncation check, so none stays open when the packet is
    // refused.
    TakeDescriptors(message, receivedFd);
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        // A descriptor that came with a cut packet is closed too, so a -1 result never comes with
        // one.
        if (receivedFd && *receivedFd >= 0) {
            ::close(*receivedFd);
            *receivedFd = -1;
        }
        errno = EMSGSIZE;
        return -1;
    }
    return received;
}

} // namespace helperwire
