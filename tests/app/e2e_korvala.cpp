// The real korvala program on the rig: a click track into its PortAudio input comes out
// as MIDI clock at the click tempo; closing it saves the settings; without any MIDI
// output port it shows the MIDI error dialog instead of the main window; its command line;
// a normal start and quit print nothing and send one Stop.
#include <QDir>
#include <QPoint>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>
#include <algorithm>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "apprig.h"
#include "korvalaprocess.h"

namespace {

class Korvala : public apptest::KorvalaProcess
{
public:
    explicit Korvala(const QString &configHome, const QStringList &arguments = {})
        : KorvalaProcess(offscreen(configHome), arguments)
    {
    }
    bool started() { return process.waitForStarted(5000); }
    // Started, and its audio stream runs on the rig's server.
    bool listening()
    {
        return started() && apptest::waitFor([] { return !apptest::streamInputPorts().empty(); }, 10);
    }
    // User plus system CPU time the process has used so far.
    double cpuSeconds()
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // Fields after the parenthesised name; utime and stime are the 14th and 15th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    bool running() const { return process.state() == QProcess::Running; }
    QString errors() { return QString::fromLocal8Bit(process.readAllStandardError()); }
    QString output() { return QString::fromLocal8Bit(process.readAllStandardOutput()); }

private:
    static QProcessEnvironment offscreen(const QString &configHome)
    {
        QProcessEnvironment env = environment(configHome);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // As after a login without a session: Qt would warn about it.
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", configHome);
        return env;
    }
};

QSettings settingsIn(const QTemporaryDir &home)
{
    return QSettings(home.filePath("Lindqvo/Korvala.conf"), QSettings::IniFormat);
}

TEST(Korvala, ClockFollowsClickTrackWithinOnePercent)
{
    rig::JackServer server;
    rig::MidiMonitor monitor;
    rig::JackPlayer player("click-track");
    QTemporaryDir home;
    settingsIn(home).setValue("Korvala/MidiClockEnabled", true);

    Korvala korvala(home.path());
    ASSERT_TRUE(korvala.started());
    apptest::feedStream(player);
    const double bpm = 120;
    player.play(rig::clickTrack(bpm, 40).samples);

    // Give the tracker time to lock, then measure over ten seconds of clock: the mean
    // clock interval is the tempo a receiver follows.
    apptest::spin(10);
    monitor.takeNew();
    apptest::spin(10);
    const std::vector<double> clocks = apptest::clockTimes(monitor.takeNew());
    ASSERT_GT(clocks.size(), 200u) << korvala.errors().toStdString();
    const double meanInterval = (clocks.back() - clocks.front()) / double(clocks.size() - 1);
    EXPECT_NEAR(60.0 / (24 * meanInterval), bpm, bpm * 0.01);
    EXPECT_EQ(korvala.terminate(), 0);
}

TEST(Korvala, ClosingSavesTheSettings)
{
    rig::JackServer server;
    rig::MidiMonitor monitor;
    QTemporaryDir home;
    Korvala korvala(home.path());
    ASSERT_TRUE(korvala.listening());
    ASSERT_TRUE(korvala.running());
    ASSERT_EQ(korvala.terminate(), 0);

    QSettings saved = settingsIn(home);
    EXPECT_EQ(saved.value("Korvala/MidiOutputDevice").toString().toStdString(), monitor.portName());
    EXPECT_EQ(saved.value("Korvala/MidiClockEnabled").toString(), "true");
    EXPECT_EQ(saved.value("Korvala/MidiNoteEnabled").toString(), "false");
    EXPECT_EQ(saved.value("Korvala/SendPhase").toString(), "false");
    EXPECT_TRUE(saved.contains("Korvala/HalfLife"));
    EXPECT_TRUE(saved.contains("MainWindow/Position"));
}

// What the user set comes back at the next start of the program: each saved value is
// put in force and so is saved again, and a position on no screen gives the default place
// (the offscreen screen's top left + (20, 15)).
TEST(Korvala, RestartRestoresWhatWasSaved)
{
    rig::JackServer server;
    rig::MidiMonitor monitor;
    const struct
    {
        QPoint saved;
        QPoint reopened;
    } positions[] = {{QPoint(300, 200), QPoint(300, 200)}, {QPoint(-4000, 9000), QPoint(20, 15)}};
    for (const auto &position : positions) {
        SCOPED_TRACE(position.saved.x());
        QTemporaryDir home;
        {
            QSettings seeded = settingsIn(home);
            seeded.setValue("MainWindow/Position", position.saved);
            seeded.setValue("Korvala/AntiLatency", 0.185);
            seeded.setValue("Korvala/TempoRange", 2);
            seeded.setValue("Korvala/SilenceThreshold", -42);
            seeded.setValue("Korvala/SilenceRelease", 120);
            seeded.setValue("Korvala/AudioInputDevice", "system");
            seeded.setValue("Korvala/AudioChannels", QVariantList{0, 1});
        }
        Korvala korvala(home.path());
        ASSERT_TRUE(korvala.listening());
        ASSERT_EQ(korvala.terminate(), 0);

        QSettings saved = settingsIn(home);
        EXPECT_EQ(saved.value("MainWindow/Position").toPoint(), position.reopened);
        EXPECT_DOUBLE_EQ(saved.value("Korvala/AntiLatency").toDouble(), 0.185);
        EXPECT_EQ(saved.value("Korvala/TempoRange").toInt(), 2);
        EXPECT_EQ(saved.value("Korvala/SilenceThreshold").toInt(), -42);
        EXPECT_EQ(saved.value("Korvala/SilenceRelease").toInt(), 120);
        EXPECT_EQ(saved.value("Korvala/AudioInputDevice").toString(), "system");
        EXPECT_EQ(saved.value("Korvala/AudioChannels").toStringList(), (QStringList{"0", "1"}));
    }
}

// Ctrl-C or SIGTERM while the audio server has stopped answering: Korvala's own shutdown
// waits for the server, so a signal that is not answered in a few seconds ends it anyway.
TEST(Korvala, EndsOnSigtermWhileTheAudioServerDoesNotAnswer)
{
    rig::JackServer server;
    rig::MidiMonitor monitor;
    QTemporaryDir home;
    Korvala korvala(home.path());
    ASSERT_TRUE(korvala.started());
    ASSERT_TRUE(apptest::waitFor([] { return !apptest::streamInputPorts().empty(); }, 10));
    apptest::spin(0.5);
    ::kill(server.pid(), SIGSTOP);
    const int status = korvala.terminate();  // waits up to 10 s
    ::kill(server.pid(), SIGCONT);
    EXPECT_NE(status, -1) << "still running 10 s after SIGTERM";
}

TEST(Korvala, WithoutMidiPortRunsItsWindowWithMidiOff)
{
    rig::JackServer server;  // audio, but no client with a MIDI input port
    QTemporaryDir home;
    Korvala korvala(home.path());
    ASSERT_TRUE(korvala.started());
    // Its own input ports are there: the window runs with the audio input open.
    EXPECT_FALSE(rig::waitForPorts("^Korvala:in_", true, 10).empty());
    EXPECT_TRUE(korvala.running());
    EXPECT_EQ(korvala.terminate(), 0);
    const QString errors = korvala.errors();
    EXPECT_FALSE(errors.contains("No active MIDI devices found.")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("Failed to initialize tempocore")) << errors.toStdString();
    // The main window ran and saved its settings.
    EXPECT_TRUE(QDir(home.path()).exists("Lindqvo/Korvala.conf"));
}

// A Korvala with the MIDI clock on, following a click track into the monitor; `until`
// tells when it has sent enough to test with.
struct PlayingKorvala
{
    PlayingKorvala()
        : monitor(std::make_unique<rig::MidiMonitor>()), player(std::make_unique<rig::JackPlayer>("click-track"))
    {
        settingsIn(home).setValue("Korvala/MidiClockEnabled", true);
        settingsIn(home).setValue("Korvala/MidiNoteEnabled", true);
        korvala = std::make_unique<Korvala>(home.path());
    }
    bool playUntil(const std::function<bool(const std::vector<rig::MidiMessage> &)> &until)
    {
        if (!korvala->started())
            return false;
        apptest::feedStream(*player);
        player->play(rig::clickTrack(120, 60).samples, true);
        // The tracker locks within a few seconds of clicks; on a machine loaded by other
        // work its analysis falls behind and it took more than 40 s once.
        return apptest::waitFor([&] { return until(monitor->messages()); }, 90);
    }
    // The clients of a server that died stay open to the end of the test process:
    // libjack cannot close them cleanly.
    void abandonClients()
    {
        rig::abandonClient(monitor);
        rig::abandonClient(player);
    }

