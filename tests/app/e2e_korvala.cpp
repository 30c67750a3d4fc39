// The real korvala program on the rig: a click track into its PortAudio input comes out
// as MIDI clock at the click tempo; closing it saves the settings; without any MIDI
// output port it shows the MIDI error dialog instead of the main window.
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include "apprig.h"

namespace {

const char *const korvalaProgram = KORVALA_BINARY_DIR "/korvala/korvala";

class Korvala
{
public:
    explicit Korvala(const QString &configHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        // The destructor stops the program, but a test process that dies first (a crash, a
        // sanitizer halting it, a timeout) runs no destructor: the kernel stops it then.
        const pid_t testProcess = getpid();
        process.setChildProcessModifier([testProcess] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != testProcess)
                _exit(127);
        });
        process.start(QString::fromLatin1(korvalaProgram), {});
    }
    ~Korvala()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool started() { return process.waitForStarted(5000); }
    // A polite kill closes the window the normal way.
    int terminate()
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    bool running() const { return process.state() == QProcess::Running; }
    QString errors() { return QString::fromLocal8Bit(process.readAllStandardError()); }
    QString output() { return QString::fromLocal8Bit(process.readAllStandardOutput()); }

    QProcess process;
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
    ASSERT_TRUE(korvala.started());
    ASSERT_TRUE(apptest::waitFor([] { return !apptest::streamInputPorts().empty(); }, 10));
    ASSERT_TRUE(korvala.running());
    ASSERT_EQ(korvala.terminate(), 0);

    QSettings saved = settingsIn(home);
    EXPECT_EQ(saved.value("Korvala/MidiOutputDevice").toString().toStdString(), monitor.portName());
    EXPECT_EQ(saved.value("Korvala/MidiClockEnabled").toString(), "false");
    EXPECT_EQ(saved.value("Korvala/MidiNoteEnabled").toString(), "true");
    EXPECT_EQ(saved.value("Korvala/SendPhase").toString(), "true");
    EXPECT_TRUE(saved.contains("Korvala/HalfLife"));
    EXPECT_TRUE(saved.contains("MainWindow/Position"));
    EXPECT_TRUE(korvala.output().contains("Audio device #0: system (2 in 2 out) <default>"));
}

TEST(Korvala, WithoutMidiPortShowsTheMidiErrorDialog)
{
    rig::JackServer server;  // audio, but no client with a MIDI input port
    QTemporaryDir home;
    Korvala korvala(home.path());
    ASSERT_TRUE(korvala.started());
    apptest::spin(2);
    EXPECT_TRUE(korvala.running()) << "the dialog keeps the program open";
    EXPECT_EQ(korvala.terminate(), 0);
    const QString errors = korvala.errors();
    EXPECT_TRUE(errors.contains("No active MIDI devices found.")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("Failed to initialize tempocore")) << errors.toStdString();
    // No main window ran, so nothing was saved.
    EXPECT_FALSE(QDir(home.path()).exists("Lindqvo/Korvala.conf"));
}

} // namespace
