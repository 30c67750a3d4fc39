#include "silencewatch.h"

#include "confidencegate.h"
#include "session.h"

void SilenceWatch::setStopOnSilence(bool on)
{
    stopOn = on;
    if (!stopOn)
        silenceCount = 0;
    apply();
}

void SilenceWatch::levelReport(double db)
{
    lastLevel = db;
    reportSincePoll = true;
    count(db);
    apply();
}

void SilenceWatch::polled()
{
    if (!reportSincePoll) {
        count(lastLevel);
        apply();
    }
    reportSincePoll = false;
}

void SilenceWatch::setConfidence(int confidence)
{
    shownConfidence = confidence;
    apply();
}

void SilenceWatch::count(double db)
{
    const bool quiet = db < thresholdDb;
    silenceCount = stopOn && quiet ? silenceCount + 1 : 0;
    quietCount = quiet ? quietCount + 1 : 0;
}

// The session hears only changes.
void SilenceWatch::apply()
{
    const bool silent = stopOn && silenceCount > releaseReports;
    const bool paused = silent || (stopOn && shownConfidence == CONFIDENCE_LOST);
    if (session.isSilencePaused() != paused)
        session.setSilencePause(paused);
    // Before the first steady beat there is no grid to hold.
    const bool held = !stopOn && quietCount > releaseReports && shownConfidence != CONFIDENCE_LISTENING;
    if (session.isSilenceHeld() != held)
        session.setSilenceHold(held, quietCount * Session::pollIntervalMs / 1000.0);
    current = silent ? Pause::Silence : paused ? Pause::BeatLost : Pause::None;
}