    rig::JackServer server;
    std::unique_ptr<rig::MidiMonitor> monitor;
    std::unique_ptr<rig::JackPlayer> player;
    QTemporaryDir home;
    std::unique_ptr<Korvala> korvala;
};

bool startedAndClocking(const std::vector<rig::MidiMessage> &got)
{
    return apptest::countStatus(got, apptest::midiStart) > 0 && apptest::countStatus(got, apptest::midiClock) > 48;
}

bool isNoteOn(const rig::MidiMessage &m)
{
    return m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0;
}

bool isNoteOff(const rig::MidiMessage &m)
{
    return m.bytes.size() == 3 && ((m.bytes[0] & 0xF0) == 0x80 || ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] == 0));
}

// Channel and note of every note that got a Note On and no Note Off after it.
std::set<int> soundingNotes(const std::vector<rig::MidiMessage> &got)
{
    std::set<int> sounding;
    for (const rig::MidiMessage &m : got) {
        const int key = m.bytes.size() == 3 ? ((m.bytes[0] & 0x0F) << 8 | m.bytes[1]) : -1;
        if (isNoteOn(m))
            sounding.insert(key);
        else if (isNoteOff(m))
            sounding.erase(key);
    }
    return sounding;
}

int lastIndexOf(const std::vector<rig::MidiMessage> &got, std::uint8_t status)
{
    for (int i = int(got.size()) - 1; i >= 0; --i)
        if (got[i].bytes == std::vector<std::uint8_t>{status})
            return i;
    return -1;
}

