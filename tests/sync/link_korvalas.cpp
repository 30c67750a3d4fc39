// Two Korvalas in one Link session: a main window in this process and the real korvala
// program beside it, both with Link switched on, on the same JACK rig. The window's Link
// switch counts the other program, then korvala-rig-linkpeer as well, and each again as it
// leaves. Runs only in a private network namespace with nothing but the loopback interface
// (tools/rig/netns-run), so discovery stays in the test.
#include <QCheckBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "windowrig.h"

namespace {

// A program started for the test that the kernel stops should the test process die first,
// when no destructor runs.
void startTiedToThisProcess(QProcess &process, const QString &program, const QStringList &arguments)
{
    const pid_t testProcess = getpid();
    process.setChildProcessModifier([testProcess] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != testProcess)
            _exit(127);
    });
    process.start(program, arguments);
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(5000);
}

// The korvala program with its own settings folder, Link switched on there.
class SecondKorvala
{
public:
    explicit SecondKorvala(const QString &oscTarget = QString())
    {
        QSettings settings(home.filePath("Lindqvo/Korvala.conf"), QSettings::IniFormat);
        settings.setValue("Korvala/Link", true);
        if (!oscTarget.isEmpty())
            settings.setValue("Korvala/OscTarget", oscTarget);
        settings.sync();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", home.path());
        process.setProcessEnvironment(env);
        startTiedToThisProcess(process, QStringLiteral(KORVALA_PROGRAM), {});
    }
    ~SecondKorvala() { stop(process); }
    // The polite way out, which closes the window and leaves the session as a user's quit does.
    int quit()
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    std::string errors() { return process.readAllStandardError().toStdString(); }

    QTemporaryDir home;
    QProcess process;
};

// korvala-rig-linkpeer for `seconds`; it prints the number of other peers once a second.
class LinkPeer
{
public:
    explicit LinkPeer(double seconds)
    {
        startTiedToThisProcess(process, QStringLiteral(KORVALA_LINKPEER),
                               {QStringLiteral("--duration"), QString::number(seconds)});
    }
    ~LinkPeer() { stop(process); }
    // Everything it printed so far.
    const QByteArray &printedLines()
    {
        output += process.readAllStandardOutput();
        return output;
    }
    // Whether a line it printed so far starts with `start`.
    bool printed(const char *start)
    {
        for (const QByteArray &line : printedLines().split('\n'))
            if (line.startsWith(start))
                return true;
        return false;
    }
    bool ended() { return process.state() == QProcess::NotRunning; }

    QProcess process;
    QByteArray output;
};

class TwoKorvalas : public apptest::WindowTest
{
protected:
    void SetUp() override
    {
        if (!rig::onlyLoopbackNetwork())
            GTEST_SKIP() << "not in a private network namespace with only loopback: run under tools/rig/netns-run";
        WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openWindow());
        link = child<QCheckBox>("linkEnable");
        ASSERT_NE(nullptr, link);
    }
    // Waits on the event loop (the window reads the count at each of the session's polls).
    bool linkShows(const char *text, double seconds)
    {
        const QString wanted = QString::fromLatin1(text);
        return apptest::waitFor([&] { return link->text() == wanted; }, seconds);
    }

    QCheckBox *link = nullptr;
};

// Link's discovery finds a new peer within a second on loopback; a korvala program takes a
// few seconds more to start on a loaded machine. A peer that leaves says so; one that does
// not drops out after Link's timeout of a few seconds.
constexpr double joinSeconds = 15, leaveSeconds = 10;

TEST_F(TwoKorvalas, EachShowsTheOthersAsTheyJoinAndLeave)
{
    link->click();
    ASSERT_TRUE(link->isChecked());
    EXPECT_EQ("Link: 0 peers", link->text().toStdString());

    SecondKorvala second;
    ASSERT_TRUE(second.process.waitForStarted(5000));
    ASSERT_TRUE(linkShows("Link: 1 peer", joinSeconds))
        << "shows \"" << link->text().toStdString() << "\"; the other korvala said: " << second.errors();

    {
        LinkPeer peer(4);
        EXPECT_TRUE(linkShows("Link: 2 peers", joinSeconds)) << "shows \"" << link->text().toStdString() << "\"";
        // Both Korvalas, the program's as well as this window's.
        EXPECT_TRUE(apptest::waitFor([&] { return peer.printed("peers 2 "); }, 6))
            << "the peer printed:\n"
            << peer.output.toStdString();
        EXPECT_TRUE(apptest::waitFor([&] { return peer.ended(); }, 6));
        EXPECT_TRUE(linkShows("Link: 1 peer", leaveSeconds)) << "shows \"" << link->text().toStdString() << "\"";
    }

    EXPECT_EQ(0, second.quit()) << second.errors();
    EXPECT_TRUE(linkShows("Link: 0 peers", leaveSeconds)) << "shows \"" << link->text().toStdString() << "\"";

    link->click();
    EXPECT_EQ("Link", link->text().toStdString());
}

// Counts the UDP datagrams that reach a socket on 127.0.0.1.
class UdpCounter
{
public:
    UdpCounter()
    {
        socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket < 0 || bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~UdpCounter()
    {
        if (socket >= 0)
            close(socket);
    }
    QString target() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    // Datagrams that arrived so far.
    int received()
    {
        char buffer[2048];
        pollfd ready{socket, POLLIN, 0};
        while (poll(&ready, 1, 0) > 0 && recv(socket, buffer, sizeof buffer, 0) >= 0)
            ++count;
        return count;
    }

private:
    int socket = -1;
    int port = 0;
    int count = 0;
};

// The tempo a peer's summary lines showed last while it saw `peers` others; 0 before.
double tempoSeenWith(const QByteArray &output, int peers)
{
    double tempo = 0;
    for (const QByteArray &line : output.split('\n')) {
        int seen = 0;
        double value = 0;
        if (sscanf(line.constData(), "peers %d tempo %lf", &seen, &value) == 2 && seen == peers)
            tempo = value;
    }
    return tempo;
}

// Korvala on a server without any MIDI port: it runs with MIDI off, takes the click track on
// its JACK input, and hands its tempo to Link and OSC.
TEST(KorvalaWithoutMidiPort, SendsLinkAndOsc)
{
    if (!rig::onlyLoopbackNetwork())
        GTEST_SKIP() << "not in a private network namespace with only loopback: run under tools/rig/netns-run";
    rig::silenceAudioLibraryNoise();
    rig::JackServer server;
    UdpCounter osc;
    SecondKorvala korvala(osc.target());
    ASSERT_TRUE(korvala.process.waitForStarted(5000));
    const std::vector<std::string> inputs = rig::waitForPorts("^Korvala:in_", true, joinSeconds);
    ASSERT_FALSE(inputs.empty()) << korvala.errors();
    rig::JackPlayer clicks("kv-nomidi-clicks");
    clicks.connectTo(inputs.front());
    // Not Link's own default tempo (120): the peer must see what Korvala heard.
    constexpr double bpm = 132;
    clicks.play(rig::clickTrack(bpm, 20).samples, true);

    LinkPeer peer(25);
    EXPECT_TRUE(apptest::waitFor([&] { return std::fabs(tempoSeenWith(peer.printedLines(), 1) - bpm) < 1.5; }, 20))
        << "the peer printed:\n" << peer.output.toStdString();
    EXPECT_GT(osc.received(), 0) << "no OSC message arrived";
    EXPECT_EQ(0, korvala.quit()) << korvala.errors();
    EXPECT_FALSE(QString::fromStdString(korvala.errors()).contains("No active MIDI devices found."));
}

} // namespace
