#include "oscoutput.h"

#include "common.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>

namespace {

/* Big enough for every message sent here (a path and three floats). */
const size_t oscMessageBytes = 128;
const char *const levelPaths[METERLEVEL_COUNT] = {"/korvala/bar", "/korvala/beat", "/korvala/tatum"};

void say(char *message, size_t size, const std::string &text)
{
    if (message && size > 0)
        snprintf(message, size, "%s", text.c_str());
}

/* Splits "host:port" or "[v6host]:port"; false with the reason in why. */
bool split_target(const std::string &target, std::string *host, std::string *port, std::string *why)
{
    size_t colon;
    if (!target.empty() && target[0] == '[') {
        const size_t close = target.find(']');
        if (close == std::string::npos || close + 1 >= target.size() || target[close + 1] != ':') {
            *why = "expected [host]:port";
            return false;
        }
        *host = target.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = target.rfind(':');
        if (colon == std::string::npos) {
            *why = "expected host:port, the port is missing";
            return false;
        }
        *host = target.substr(0, colon);
        if (host->find(':') != std::string::npos) {
            *why = "an IPv6 host goes in brackets: [host]:port";
            return false;
        }
    }
    *port = target.substr(colon + 1);
    if (host->empty()) {
        *why = "the host is missing";
        return false;
    }
    if (port->empty() || port->size() > 5 || port->find_first_not_of("0123456789") != std::string::npos) {
        *why = "the port must be a number from 1 to 65535";
        return false;
    }
    const long number = std::stol(*port);
    if (number < 1 || number > 65535) {
        *why = "the port must be a number from 1 to 65535";
        return false;
    }
    return true;
}

/* Resolves the target to one UDP address; false with the reason in why. */
bool resolve_target(const char *target, sockaddr_storage *address, socklen_t *length, int *family, std::string *why)
{
    std::string host, port;
    if (!target || !split_target(target, &host, &port, why))
        return false;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int err = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (err != 0 || !found) {
        *why = "host \"" + host + "\" not found: " + gai_strerror(err);
        return false;
    }
    memcpy(address, found->ai_addr, found->ai_addrlen);
    *length = found->ai_addrlen;
    *family = found->ai_family;
    freeaddrinfo(found);
    return true;
}

} // namespace

struct OscOut_t {
    std::string target;
    int socket = -1;
    sockaddr_storage address = {};
    socklen_t addressLength = 0;
    std::atomic<unsigned long> dropped{0};
};

namespace {

/* Serialises with liblo into a buffer on the stack and hands it to the
 * kernel without waiting. */
void send_message(OscOut_t *osc, const char *path, lo_message message)
{
    char bytes[oscMessageBytes];
    size_t size = sizeof bytes;
    if (!message || !lo_message_serialise(message, path, bytes, &size) ||
        sendto(osc->socket, bytes, size, MSG_DONTWAIT, (const sockaddr *)&osc->address, osc->addressLength) < 0)
        osc->dropped.fetch_add(1);
    if (message)
        lo_message_free(message);
}

void send_float(OscOut_t *osc, const char *path, float value)
{
    lo_message message = lo_message_new();
    if (message)
        lo_message_add_float(message, value);
    send_message(osc, path, message);
}

void send_int(OscOut_t *osc, const char *path, long long value)
{
    lo_message message = lo_message_new();
    if (message)
        lo_message_add_int32(message, (int32_t)value);
    send_message(osc, path, message);
}

void send_phases(OscOut_t *osc, const double *phases)
{
    lo_message message = lo_message_new();
    if (message)
        for (int l = 0; l < METERLEVEL_COUNT; l++) {
            const double fraction = phases[l] - std::floor(phases[l]);
            lo_message_add_float(message, std::isfinite(fraction) ? (float)fraction : 0.0f);
        }
    send_message(osc, "/korvala/phase", message);
}

} // namespace

int oscoutput_check_target(const char *target, char *message, size_t messageSize)
{
    sockaddr_storage address;
    socklen_t length;
    int family;
    std::string why;
    if (!resolve_target(target, &address, &length, &family, &why)) {
        say(message, messageSize, "OSC target \"" + std::string(target ? target : "") + "\": " + why);
        return 1;
    }
    say(message, messageSize, "");
    return 0;
}

OscOut_t *oscoutput_open(const char *target, char *message, size_t messageSize)
{
    OscOut_t *osc = new (std::nothrow) OscOut_t;
    if (!osc)
        return nullptr;
    int family = AF_INET;
    std::string why;
    if (!resolve_target(target, &osc->address, &osc->addressLength, &family, &why)) {
        say(message, messageSize, "OSC target \"" + std::string(target ? target : "") + "\": " + why);
        delete osc;
        return nullptr;
    }
    osc->socket = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (osc->socket < 0) {
        say(message, messageSize, std::string("OSC: no UDP socket: ") + strerror(errno));
        delete osc;
        return nullptr;
    }
    osc->target = target;
    say(message, messageSize, "");
    tc_logmsg(0, "OSC: sending to %s", target);
    return osc;
}

void oscoutput_close(OscOut_t *osc)
{
    if (!osc)
        return;
    if (osc->socket >= 0)
        close(osc->socket);
    delete osc;
}

const char *oscoutput_target(const OscOut_t *osc) { return osc->target.c_str(); }
unsigned long oscoutput_dropped(OscOut_t *osc) { return osc->dropped.load(); }

void oscoutput_on_round(OscOut_t *osc, const SyncRound *round)
{
    if (round->ticked[METERLEVEL_BEAT] && std::isfinite(round->bpm))
        send_float(osc, "/korvala/tempo", (float)round->bpm);
    for (int l = 0; l < METERLEVEL_COUNT; l++)
        if (round->ticked[l])
            send_int(osc, levelPaths[l], round->tickCount[l]);
    if (round->phaseStep)
        send_phases(osc, round->phases);
}