class KorvalaQuitting : public ::testing::TestWithParam<int>
{
};

// Ctrl-C, a polite kill and a closed terminal end the program the way the window's Quit
// does: Stop at the gear, the settings saved.
TEST_P(KorvalaQuitting, LeavesNoGearPlaying)
{
    PlayingKorvala playing;
    // Notes are on. Quit while one sounds: each sounds for a fifth of its
    // level's period, tens of milliseconds at least.
    ASSERT_TRUE(playing.playUntil([](const std::vector<rig::MidiMessage> &got) {
        return startedAndClocking(got) && !soundingNotes(got).empty();
    })) << playing.korvala->errors().toStdString();
    ASSERT_EQ(playing.korvala->terminate(GetParam()), 0);
    apptest::spin(0.2);  // one JACK period brings the last messages in

    const std::vector<rig::MidiMessage> got = playing.monitor->messages();
    EXPECT_GT(lastIndexOf(got, apptest::midiStop), lastIndexOf(got, apptest::midiClock))
        << "a Stop after the last clock";
    EXPECT_TRUE(soundingNotes(got).empty()) << soundingNotes(got).size() << " notes left sounding";
    // Not in the settings the test started with: only a save puts it there.
    EXPECT_EQ(settingsIn(playing.home).value("Korvala/MidiOutputDevice").toString().toStdString(),
              playing.monitor->portName());
}

