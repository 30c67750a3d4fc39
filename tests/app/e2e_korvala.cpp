// The real korvala program on the rig: a click track into its PortAudio input comes out
// as MIDI clock at the click tempo; closing it saves the settings; without any MIDI
// output port it shows the MIDI error dialog instead of the main window; its command line;
// a normal start prints only Korvala's own lines.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "apprig.h"

namespace {

const char *const korvalaProgram = KORVALA_BINARY_DIR "/korvala/korvala";

class Korvala
{
public:
    explicit Korvala(const QString &configHome, const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // As after a login without a session: Qt would warn about it.
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", configHome);
        process.setProcessEnvironment(env);
        process.start(QString::fromLatin1(korvalaProgram), arguments);
    }
    ~Korvala()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool started() { return process.waitForStarted(5000); }
    // Started, and its audio stream runs on the rig's server.
    bool listening()
    {
        return started() && apptest::waitFor([] { return !apptest::streamInputPorts().empty(); }, 10);
    }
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
    ASSERT_TRUE(korvala.listening());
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
        process.start(QString::fromLatin1(korvalaProgram), {QString::fromLatin1(c.argument)});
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

// What the libraries below say about this machine (no ALSA sequencer, no session runtime
// directory) is not the user's business; Korvala's own lines stay.
TEST(Korvala, NormalStartPrintsOnlyItsOwnLines)
{
    rig::JackServer server;
    rig::MidiMonitor monitor;
    QTemporaryDir home;
    Korvala korvala(home.path());
    ASSERT_TRUE(korvala.listening());
    apptest::spin(1);
    ASSERT_EQ(korvala.terminate(), 0);

    const QString output = korvala.output();
    const QString errors = korvala.errors();
    const QString all = output + errors;
    EXPECT_TRUE(output.contains("Audio device #0: system (2 in 2 out) <default>")) << output.toStdString();
    for (const char *foreign : {"ALSA", "XDG_RUNTIME_DIR", "QStandardPaths", "web browser", "Cannot connect"})
        EXPECT_FALSE(all.contains(QLatin1String(foreign))) << foreign << " in:\n" << all.toStdString();
    for (const QString &stream : {output, errors}) {
        QStringList lines = stream.split('\n');
        lines.removeLast();  // after the last line feed
        EXPECT_FALSE(lines.contains(QString())) << "blank line in:\n" << stream.toStdString();
    }
    // Its runtime directory is closed to other users, as a session's would be.
    const QByteArray runtime = home.filePath(QStringLiteral("korvala-runtime-%1").arg(::getuid())).toLocal8Bit();
    struct stat info = {};
    ASSERT_EQ(::stat(runtime.constData(), &info), 0) << runtime.constData();
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
