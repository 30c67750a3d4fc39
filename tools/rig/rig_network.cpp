// Network facts for tests that talk over sockets: whether the process sits in a private network
// namespace, and a UDP port on loopback that nobody listens on.
#include "rig.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace rig {

bool onlyLoopbackNetwork()
{
    struct if_nameindex* names = if_nameindex();
    if (!names)
        return false;
    bool only = true;
    for (struct if_nameindex* n = names; n->if_index != 0; n++)
        only = only && std::string(n->if_name) == "lo";
    if_freenameindex(names);
    return only;
}

int unusedLoopbackUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw std::runtime_error("no UDP socket");
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    if (!ok)
        throw std::runtime_error("no free UDP port on 127.0.0.1");
    return ntohs(address.sin_port);
}

}  // namespace rig