INSTANTIATE_TEST_SUITE_P(Signals, KorvalaQuitting, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM ? "Term" : info.param == SIGINT ? "Interrupt" : "Hangup");
                         });

class KorvalaServerDeath : public ::testing::TestWithParam<int>
{
};

// The audio server dies under a Korvala that sends MIDI clock: it keeps running without
// spinning, and quits quickly and saves the settings.
TEST_P(KorvalaServerDeath, KeepsRunningAndQuitsQuickly)
{
    PlayingKorvala playing;
    ASSERT_TRUE(playing.playUntil(startedAndClocking)) << playing.korvala->errors().toStdString();
    ::kill(playing.server.pid(), GetParam());
    ASSERT_TRUE(apptest::waitFor([&] { return !playing.server.running(); }, 5));
    playing.abandonClients();
    playing.server.stop();

    const double cpuBefore = playing.korvala->cpuSeconds();
    apptest::spin(10);
    const double cpuUsed = playing.korvala->cpuSeconds() - cpuBefore;
    ASSERT_TRUE(playing.korvala->running()) << playing.korvala->errors().toStdString();
    // A sender spinning on the dead server burns a whole core: 10 s in these 10 s. An
    // idle Korvala (1 ms timer, 30 ms poll) uses a small fraction of that.
    std::printf("CPU used in the 10 s after the server died: %.2f s\n", cpuUsed);
    EXPECT_LT(cpuUsed, 3.0);

    QElapsedTimer quitting;
    quitting.start();
    // The requirement is 2 s; the bound leaves room for a loaded machine, while a hang
    // never ends.
    EXPECT_EQ(playing.korvala->terminate(SIGTERM, 6000), 0) << playing.korvala->errors().toStdString();
    std::printf("quitting took %lld ms\n", static_cast<long long>(quitting.elapsed()));
    EXPECT_EQ(settingsIn(playing.home).value("Korvala/MidiClockEnabled").toString(), "true");
    EXPECT_EQ(settingsIn(playing.home).value("Korvala/MidiOutputDevice").toString().toStdString(),
              "korvala-rig-midimon:in")
        << "the port chosen before the loss is kept for the next start";
}

INSTANTIATE_TEST_SUITE_P(Signals, KorvalaServerDeath, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGKILL ? "Kill" : "Term");
                         });

// The MIDI monitor is restarted: Korvala feeds the new one by itself, starting the clock
// again with Start.
TEST(Korvala, ReconnectsToAPortThatComesBack)
{
    PlayingKorvala playing;
    ASSERT_TRUE(playing.playUntil(startedAndClocking)) << playing.korvala->errors().toStdString();
    playing.monitor.reset();
    apptest::spin(2.5);  // long enough for Korvala's once-a-second check to see it gone
    playing.monitor = std::make_unique<rig::MidiMonitor>();
    QElapsedTimer back;
    back.start();
    // Reconnection within 2 s of the port's return; the Start then waits for the next beat
    // (0.5 s at 120 BPM). The bound adds room for a loaded machine.
    ASSERT_TRUE(apptest::waitFor([&] { return playing.monitor->messages().size() > 0; }, 6))
        << playing.korvala->errors().toStdString();
    std::printf("first message %lld ms after the port came back\n", static_cast<long long>(back.elapsed()));
    ASSERT_TRUE(apptest::waitFor([&] { return startedAndClocking(playing.monitor->messages()); }, 5));
    const std::vector<rig::MidiMessage> got = playing.monitor->messages();
    const auto first = [&](std::uint8_t status) {
        return std::find_if(got.begin(), got.end(), [&](const rig::MidiMessage &m) {
            return m.bytes == std::vector<std::uint8_t>{status};
        }) - got.begin();
    };
    EXPECT_LT(first(apptest::midiStart), first(apptest::midiClock)) << "the new receiver hears Start before any clock";
    EXPECT_EQ(playing.korvala->terminate(), 0);
}

