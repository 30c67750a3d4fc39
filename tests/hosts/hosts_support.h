// Pieces of the tests across test hosts (tools/rig/hosts-net): programs started inside a host
// with their output read as it comes, and the rig's readers of what korvala-rig-linkpeer
// prints (rig_hosts.h).
#ifndef KORVALA_TESTS_HOSTS_SUPPORT_H
#define KORVALA_TESTS_HOSTS_SUPPORT_H

#include <QProcess>
#include <QStringList>

#include "rig_hosts.h"

#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace hosts {

using rig::monotonicSeconds;

// Whether this process runs inside a network made by tools/rig/hosts-net.
inline bool inTestNetwork() { return !qEnvironmentVariableIsEmpty("KORVALA_HOSTS_DIR"); }

// hosts-net's calls for the running network (delay, cut, restore); true when it succeeded.
inline bool hostsNet(const QStringList &arguments)
{
    QProcess call;
    call.setProcessChannelMode(QProcess::ForwardedChannels);
    call.start(QStringLiteral(KORVALA_HOSTS_NET), arguments);
    return call.waitForFinished(10000) && call.exitStatus() == QProcess::NormalExit && call.exitCode() == 0;
}

// A program inside a test host; the kernel stops it should the test process die first.
class HostProgram
{
public:
    HostProgram(const QString &host, const QString &program, const QStringList &arguments,
                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        const pid_t testProcess = getpid();
        process.setChildProcessModifier([testProcess] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != testProcess)
                _exit(127);
        });
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(KORVALA_HOSTS_NET), QStringList{"exec", host, program} + arguments);
    }
    ~HostProgram() { kill(); }
    bool started() { return process.waitForStarted(5000); }
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }
    // Every line printed so far (the event loop must have run for new ones to be read).
    const std::vector<std::string> &lines()
    {
        pending += process.readAllStandardOutput().toStdString();
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            got.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        return got;
    }
    std::string errors() { return process.readAllStandardError().toStdString(); }

    QProcess process;

private:
    std::string pending;
    std::vector<std::string> got;
};

using rig::JackClockPairs;
using rig::nearestDistance;
using rig::PeerBeat;
using rig::peerBeats;
using rig::peerChanges;
using rig::peerTempos;
using rig::percentile;
using rig::renumberedBeat;

} // namespace hosts

#endif
