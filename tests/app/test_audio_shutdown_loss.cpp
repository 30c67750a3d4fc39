// Korvala closed right after its JACK server vanished, before any poll noticed: no hang,
// no abort inside PortAudio's JACK back end.
#include <gtest/gtest.h>

#include "watchdog.h"
#include "windowrig.h"

using rig::Watchdog;

namespace {

// The server goes away and Korvala is closed before any poll noticed it.
TEST(AudioFailure, ShutdownRightAfterServerLossDoesNotAbort)
{
    apptest::clearKorvalaSettings();
    apptest::EngineRig rig;
    ASSERT_TRUE(rig.start());
    auto window = std::make_unique<MainWindow>(rig.releaseBridge());
    apptest::spin(0.3);
    // libjack crashes when a client of a dead server is closed: the rig's MIDI sink goes first.
    rig.monitor.reset();
    rig.server->stop();
    Watchdog watchdog(20);
    testing::internal::CaptureStderr();
    window->close();
    window.reset();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the audio server is no longer running"), std::string::npos) << said;
}

} // namespace