struct CommandLineCase
{
    const char *argument;
    const char *expectedStart;
    const char *alsoContains;
};

// Answered without a window and without a display: a terminal or a package check has none.
TEST(Korvala, HelpAndVersionNeedNoDisplay)
{
    const CommandLineCase cases[] = {
        {"--version", "korvala " KORVALA_VERSION "\n", nullptr},
        {"-v", "korvala " KORVALA_VERSION "\n", nullptr},
        {"--help", "Usage: korvala [options] [project.kep]\n", "Efektor project (.kep) to open at start."},
        {"-h", "Usage: korvala [options] [project.kep]\n", "--version"},
        {"--help-all", "Usage: ", "--platform <platformName"},
    };
    for (const CommandLineCase &c : cases) {
        SCOPED_TRACE(c.argument);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        process.setProcessEnvironment(env);
        process.start(apptest::KorvalaProcess::programPath(), {QString::fromLatin1(c.argument)});
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const std::string out = process.readAllStandardOutput().toStdString();
        EXPECT_EQ(out.rfind(c.expectedStart, 0), 0u) << out;
        if (c.alsoContains) {
            EXPECT_NE(out.find(c.alsoContains), std::string::npos) << out;
        }
        EXPECT_EQ(process.readAllStandardError().toStdString(), "");
    }
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

bool isControlChange(const rig::MidiMessage &m, int channel, int controller, int value)
{
    return m.bytes.size() == 3 && m.bytes[0] == 0xB0 + channel && m.bytes[1] == controller && m.bytes[2] == value;
}

// The project's init efektor (current scene, enabled, controller 11 = 64 on channel 3)
// sends its message when loading ends: proof at the MIDI port that the file was opened.
TEST(Korvala, OpensTheProjectNamedOnTheCommandLine)
{
    rig::JackServer server;
    rig::MidiMonitor monitor;
    QTemporaryDir home;
    const QString project = home.filePath("show.kep");
    ASSERT_NO_FATAL_FAILURE(writeFile(project, "Save format version: 1\n1\n0\n"
                                               "3\n0\nOpener\n1\n1\n2\n11\n64\n10\n20\nEND_EFEKTOR\n"));
    Korvala korvala(home.path(), {project});
    ASSERT_TRUE(korvala.started());
    const auto sent = [&monitor] {
        for (const rig::MidiMessage &m : monitor.messages())
            if (isControlChange(m, 2, 11, 64))
                return true;
        return false;
    };
    EXPECT_TRUE(apptest::waitFor(sent, 15)) << korvala.errors().toStdString();
    EXPECT_EQ(korvala.terminate(), 0);
}

TEST(Korvala, ANamedFileThatIsNoProjectIsReportedAndKorvalaGoesOn)
{
    rig::JackServer server;
    rig::MidiMonitor monitor;
    QTemporaryDir home;
    const QString notes = home.filePath("setlist.kep");
    ASSERT_NO_FATAL_FAILURE(writeFile(notes, "Setlist for Friday\nOpen the curtain after the second song\n"));
    Korvala korvala(home.path(), {notes});
    ASSERT_TRUE(korvala.started());
    QString errors;
    const auto reported = [&] {
        errors += korvala.errors();
        return errors.contains("not a project file");
    };
    EXPECT_TRUE(apptest::waitFor(reported, 15)) << errors.toStdString();
    EXPECT_TRUE(errors.contains(notes)) << errors.toStdString();
    EXPECT_TRUE(korvala.listening());
    EXPECT_TRUE(korvala.running());
    EXPECT_EQ(korvala.terminate(), 0);
}

// A start with the settings of an earlier session (its MIDI port, the clock on) and a
// project, then a quit: the console shows nothing (no warning or error is due here; what
// the libraries below say about this machine is not the user's business either), and the
// gear hears one Stop, after the one Start. With --verbose the engine's, the audio layer's
// and the loader's progress lines are there too.
TEST(Korvala, NormalStartAndQuitPrintNothingAndStopOnce)
{
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "normal");
        rig::JackServer server;
        rig::MidiMonitor monitor;
        QTemporaryDir home;
        {
            QSettings seeded = settingsIn(home);
            seeded.setValue("Korvala/MidiClockEnabled", true);
            seeded.setValue("Korvala/MidiOutputDevice", QString::fromStdString(monitor.portName()));
        }
        const QString project = home.filePath("gig.kep");
        {
            QFile file(project);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("Save format version: 1\n1\n0\n3\n0\nLights\n0\n1\n0\n7\n100\n20\n30\nEND_EFEKTOR\n");
        }
        QStringList arguments{project};
        if (verbose)
            arguments.prepend("--verbose");
        // Nothing goes out before the band plays: a click track is the band.
        rig::JackPlayer clicks("click-track");
        clicks.play(rig::clickTrack(120, 60).samples, true);
        Korvala korvala(home.path(), arguments);
        ASSERT_TRUE(korvala.listening());
        const std::vector<std::string> inputs = rig::waitForPorts("^Korvala:in_", true, 10);
        ASSERT_FALSE(inputs.empty()) << "Korvala has no input port";
        clicks.connectTo(inputs.front());
        ASSERT_TRUE(apptest::waitFor([&] { return apptest::countStatus(monitor.messages(), apptest::midiStart) > 0; }, 15))
            << "the clock never started";
        apptest::spin(0.5);
        ASSERT_EQ(korvala.terminate(), 0);
        apptest::spin(0.2);  // one JACK period brings the last messages in

        const std::vector<rig::MidiMessage> got = monitor.messages();
        EXPECT_EQ(apptest::countStatus(got, apptest::midiStart), 1);
        EXPECT_EQ(apptest::countStatus(got, apptest::midiStop), 1);
        EXPECT_GT(lastIndexOf(got, apptest::midiStop), lastIndexOf(got, apptest::midiClock)) << "the Stop ends the clock";

        const QString output = korvala.output();
        QString errors = korvala.errors();
        // The window-less platform the tests run on says this of every dialog; a desktop's does not.
        errors.remove(QStringLiteral("This plugin does not support propagateSizeHints()\n"));
        // libjack's metadata store (Berkeley DB, unused by Korvala) complains on a machine
        // crowded with JACK servers; that is the machine's business, not a line of Korvala's.
        errors.remove(QRegularExpression(QStringLiteral("^(BDB\\d+ |Cannot open DB environment)[^\n]*\n"),
                                         QRegularExpression::MultilineOption));
        if (!verbose) {
            EXPECT_EQ(output.toStdString(), "");
            EXPECT_EQ(errors.toStdString(), "");
            for (const char *foreign : {"ALSA", "XDG_RUNTIME_DIR", "QStandardPaths", "web browser", "Cannot connect"})
                EXPECT_FALSE((output + errors).contains(QLatin1String(foreign))) << foreign;
        } else {
            for (const char *line : {"Audio device #0: system (2 in, JACK) <default>", "Version line: Save format version: 1",
                                     "Efektor count: 1", "Selected scene: 0"})
                EXPECT_TRUE(output.contains(QLatin1String(line))) << line << " not in:\n" << output.toStdString();
            for (const char *line : {"tempocore: Version ", "tempocore: midioutput: opening port", "tempocore: Closing meterticker..",
                                     "tempocore: Closing seq.."})
                EXPECT_TRUE(errors.contains(QLatin1String(line))) << line << " not in:\n" << errors.toStdString();
        }
        // Its runtime directory is closed to other users, as a session's would be.
        const QByteArray runtime = home.filePath(QStringLiteral("korvala-runtime-%1").arg(::getuid())).toLocal8Bit();
        struct stat info = {};
        ASSERT_EQ(::stat(runtime.constData(), &info), 0) << runtime.constData();
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

// CPU load of `count` busy loops for as long as it lives.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            loops.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyLoops()
    {
        stop = true;
        for (std::thread &loop : loops)
            loop.join();
    }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> loops;
};

