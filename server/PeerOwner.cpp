#include "server/PeerOwner.h"

#include <cerrno>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// The netlink socket of one look-up, closed when it ends.
class DiagSocket {
public:
    DiagSocket() : m_fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~DiagSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

bool SameSocket(const inet_diag_sockid& a, const inet_diag_sockid& b)
{
    return a.idiag_sport == b.idiag_sport && a.idiag_dport == b.idiag_dport && a.idiag_src[0] == b.idiag_src[0] &&
           a.idiag_dst[0] == b.idiag_dst[0];
}

bool AddressOf(int socket, bool peer, sockaddr_in& address)
{
    socklen_t length = sizeof(address);
    sockaddr* raw = reinterpret_cast<sockaddr*>(&address);
    const int result = peer ? getpeername(socket, raw, &length) : getsockname(socket, raw, &length);
    return result == 0 && address.sin_family == AF_INET;
}

// The request for this one socket, not a dump of the table, in every state: a closing socket
// is answered too.
DiagRequest ExactRequest(const sockaddr_in& local, const sockaddr_in& remote)
{
    DiagRequest request = {};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = local.sin_port;
    request.body.id.idiag_dport = remote.sin_port;
    request.body.id.idiag_src[0] = local.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = remote.sin_addr.s_addr;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// The one message of the answer: the socket's record with a few attributes, or an error (no
// such socket).
bool ReadRecord(int fd, const DiagRequest& request, TcpSocketRow& row)
{
    alignas(nlmsghdr) char reply[8192];
    ssize_t got;
    do {
        got = recv(fd, reply, sizeof(reply), 0);
    } while (got < 0 && errno == EINTR);
    const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (got < 0 || !NLMSG_OK(header, static_cast<size_t>(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_seq != request.header.nlmsg_seq || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    const inet_diag_msg* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // The kernel falls back to a listener of the address; only the exact pair counts.
    if (found->idiag_family != AF_INET || !SameSocket(found->id, request.body.id))
        return false;
    row.m_nState = found->idiag_state;
    row.m_Owner = static_cast<uid_t>(found->idiag_uid);
    row.m_nInode = found->idiag_inode;
    return true;
}

} // namespace

bool FindTcpSocket(const sockaddr_in& local, const sockaddr_in& remote, TcpSocketRow& row)
{
    DiagSocket diag;
    const timeval wait = {1, 0};
    if (diag.Fd() < 0 || setsockopt(diag.Fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0)
        return false;
    const DiagRequest request = ExactRequest(local, remote);
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    return sendto(diag.Fd(), &request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&kernel),
                  sizeof(kernel)) == static_cast<ssize_t>(sizeof(request)) &&
           ReadRecord(diag.Fd(), request, row);
}

bool IsTrustedControllerPeer(int socket)
{
    sockaddr_in peer = {};
    sockaddr_in local = {};
    TcpSocketRow row;
    // The peer's socket: bound to the peer's address, connected to ours.
    return AddressOf(socket, true, peer) && AddressOf(socket, false, local) && FindTcpSocket(peer, local, row) &&
           row.m_nInode != 0 && (row.m_Owner == 0 || row.m_Owner == geteuid());
}
