// The session's settings in a real settings file: defaults for a fresh install, values out of
// range brought into range, everything written read back, and saved devices that are not in
// use kept. The devices on the real engine are in test_session.cpp.
#include "sessionsettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

class SettingsFile : public ::testing::Test
{
protected:
    QSettings file() const { return QSettings(dir.filePath("korvala.ini"), QSettings::IniFormat); }
    QTemporaryDir dir;
};

TEST_F(SettingsFile, AFreshInstallSendsTheClockAloneWithTheTrackersDefaults)
{
    const sessionsettings::Values values = sessionsettings::read(file());
    EXPECT_TRUE(values.midiClock);
    EXPECT_FALSE(values.midiNotes);
    EXPECT_FALSE(values.sendPhase);
    EXPECT_FALSE(values.link);
    EXPECT_FALSE(values.jackTransport);
    EXPECT_TRUE(values.oscTarget.isEmpty());
    EXPECT_EQ(values.halfLifeTenths, sessionsettings::defaultHalfLifeTenths);
    EXPECT_EQ(values.tempoRange, 0);
    EXPECT_FALSE(values.antiLatency || values.silenceThreshold || values.silenceRelease);
    EXPECT_FALSE(values.audioInput || values.audioChannels || values.midiOutput);
}

TEST_F(SettingsFile, WhatIsWrittenIsReadBack)
{
    sessionsettings::Values written;
    written.halfLifeTenths = 45;
    written.midiClock = false;
    written.midiNotes = true;
    written.sendPhase = true;
    written.link = true;
    written.jackTransport = true;
    written.oscTarget = QStringLiteral("127.0.0.1:9000");
    written.antiLatency = 0.125;
    written.tempoRange = 2;
    written.silenceThreshold = -42;
    written.silenceRelease = 85;
    written.audioInput = QStringLiteral("Scarlett 2i2: capture");
    written.audioChannels = std::vector<int>{1, 0};
    written.midiOutput = QStringLiteral("Korvala:midi_out");
    {
        QSettings settings = file();
        sessionsettings::write(settings, written);
    }
    const sessionsettings::Values read = sessionsettings::read(file());
    EXPECT_EQ(read.halfLifeTenths, 45);
    EXPECT_FALSE(read.midiClock);
    EXPECT_TRUE(read.midiNotes);
    EXPECT_TRUE(read.sendPhase);
    EXPECT_TRUE(read.link);
    EXPECT_TRUE(read.jackTransport);
    EXPECT_EQ(read.oscTarget, written.oscTarget);
    EXPECT_EQ(read.antiLatency, written.antiLatency);
    EXPECT_EQ(read.tempoRange, 2);
    EXPECT_EQ(read.silenceThreshold, -42);
    EXPECT_EQ(read.silenceRelease, 85);
    EXPECT_EQ(read.audioInput, written.audioInput);
    EXPECT_EQ(read.audioChannels, written.audioChannels);
    EXPECT_EQ(read.midiOutput, written.midiOutput);
}

// What a hand-edited or older file may hold.
struct RangeCase
{
    const char *what;
    const char *key;
    QVariant stored;
    double antiLatency;
    int tempoRange;
};
std::ostream &operator<<(std::ostream &os, const RangeCase &c)
{
    return os << c.what;
}

class OutOfRange : public SettingsFile, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(OutOfRange, IsBroughtIntoRange)
{
    const RangeCase &c = GetParam();
    file().setValue(c.key, c.stored);
    const sessionsettings::Values values = sessionsettings::read(file());
    EXPECT_EQ(values.antiLatency.value_or(0.0), c.antiLatency);
    EXPECT_EQ(values.tempoRange, c.tempoRange);
}

INSTANTIATE_TEST_SUITE_P(
    Values, OutOfRange,
    ::testing::Values(RangeCase{"anti-latency beyond the slider", "Korvala/AntiLatency", 7.0,
                                sessionsettings::maxAntiLatencySeconds, 0},
                      RangeCase{"negative anti-latency", "Korvala/AntiLatency", -0.2, 0.0, 0},
                      RangeCase{"anti-latency that is no number", "Korvala/AntiLatency", QStringLiteral("fast"), 0.0,
                                0},
                      RangeCase{"a tempo range past the last", "Korvala/TempoRange", 3, 0.0, 0},
                      RangeCase{"a negative tempo range", "Korvala/TempoRange", -1, 0.0, 0},
                      RangeCase{"the last tempo range", "Korvala/TempoRange", 2, 0.0, 2}));

// A device that was not found at start is not in use, and its name must survive the close.
TEST_F(SettingsFile, SavedDevicesStayUnlessTheDefaultInputWasChosen)
{
    sessionsettings::Values saved;
    saved.audioInput = QStringLiteral("unplugged card");
    saved.midiOutput = QStringLiteral("unplugged synth");
    {
        QSettings settings = file();
        sessionsettings::write(settings, saved);
        sessionsettings::write(settings, sessionsettings::Values());
    }
    sessionsettings::Values read = sessionsettings::read(file());
    EXPECT_EQ(read.audioInput, saved.audioInput);
    EXPECT_EQ(read.midiOutput, saved.midiOutput);

    sessionsettings::Values defaultInput;
    defaultInput.forgetAudioInput = true;
    {
        QSettings settings = file();
        sessionsettings::write(settings, defaultInput);
    }
    read = sessionsettings::read(file());
    EXPECT_FALSE(read.audioInput);
    EXPECT_EQ(read.midiOutput, saved.midiOutput);
}

} // namespace
