// Start-up without the libraries' chatter: the private runtime directory and the filter
// over RtMidi's reports at engine start.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "startupquiet.h"

namespace {

// Runs the runtime directory set-up with TMPDIR at a fresh folder and XDG_RUNTIME_DIR as
// given (null: unset), and restores both afterwards.
class RuntimeDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // Copied into a string, because the pointer from getenv may not survive the setenv and
        // unsetenv calls that follow.
        saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        // Kept apart from the text: a variable set to an empty string and an unset one both save
        // as "", but must be restored differently.
        hadValue = std::getenv("XDG_RUNTIME_DIR") != nullptr;
        ::setenv("TMPDIR", tmp.path().toLocal8Bit().constData(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override
    {
        ::unsetenv("TMPDIR");
        if (hadValue)
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Unset reads as "", since a std::string must not be built from a null pointer.
    std::string runtimeDir() const { return std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : ""; }
    QString ownName() const { return tmp.filePath(QStringLiteral("korvala-runtime-%1").arg(::getuid())); }
    // lstat does not follow symlinks, so a link to a directory fails S_ISDIR here. A missing path
    // gives 0, which fails the type check as well as the permission check.
    static unsigned modeOf(const std::string &path)
    {
        struct stat info = {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
    }

    QTemporaryDir tmp;
    std::string saved;
    bool hadValue = false;
};

TEST_F(RuntimeDir, UnsetBecomesAPrivateDirectoryThatLaterStartsReuse)
{
    useOwnRuntimeDirWhenUnset();
    EXPECT_EQ(runtimeDir(), ownName().toStdString());
    EXPECT_TRUE(S_ISDIR(modeOf(runtimeDir())));
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for others.
    EXPECT_EQ(modeOf(runtimeDir()) & 0777, 0700u);

    ::unsetenv("XDG_RUNTIME_DIR");
    // Stands for a second start: the directory from the first call exists now and must be accepted
    // under the same name.
    useOwnRuntimeDirWhenUnset();
    EXPECT_EQ(runtimeDir(), ownName().toStdString());
}

TEST_F(RuntimeDir, ASetVariableStaysAsItIs)
{
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    useOwnRuntimeDirWhenUnset();
    // Only the text is compared; the path need not exist.
    EXPECT_EQ(runtimeDir(), "/run/user/4242");
    EXPECT_FALSE(QFile::exists(ownName()));
}

// Someone may have put something under the name first: it is never used.
TEST_F(RuntimeDir, WhatIsNotOurPrivateDirectoryUnderTheNameIsLeftAlone)
{
    const QString open = tmp.filePath("open");
    ASSERT_TRUE(QDir().mkdir(open));
    // mkdir's mode is cut by the umask, so the permissions are set explicitly.
    ASSERT_EQ(::chmod(open.toLocal8Bit().constData(), 0777), 0);
    const struct
    {
        const char *what;
        // Puts the obstacle at the given name and returns whether that worked.
        std::function<bool(const QString &)> make;
    } cases[] = {
        {"a symlink to an open directory", [&](const QString &name) { return QFile::link(open, name); }},
        {"a directory open to others",
         [&](const QString &name) { return QDir().mkdir(name) && ::chmod(name.toLocal8Bit().constData(), 0777) == 0; }},
        {"a file", [&](const QString &name) {
             QFile file(name);
             return file.open(QIODevice::WriteOnly);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ::unsetenv("XDG_RUNTIME_DIR");
        // Removes a file or the symlink itself; the recursive removal below then handles a real
        // directory. In the other order it could reach through the link into the open directory.
        QFile::remove(ownName());
        QDir(ownName()).removeRecursively();
        ASSERT_TRUE(c.make(ownName()));
        useOwnRuntimeDirWhenUnset();
        ASSERT_FALSE(runtimeDir().empty());
        EXPECT_NE(runtimeDir(), ownName().toStdString());
        // rfind with position 0 tests for a prefix: the replacement sits in the same folder and
        // differs only after the shared start of the name.
        EXPECT_EQ(runtimeDir().rfind(tmp.path().toStdString() + "/korvala-runtime-", 0), 0u) << runtimeDir();
        EXPECT_TRUE(S_ISDIR(modeOf(runtimeDir())));
        EXPECT_EQ(modeOf(runtimeDir()) & 0777, 0700u);
        // A chmod through the symlink would show up here.
        EXPECT_EQ(modeOf(open.toStdString()) & 0777, 0777u) << "the open directory was changed";
    }
}

TEST(MidiProbeNoise, OnlyTheMissingSequencerReportAndBlankLinesGo)
{
    const struct
    {
        // In the last case the empty line and the one of spaces go, and the unfinished "second"
        // gains a line end.
        std::string written, passedOn;
    } cases[] = {
        {"\nMidiOutAlsa::initialize: error creating ALSA sequencer client object.\n\n", ""},
        {"\nMidiOutJack::openPort: JACK error creating port\n\n", "MidiOutJack::openPort: JACK error creating port\n"},
        {"first\n\n  \nsecond", "first\nsecond\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        std::ostringstream terminal;
        // Redirected before the filter is built, so that what the filter passes on lands in the
        // string.
        std::streambuf *real = std::cerr.rdbuf(terminal.rdbuf());
        {
            MidiProbeNoiseFilter filter;
            std::cerr << c.written;
            // An ASSERT would return here and leave std::cerr pointing at a destroyed buffer.
            EXPECT_EQ(terminal.str(), "") << "passed on before the filter ended";
        }
        // Must come before the string stream goes out of scope.
        std::cerr.rdbuf(real);
        EXPECT_EQ(terminal.str(), c.passedOn);
    }
}

} // namespace