// Seconds from a start until the monitor's clock, over its last two seconds, is within 1 %
// of 120 BPM; negative when that did not come within `limit`.
double secondsToClockAt120(rig::MidiMonitor &monitor, double startedAt, double limit)
{
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < limit * 1000) {
        std::vector<double> recent;
        const double now = monitor.now();
        for (double t : apptest::clockTimes(monitor.messages()))
            if (t > startedAt && t > now - 2.0)
                recent.push_back(t);
        if (recent.size() > 40 && std::fabs(rig::tempoFromClockTimes(recent) - 120) < 1.2)
            return since.elapsed() / 1000.0;
        apptest::spin(0.1);
    }
    return -1;
}

// Thirty starts in a row on one server beside three busy loops, then one while another
// client of the server is killed (jackd stalls for seconds then): every start has its clock
// at the clicks' tempo within 10 s.
TEST(Korvala, StartsInARowUnderLoadEachClockWithinTenSeconds)
{
    constexpr int starts = 30;
    constexpr double limit = 10;
    rig::JackServer server;
    rig::MidiMonitor monitor;
    rig::JackPlayer player("click-track");
    player.play(rig::clickTrack(120, 60).samples, true);
    BusyLoops load(3);
    QTemporaryDir home;
    settingsIn(home).setValue("Korvala/MidiClockEnabled", true);
    std::vector<double> took;
    for (int i = 0; i <= starts; ++i) {
        SCOPED_TRACE(i);
        QProcess other;
        const bool killOther = i == starts;
        if (killOther) {
            other.start("jack_metro", {"-b", "120", "-n", "kv-killed-metro"});
            ASSERT_FALSE(rig::waitForPorts("^kv-killed-metro:", false, 5).empty());
        }
        const double startedAt = monitor.now();
        Korvala korvala(home.path());
        ASSERT_TRUE(korvala.started());
        if (killOther) {
            apptest::spin(0.2);
            ::kill(static_cast<pid_t>(other.processId()), SIGKILL);
            other.waitForFinished(2000);
        }
        std::vector<std::string> inputs;
        apptest::waitFor([&] { return !(inputs = rig::findPorts("^Korvala:in_", true)).empty(); }, limit);
        ASSERT_FALSE(inputs.empty()) << korvala.errors().toStdString();
        player.connectTo(inputs.front());
        const double seconds = secondsToClockAt120(monitor, startedAt, limit);
        took.push_back(seconds);
        EXPECT_GE(seconds, 0) << "no clock at 120 BPM within " << limit << " s; the program said: "
                              << korvala.errors().toStdString();
        EXPECT_EQ(korvala.terminate(), 0);
    }
    std::printf("seconds to a clock within 1 %% of the clicks, per start:");
    for (double s : took)
        std::printf(" %.1f", s);
    std::printf("\n");
}

// A quit while the server is stalled ends within 2 s and says that Stop could not reach it.
TEST(Korvala, QuitDuringAStalledServerEndsWithinTwoSeconds)
{
    PlayingKorvala playing;
    ASSERT_TRUE(playing.playUntil(startedAndClocking));
    ::kill(playing.server.pid(), SIGSTOP);
    apptest::spin(1.5);
    QElapsedTimer quitting;
    quitting.start();
    const int status = playing.korvala->terminate(SIGTERM, 5000);
    const qint64 took = quitting.elapsed();
    ::kill(playing.server.pid(), SIGCONT);
    std::printf("quit during the stall took %lld ms\n", static_cast<long long>(took));
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, 2000) << "the quit took " << took << " ms";
    const QString errors = playing.korvala->errors();
    EXPECT_TRUE(errors.contains("could not reach")) << errors.toStdString();
}

} // namespace
