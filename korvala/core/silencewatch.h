// SilenceWatch: what "Stop on silence" and a quiet input do to the session, decided from
// the input level reports and the tracker's confidence, on the GUI thread.
// - The "MIDI clock" and "MIDI events" switches are the performer's own. Silence never
//   changes them: a silence pause holds the clock (one Stop) and the notes in the session,
//   and ending it brings back exactly what is switched on (the clock with a Start at the
//   next beat).
// - Silence is declared once the level stayed below the threshold for more than the
//   release (in level reports, one per poll; the dial's 85 is about 2.5 s), so the gaps
//   between drum hits never count as silence. A beat lost with "Stop on silence" on pauses
//   too. Music, or switching "Stop on silence" off, ends the pause.
// - With "Stop on silence" off a quiet input holds the grid instead (the tracker guesses
//   wildly on nothing), once there has been a steady beat to hold.
#ifndef KORVALA_SILENCEWATCH_H
#define KORVALA_SILENCEWATCH_H

class Session;

class SilenceWatch
{
public:
    // Why the clock and the notes are paused.
    enum class Pause { None, Silence, BeatLost };

    // The dial's and the slider's defaults of the silence dialog.
    static constexpr double defaultThresholdDb = -35.0;

    explicit SilenceWatch(Session &session) : session(session) {}

    void setStopOnSilence(bool on);
    bool stopOnSilence() const { return stopOn; }
    void setThreshold(double db) { thresholdDb = db; }
    double threshold() const { return thresholdDb; }
    // In level reports; 0 calls the first quiet report silence.
    void setRelease(double reports) { releaseReports = reports; }
    double release() const { return releaseReports; }

    // A level report (dB), which the session sends only when the level changes.
    void levelReport(double db);
    // Every poll: a poll without a report since the previous one means the last level
    // still holds, so it counts once more (digital silence is reported once).
    void polled();
    // The tracker's confidence (a ConfidenceState) as last polled.
    void setConfidence(int confidence);
    int confidence() const { return shownConfidence; }

    Pause pause() const { return current; }

private:
    void count(double db);
    void apply();

    Session &session;
    bool stopOn = false;
    double thresholdDb = defaultThresholdDb;
    double releaseReports = 0.0;
    // Quiet reports in a row while "Stop on silence" is on, and whatever it says.
    int silenceCount = 0;
    int quietCount = 0;
    double lastLevel = 0.0;
    bool reportSincePoll = false;
    // -1 before the first poll.
    int shownConfidence = -1;
    Pause current = Pause::None;
};

#endif
