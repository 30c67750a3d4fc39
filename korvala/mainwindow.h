// MainWindow: the narrow permanent panel. Shows the tracked meter and the input level,
// holds the MIDI switches, the tempo range and half-life controls, shows what the "Stop on
// silence" watch decides, and loads and saves the settings. It owns the session.
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <optional>

class EfektorList;
class NomusicDialog;
class ProjectFile;
class QCheckBox;
class QLabel;
class QMenu;
class QMessageBox;
class QCloseEvent;
class QMoveEvent;
class Session;
class MidiInput;
class QAction;
class QToolButton;
#include "session.h"
#include "sessionsettings.h"
#include "silencewatch.h"

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(Session *session, QWidget *parent = nullptr);
    ~MainWindow() override;

    Session *getSession() const { return session; }

    // The MIDI phase controller switch, which the session holds; saved with the settings.
    bool sendPhaseFlag() const;
    void setSendPhaseFlag(bool on);
    // The "MIDI events" check box (per-level notes); the efektor list mutes it during solo.
    QCheckBox *midiNoteEnableBox() const;

    void setSilenceThreshold(double db) { silenceWatch.setThreshold(db); }
    void setSilenceRelease(double reports) { silenceWatch.setRelease(reports); }
    double getSilenceThreshold() const { return silenceWatch.threshold(); }
    double getSilenceRelease() const { return silenceWatch.release(); }
    bool getStopOnSilence() const { return silenceWatch.stopOnSilence(); }
    int getTempoPreset() const { return tempoPreset; }
    NomusicDialog *silenceDialog() const { return nomusicDialog; }

    // The efektor list window, created once, with this window as its parent, before the
    // "Efektors" button can first be used. Null while no list exists.
    void setEfektorList(EfektorList *list);
    EfektorList *getEfektorList() const { return efektorList; }
    // What the "Efektors" button does: the list at its place, shown.
    void showEfektorList();
    // The project's file and its menu actions; null while no list exists.
    ProjectFile *getProjectFile() const { return projectFile; }

    // Where the resync button restarts the clock: the next beat unless the bar was chosen.
    Session::MeterLevel getResyncAt() const { return resyncAt; }
    void setResyncAt(Session::MeterLevel at);
    // The footswitch input (open on the saved port, if any).
    MidiInput *getMidiInput() const { return midiInput; }

public slots:
    // What the window's buttons do, also for the footswitch.
    void toggleHold();
    // A tap of the beat the band plays (the Tap button, the key B, the footswitch);
    // secondsAgo: how long its message took to arrive.
    void tap(double secondsAgo = 0.0);
    void resyncClock();
    void stepTempoRange();
    void inputLevelDbChange(double db);
    void bpmChange(double bpm);
    void launchSettings();
    void launchAbout();
    void showAudioProblem(const QString &message);
    // Shows what became of the MIDI output; an empty message takes the notice away.
    void showMidiState(int state, const QString &message);
    // The audio server stalled (no cycle for over a second), or runs again.
    void showAudioServerStall(bool stalled, const QString &message);
    void showEngineError(const QString &message);
    // The current scene's number (1..16) and name, under the tempo.
    void showScene(int number, const QString &name);

protected:
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_midiClockEnable_stateChanged(int state);
    void on_midiClockResetButton_clicked();
    void on_midiNoteEnable_stateChanged(int state);
    void on_midiMapButton_clicked();
    void on_nonMusicCheck_clicked();
    void on_silenceSettingsButton_clicked();
    void on_tempoButton_pressed();
    void on_robustSlider_valueChanged(int value);
    void on_robustSlider_sliderMoved(int value);
    void on_effects_clicked();
    void on_DMXButton_clicked();

private:
    // ---- Link switch (tempo outputs) ----
    void createLinkSwitch();
    void readTempoOutputSettings(const sessionsettings::Values &saved);
    void writeTempoOutputSettings(sessionsettings::Values &values) const;
    void showLinkPeers();
    QCheckBox *linkEnable = nullptr;
    // What the switch's text shows: the peers, or linkOffPeers for the plain "Link".
    static constexpr int linkOffPeers = -1;
    int shownLinkPeers = linkOffPeers - 1;

    void createMenus();
    void readSettings();
    void placeWindow(const QVariant &saved);
    void selectTempoPreset(int preset);
    void writeSettings();
    void setHalfLife(int tenths);
    void setBlinkersFollow(bool follow);
    void levelPolled();
    void showSilencePause();
    void addTempoRows();
    void fitTempoNumber();
    void showTempoDial();
    QSize defaultSize() const;
    void keepOnScreen();
    void pollConfidence();
    void showConfidence(int confidence);
    void createStageControls();
    void showHold(bool inForce);
    void createTapControls();
    void showTapLevel(int level);
    void createFootswitch();
    void runPedalAction(int action);
    void selectSceneFromPedal(int program);

    int tempoPreset;
    EfektorList *efektorList;
    Ui::MainWindow *ui;
    // The saved audio input was not found at start and the default stands in for it.
    bool keepSavedAudioDevice = false;
    Session *session;
    SilenceWatch silenceWatch;
    NomusicDialog *nomusicDialog;
    QPointer<QMessageBox> midiStateBox;
    QPointer<QMessageBox> audioStallBox;
    QPointer<QMessageBox> engineErrorBox;
    QMenu *fileMenu = nullptr;
    QMenu *editMenu = nullptr;
    QAction *settingsAction = nullptr;
    ProjectFile *projectFile = nullptr;
    QLabel *tempoNumber = nullptr;
    QLabel *sceneLabel = nullptr;
    // The efektor list has been given its place (the saved one, else the default).
    bool efektorListPlaced = false;
    // "listening..." beside the number until the tracker has a steady beat.
    QLabel *listeningLabel = nullptr;
    // The engine's confidence gate as last polled (a ConfidenceState; -1 before the first
    // poll).
    int shownConfidence = -1;
    QToolButton *holdButton = nullptr;
    QToolButton *tapButton = nullptr;
    // The level the taps put the grid on ("x2", "TAP"), left of the number while it lasts.
    QLabel *tapLevelLabel = nullptr;
    int shownTapLevel = -1;
    QAction *resyncAtBeatAction = nullptr;
    QAction *resyncAtBarAction = nullptr;
    Session::MeterLevel resyncAt = Session::Beat;
    MidiInput *midiInput = nullptr;
    // The silence pause as the window shows it, none before the first report; and the
    // "Stop on silence" switch's tip from the form, shown while no pause holds.
    std::optional<bool> shownSilencePause;
    std::optional<QString> silenceSwitchTip;
};

#endif
