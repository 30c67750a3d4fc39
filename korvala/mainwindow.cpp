#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMoveEvent>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

#include <cmath>
#include <memory>

#include "aboutdialog.h"
#include "audiointerface.h"
#include "editfocus.h"
#include "efektorlist.h"
#include "helpwindow.h"
#include "midiinput.h"
#include "midimapping.h"
#include "nomusicdialog.h"
#include "projectfile.h"
#include "session.h"
#include "sessionsettings.h"
#include "settingsdialog.h"
#include "stagesettings.h"
#include "ui_mainwindow.h"

namespace {

struct TempoPreset
{
    const char *icon;
    double bar, beat, tatum;  // the tracker's prior periods, in seconds
};

// Index = tempoPreset after the press; the third press wraps back to row 0.
const TempoPreset tempoPresets[3] = {
    {":/resources/korvala_tempotron", 2.1, 0.55, 0.18},
    {":/resources/korvala_tempotron2", 1.5, 0.42857142857142855, 0.12244897959183673},
    {":/resources/korvala_tempotron3", 2.6246719160104988, 0.75, 0.21428571428571427},
};

constexpr int listWindowOffsetFromBottom = 349;
// The tempo number's row at the window's smallest size: its digits stay readable from two
// metres there, and grow with the row.
constexpr int tempoNumberMinHeight = 52;
// The digits fill this share of the number's row, leaving the line's own spacing.
constexpr double tempoDigitsShareOfRow = 0.85;
// The window's width beyond its title's, for the title bar's buttons and its icon.
constexpr int titleBarExtra = 140;
constexpr int defaultWindowHeight = 540;
QSettings applicationSettings()
{
    return sessionsettings::open();
}

} // namespace

MainWindow::MainWindow(Session *session, QWidget *parent)
    : QMainWindow(parent),
      tempoPreset(0),
      efektorList(nullptr),
      ui(new Ui::MainWindow),
      session(session),
      silenceWatch(*session),
      nomusicDialog(new NomusicDialog(this))
{
    ui->setupUi(this);
    EditFocus::playFrom(this);
    qApp->installEventFilter(new EditFocus(this));
    createLinkSwitch();
    connect(nomusicDialog, &NomusicDialog::thresholdChanged, this, &MainWindow::setSilenceThreshold);
    connect(nomusicDialog, &NomusicDialog::releaseChanged, this, &MainWindow::setSilenceRelease);
    // Solo switches the notes in the session; the box follows.
    connect(session, &Session::soloSwitched, this, [this] { ui->midiNoteEnable->setChecked(this->session->getMidiNoteEnabled()); });
    connect(session, &Session::engineError, this, &MainWindow::showEngineError);
    // Opening the stream in readSettings may already fail; the user must hear of it.
    connect(session, &Session::audioProblem, this, &MainWindow::showAudioProblem);
    connect(session, &Session::audioServerStalled, this, &MainWindow::showAudioServerStall);
    connect(session, &Session::midiOutputStateChanged, this, &MainWindow::showMidiState);
    session->startProcessing();
    readSettings();
    const QSettings settings = applicationSettings();

    // What the silence dialog's dial and slider show is what applies from the start; a
    // release of 0 would call every gap between two drum hits silence.
    silenceWatch.setThreshold(nomusicDialog->thresholdDb());
    silenceWatch.setRelease(nomusicDialog->releaseReports());

    connect(session, &Session::audioLevelChange, ui->audioLevelBar, &Meter::setValue);
    connect(session, &Session::inputLevelDbChange, this, &MainWindow::inputLevelDbChange);
    connect(session, &Session::polled, this, &MainWindow::levelPolled);
    connect(session, &Session::beatPhase, ui->beatGauge, &Blinker::setPhase);
    connect(session, &Session::barPhase, ui->barGauge, &Blinker::setPhase);
    connect(session, &Session::tatumPhase, ui->tatumGauge, &Blinker::setPhase);
    connect(session, &Session::bpmChange, this, &MainWindow::bpmChange);
    connect(session, &Session::polled, this, &MainWindow::pollConfidence);
    addTempoRows();
    createMenus();
    createStageControls();

    ui->DMXButton->hide();
    // The "Efektors" button opens the list, which exists from here on.
    efektorList = new EfektorList(session, this);
    projectFile = new ProjectFile(efektorList, this);
    projectFile->addActions(fileMenu, settingsAction, editMenu);
    connect(efektorList, &EfektorList::sceneShown, this, &MainWindow::showScene);
    showScene(efektorList->currentSceneIndex() + 1, efektorList->sceneName(efektorList->currentSceneIndex()));
    createFootswitch();
    resize(defaultSize());
    if (!restoreGeometry(settings.value("MainWindow/Geometry").toByteArray()))
        placeWindow(settings.value("MainWindow/Position"));
    else
        keepOnScreen();
}

// Wide enough for the title with a usual project name in it; tall enough for a number that
// reads from the stage.
QSize MainWindow::defaultSize() const
{
    const QSize least = minimumSizeHint();
    const int titleWidth = QFontMetrics(font()).horizontalAdvance(QStringLiteral("my-project.kep - Korvala"));
    return QSize(qMax(least.width(), titleWidth + titleBarExtra), qMax(least.height(), defaultWindowHeight));
}

// A geometry saved with a screen that is gone comes back on the primary screen.
void MainWindow::keepOnScreen()
{
    if (isMaximized() || isFullScreen())
        return;
    const QPoint grip = pos() + QPoint(width() / 2, 1);
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(grip))
            return;
    placeWindow(QVariant());
}

// The tempo number's digits and the tempo dial's image follow their rows' sizes.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == tempoNumber)
            fitTempoNumber();
        else if (watched == ui->tempoButton)
            showTempoDial();
    }
    return QMainWindow::eventFilter(watched, event);
}

// The dial's image drawn at the button's size: an icon alone never grows past its file's
// pixels.
void MainWindow::showTempoDial()
{
    const QSize room = ui->tempoButton->size() - QSize(6, 6);
    if (room.width() < 8 || room.height() < 8)
        return;
    const QString file = QString::fromLatin1(tempoPresets[tempoPreset].icon);
    const QPixmap image(file);
    if (image.width() >= room.width() || image.height() >= room.height()) {
        // Smaller than the file: the icon draws itself down to the size.
        ui->tempoButton->setIconSize(image.size().scaled(room, Qt::KeepAspectRatio));
        ui->tempoButton->setIcon(QIcon(file));
        return;
    }
    const QPixmap scaled = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ui->tempoButton->setIconSize(scaled.size());
    ui->tempoButton->setIcon(QIcon(scaled));
}

// The largest digits that fit the row, for the widest number the row may show.
void MainWindow::fitTempoNumber()
{
    QFont font = tempoNumber->font();
    constexpr int probePixels = 100;
    font.setPixelSize(probePixels);
    const QString widest = tempoNumber->text().size() > 5 ? tempoNumber->text() : QStringLiteral("888.8");
    const double widthPerPixel = double(QFontMetrics(font).horizontalAdvance(widest)) / probePixels;
    const double byHeight = tempoNumber->height() * tempoDigitsShareOfRow;
    const double byWidth = (tempoNumber->width() - 4) / widthPerPixel;
    font.setPixelSize(qMax(8, int(qMin(byHeight, byWidth))));
    if (font != tempoNumber->font())
        tempoNumber->setFont(font);
}

MainWindow::~MainWindow()
{
    // Efektors unregister their phase callbacks through the session, so they go first.
    delete efektorList;
    efektorList = nullptr;
    delete session;
    delete ui;
}

bool MainWindow::sendPhaseFlag() const
{
    return session->getSendPhase() != 0;
}

void MainWindow::setSendPhaseFlag(bool on)
{
    session->setSendPhase(on);
}

QCheckBox *MainWindow::midiNoteEnableBox() const
{
    return ui->midiNoteEnable;
}

void MainWindow::setEfektorList(EfektorList *list)
{
    efektorList = list;
}

void MainWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    settingsAction = fileMenu->addAction(tr("&Settings"));
    settingsAction->setStatusTip(tr("Control I/O devices"));
    connect(settingsAction, &QAction::triggered, this, &MainWindow::launchSettings);
    fileMenu->addSeparator();
    QAction *quitAction = fileMenu->addAction(tr("&Quit"));
    quitAction->setObjectName(QStringLiteral("quitAction"));
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quitAction->setShortcutContext(Qt::ApplicationShortcut);
    quitAction->setStatusTip(tr("Quit Korvala"));
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    editMenu = menuBar()->addMenu(tr("&Edit"));
    editMenu->setObjectName(QStringLiteral("editMenu"));

    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    QAction *aboutAction = helpMenu->addAction(tr("&About"));
    connect(aboutAction, &QAction::triggered, this, &MainWindow::launchAbout);
    QAction *guideAction = helpMenu->addAction(tr("&User guide"));
    guideAction->setObjectName(QStringLiteral("guideAction"));
    guideAction->setShortcut(QKeySequence::HelpContents);
    guideAction->setStatusTip(tr("Hold, tempo ranges, half-life, silence, scenes, the footswitch, Link, JACK, OSC"));
    connect(guideAction, &QAction::triggered, this, [this] { HelpWindow::showGuide(this); });
    QAction *helpAction = helpMenu->addAction(tr("&Troubleshooting"));
    helpAction->setObjectName(QStringLiteral("helpAction"));
    helpAction->setStatusTip(tr("What to do when Korvala has no MIDI port, no input or no lock"));
    connect(helpAction, &QAction::triggered, this, [this] { HelpWindow::showSection(this, QString()); });
}

// The tempo as a number a performer reads from across the stage, and the scene under it,
// between the MIDI switches and the tempo button. The number takes most of the height the
// window is given.
void MainWindow::addTempoRows()
{
    auto *frameLayout = static_cast<QBoxLayout *>(ui->windowFrame->layout());
    const int row = frameLayout->indexOf(ui->tempoButton);
    tempoNumber = new QLabel(QStringLiteral("--"), ui->windowFrame);
    tempoNumber->setObjectName(QStringLiteral("tempoNumber"));
    tempoNumber->setAlignment(Qt::AlignCenter);
    tempoNumber->setToolTip(tr("The tracked tempo, in beats per minute"));
    // Its size comes from the layout, its font from its size.
    tempoNumber->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    tempoNumber->setMinimumSize(80, tempoNumberMinHeight);
    QFont big = tempoNumber->font();
    big.setBold(true);
    big.setPixelSize(int(tempoNumberMinHeight * tempoDigitsShareOfRow));
    tempoNumber->setFont(big);
    tempoNumber->installEventFilter(this);

    // Right of the centred "--", which is all the number shows while it is visible.
    listeningLabel = new QLabel(tr("listening..."), ui->windowFrame);
    listeningLabel->setObjectName(QStringLiteral("listeningLabel"));
    listeningLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    listeningLabel->setToolTip(tr("No steady beat yet: nothing is sent until there is one"));
    tapLevelLabel = new QLabel(ui->windowFrame);
    tapLevelLabel->setObjectName(QStringLiteral("tapLevelLabel"));
    tapLevelLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tapLevelLabel->setToolTip(tr("The level your taps put the beat on, against the tracker's"));
    tapLevelLabel->hide();
    auto *numberRow = new QHBoxLayout;
    numberRow->setContentsMargins(0, 0, 0, 0);
    numberRow->addWidget(tapLevelLabel);
    numberRow->addWidget(tempoNumber, 1);
    numberRow->addWidget(listeningLabel);
    frameLayout->insertLayout(row, numberRow, 5);

    sceneLabel = new QLabel(ui->windowFrame);
    sceneLabel->setObjectName(QStringLiteral("sceneLabel"));
    sceneLabel->setAlignment(Qt::AlignCenter);
    sceneLabel->setToolTip(tr("The current scene"));
    // A long scene name is cut with an ellipsis by the style, never the window widened.
    sceneLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    frameLayout->insertWidget(row + 1, sceneLabel);
    frameLayout->setStretchFactor(ui->gaugeBox, 2);
    frameLayout->setStretchFactor(ui->tempoButton, 2);
    ui->tempoButton->installEventFilter(this);
}

// A position saved with a screen that is gone would leave the window where nobody can
// reach it: the middle of its top edge must lie on some screen, else it goes to the
// default place.
void MainWindow::placeWindow(const QVariant &saved)
{
    if (saved.isValid()) {
        const QPoint position = saved.toPoint();
        const QPoint grip = position + QPoint(width() / 2, 1);
        for (QScreen *screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().contains(grip)) {
                move(position);
                return;
            }
        }
    }
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.left() + 20, area.top() + 15);
    }
}

void MainWindow::selectTempoPreset(int preset)
{
    tempoPreset = preset % 3;
    const TempoPreset &row = tempoPresets[tempoPreset];
    showTempoDial();
    session->changeMyyValues(row.bar, row.beat, row.tatum);
}

void MainWindow::readSettings()
{
    const sessionsettings::Values saved = sessionsettings::read(applicationSettings());

    setHalfLife(saved.halfLifeTenths);
    ui->midiNoteEnable->setChecked(saved.midiNotes);
    session->setSendPhase(saved.sendPhase);
    session->enableMidiClockOutput(0);
    readTempoOutputSettings(saved);

    keepSavedAudioDevice = sessionsettings::restoreDevices(*session, saved);

    // The engine starts anew with the audio device, so what it holds comes after.
    if (saved.antiLatency)
        session->setAntiDelay(*saved.antiLatency);
    // Preset 0 is the tracker's own start; the button's first image stays then.
    if (saved.tempoRange > 0)
        selectTempoPreset(saved.tempoRange);
    if (saved.silenceThreshold)
        nomusicDialog->setThreshold(*saved.silenceThreshold);
    if (saved.silenceRelease)
        nomusicDialog->setRelease(*saved.silenceRelease);

    session->setMidiMap(stagesettings::midiMap());
    resyncAt = stagesettings::resyncAt();

    ui->midiClockEnable->setChecked(saved.midiClock);
    session->enableMidiClockOutput(saved.midiClock);
}

void MainWindow::writeSettings()
{
    QSettings settings = applicationSettings();
    settings.setValue("MainWindow/Position", pos());
    settings.setValue("MainWindow/Geometry", saveGeometry());
    if (efektorList && efektorListPlaced)
        settings.setValue("EfektorList/Geometry", efektorList->saveGeometry());
    sessionsettings::Values values;
    values.midiClock = ui->midiClockEnable->isChecked();
    writeTempoOutputSettings(values);
    values.sendPhase = sendPhaseFlag();
    values.halfLifeTenths = ui->robustSlider->value();
    values.midiNotes = ui->midiNoteEnable->isChecked();
    values.antiLatency = session->getAntiDelay();
    values.tempoRange = tempoPreset;
    values.silenceThreshold = nomusicDialog->thresholdDb();
    values.silenceRelease = nomusicDialog->releaseReports();
    sessionsettings::takeDevices(*session, keepSavedAudioDevice, values);
    sessionsettings::write(settings, values);
    settings.sync();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A kill or Ctrl-C closes the window too (see main.cpp): then nobody answers a prompt.
    const bool terminating = qApp->property("terminating").toBool();
    if (projectFile && !terminating && !projectFile->maybeSave()) {
        event->ignore();
        return;
    }
    // Solo mutes the phase controllers and the notes; the settings keep the user's own.
    if (efektorList)
        efektorList->removeSolo();
    writeSettings();
    event->accept();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    if (efektorList)
        efektorList->mainWindowMoved(event);
    QMainWindow::moveEvent(event);
}

void MainWindow::on_midiClockEnable_stateChanged(int state)
{
    session->enableMidiClockOutput(state);
}

// Stop at once, Start at the next beat (or bar), so receivers realign.
void MainWindow::on_midiClockResetButton_clicked()
{
    resyncClock();
}

void MainWindow::resyncClock()
{
    if (!ui->midiClockEnable->isChecked())
        return;
    session->resyncClock(resyncAt);
}

void MainWindow::on_midiNoteEnable_stateChanged(int state)
{
    session->enableMidiNoteOutput(state);
}

// Beside the window, not over it: the performer keeps playing and switching while mapping.
// One dialog at a time; the button brings it to the front.
void MainWindow::on_midiMapButton_clicked()
{
    auto *dialog = findChild<MidiMapping *>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog) {
        dialog = new MidiMapping(session, this, midiInput);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::on_nonMusicCheck_clicked()
{
    silenceWatch.setStopOnSilence(ui->nonMusicCheck->isChecked());
    showSilencePause();
}

void MainWindow::on_silenceSettingsButton_clicked()
{
    nomusicDialog->exec();
}

void MainWindow::on_tempoButton_pressed()
{
    stepTempoRange();
}

void MainWindow::stepTempoRange()
{
    session->endTap();
    selectTempoPreset(tempoPreset + 1);
}

void MainWindow::setHalfLife(int tenths)
{
    {
        const QSignalBlocker blocker(ui->robustSlider);
        ui->robustSlider->setValue(tenths);
    }
    const double seconds = ui->robustSlider->value() / 10.0;
    ui->halflifeLabel->setText("Halflife: " + QString::number(seconds, 'g', 6) + "s");
    session->changeHalfTime(seconds);
}

void MainWindow::on_robustSlider_valueChanged(int value)
{
    setHalfLife(value);
}

void MainWindow::on_robustSlider_sliderMoved(int value)
{
    setHalfLife(value);
}

void MainWindow::setBlinkersFollow(bool follow)
{
    ui->barGauge->follow = follow;
    ui->beatGauge->follow = follow;
    ui->tatumGauge->follow = follow;
}

// What the silence watch decided, after every level report and poll. The gauges drift and
// the two MIDI boxes are shown paused while the pause lasts; the boxes still take the
// performer's changes for after it, and resync does nothing (there is no clock to realign).
// What the window shows changes only when the pause does, so that is all it looks at then.
void MainWindow::showSilencePause()
{
    const SilenceWatch::Pause pause = silenceWatch.pause();
    const bool paused = pause != SilenceWatch::Pause::None;
    // While MIDI is paused the switch's tip says why; otherwise it is the form's own tip.
    if (!silenceSwitchTip)
        silenceSwitchTip = ui->nonMusicCheck->toolTip();
    QString tip = *silenceSwitchTip;
    if (pause == SilenceWatch::Pause::Silence)
        tip = tr("The input is silent: MIDI clock and notes are paused");
    else if (pause == SilenceWatch::Pause::BeatLost)
        tip = tr("No steady beat: MIDI clock and notes are paused");
    if (ui->nonMusicCheck->toolTip() != tip)
        ui->nonMusicCheck->setToolTip(tip);
    if (shownSilencePause && *shownSilencePause == paused)
        return;
    shownSilencePause = paused;
    setBlinkersFollow(!paused);
    for (QCheckBox *box : {ui->midiClockEnable, ui->midiNoteEnable}) {
        if (box->property("silencePaused").toBool() == paused)
            continue;
        box->setProperty("silencePaused", paused);
        box->style()->unpolish(box);
        box->style()->polish(box);
    }
}

void MainWindow::inputLevelDbChange(double db)
{
    silenceWatch.levelReport(db);
    nomusicDialog->showLevel(static_cast<int>(db));
    showSilencePause();
}

void MainWindow::levelPolled()
{
    showLinkPeers();
    silenceWatch.polled();
    showSilencePause();
}

// Each poll: the engine sends nothing until its tracker has a steady beat.
void MainWindow::pollConfidence()
{
    const int confidence = session->confidence();
    if (confidence != shownConfidence)
        showConfidence(confidence);
    const int level = session->tapLevel();
    if (level != shownTapLevel)
        showTapLevel(level);
}

// The engine sends nothing until its tracker has a steady beat; once it had one and lost
// it, the grid runs on at the last steady tempo, or with "Stop on silence" the clock and
// notes pause as in silence.
void MainWindow::showConfidence(int confidence)
{
    shownConfidence = confidence;
    listeningLabel->setVisible(confidence == CONFIDENCE_LISTENING);
    silenceWatch.setConfidence(confidence);
    showSilencePause();
}

// "--" until there is a tempo: before the first estimate the engine's period is zero.
void MainWindow::bpmChange(double bpm)
{
    const bool known = std::isfinite(bpm) && bpm > 0.0;
    tempoNumber->setText(known ? QString::number(bpm, 'f', 1) : QStringLiteral("--"));
    fitTempoNumber();
}

void MainWindow::showScene(int number, const QString &name)
{
    sceneLabel->setText(name.isEmpty() ? tr("Scene %1").arg(number) : tr("Scene %1: %2").arg(number).arg(name));
}

void MainWindow::on_effects_clicked()
{
    showEfektorList();
}

void MainWindow::showEfektorList()
{
    if (!efektorList)
        return;
    // The place and size the user gave it last time; shown once, it stays where it is.
    if (!efektorListPlaced) {
        efektorListPlaced = true;
        const QSettings settings = applicationSettings();
        if (!efektorList->restoreGeometry(settings.value("EfektorList/Geometry").toByteArray())) {
            if (QScreen *screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                efektorList->move(area.left() + 20, area.bottom() - listWindowOffsetFromBottom);
            }
        }
    }
    efektorList->show();
}

void MainWindow::on_DMXButton_clicked() {}

void MainWindow::launchSettings()
{
    SettingsDialog dialog(session, this);
    if (dialog.exec() == QDialog::Accepted && dialog.audioDeviceChosen())
        keepSavedAudioDevice = false;
}

void MainWindow::launchAbout()
{
    AboutDialog dialog(session, this);
    dialog.exec();
}

// Not modal: a stream that fails or stops must not hold up the performance.
void MainWindow::showAudioProblem(const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Korvala audio input"), message, QMessageBox::Ok, this);
    box->setObjectName("audioProblemBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// Not modal, and gone again as soon as the server runs.
void MainWindow::showAudioServerStall(bool stalled, const QString &message)
{
    if (!stalled) {
        if (audioStallBox)
            audioStallBox->close();
        return;
    }
    if (!audioStallBox) {
        audioStallBox = new QMessageBox(QMessageBox::Warning, tr("Korvala audio server"), QString(), QMessageBox::Ok,
                                        this);
        audioStallBox->setObjectName("audioStallBox");
        audioStallBox->setAttribute(Qt::WA_DeleteOnClose);
        audioStallBox->setWindowModality(Qt::NonModal);
    }
    audioStallBox->setText(message);
    audioStallBox->show();
}

// One notice at a time, not modal: it follows the output's state and goes away once the
// port is back.
void MainWindow::showMidiState(int, const QString &message)
{
    if (message.isEmpty()) {
        if (midiStateBox)
            midiStateBox->close();
        return;
    }
    if (!midiStateBox) {
        midiStateBox = new QMessageBox(QMessageBox::Warning, tr("Korvala MIDI output"), QString(), QMessageBox::Ok,
                                       this);
        midiStateBox->setObjectName("midiProblemBox");
        midiStateBox->setAttribute(Qt::WA_DeleteOnClose);
        midiStateBox->setWindowModality(Qt::NonModal);
    }
    midiStateBox->setText(message);
    midiStateBox->show();
}

// ---- Link switch and the tempo outputs' settings ----

// A row of its own under the efektor buttons: "Link: 12 peers" needs the whole width.
void MainWindow::createLinkSwitch()
{
    linkEnable = new QCheckBox(tr("Link"), ui->windowFrame);
    linkEnable->setObjectName("linkEnable");
    ui->windowFrame->layout()->addWidget(linkEnable);
    linkEnable->setToolTip(tr("Share tempo, beat and bar with every Link program on the network "
                              "(DAWs, phones, other computers)"));
    connect(linkEnable, &QCheckBox::toggled, this, [this](bool on) {
        session->setLinkEnabled(on);
        showLinkPeers();
    });
}

// Every poll: the text is made again only when the number it shows changes.
void MainWindow::showLinkPeers()
{
    if (!linkEnable)
        return;
    const int peers = linkEnable->isChecked() ? session->getLinkPeers() : linkOffPeers;
    if (peers == shownLinkPeers)
        return;
    shownLinkPeers = peers;
    QString text = tr("Link");
    if (peers != linkOffPeers)
        text = peers == 1 ? tr("Link: 1 peer") : tr("Link: %1 peers").arg(peers);
    if (linkEnable->text() != text)
        linkEnable->setText(text);
}

void MainWindow::readTempoOutputSettings(const sessionsettings::Values &saved)
{
    linkEnable->setChecked(saved.link);
    if (saved.jackTransport && session->jackServerRunning())
        session->setJackTransportEnabled(true);
    QString why;
    if (!session->restoreOscTarget(saved.oscTarget, &why))
        showEngineError(tr("The saved OSC target could not be used: %1. Korvala sends no OSC; the target "
                           "stays in the settings until you change it in Settings.")
                            .arg(why));
}

void MainWindow::writeTempoOutputSettings(sessionsettings::Values &values) const
{
    values.link = linkEnable->isChecked();
    values.jackTransport = session->getJackTransportEnabled();
    values.oscTarget = session->getSavedOscTarget();
}

// The engine's own errors; one notice, not modal, showing the latest.
void MainWindow::showEngineError(const QString &message)
{
    if (!engineErrorBox) {
        engineErrorBox = new QMessageBox(QMessageBox::Warning, tr("Korvala"), QString(), QMessageBox::Ok, this);
        engineErrorBox->setObjectName("engineErrorBox");
        // Messages may quote the settings file: never markup.
        engineErrorBox->setTextFormat(Qt::PlainText);
        engineErrorBox->setAttribute(Qt::WA_DeleteOnClose);
        engineErrorBox->setWindowModality(Qt::NonModal);
    }
    engineErrorBox->setText(message);
    engineErrorBox->show();
}

// Hold sits in a row of its own under the MIDI switches. Resync keeps its click (the next beat, unless the bar was
// chosen); holding the button down offers the choice.
void MainWindow::createStageControls()
{
    QWidget *box = ui->controlBox;
    holdButton = new QToolButton(box);
    holdButton->setObjectName(QStringLiteral("holdButton"));
    holdButton->setCheckable(true);
    holdButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui->controlLayout->addWidget(holdButton, 3, 0);
    holdButton->setStyleSheet(QStringLiteral(
        "QToolButton#holdButton[inForce=\"true\"] { background-color: #ff9800; color: black; font-weight: bold; }"));
    connect(holdButton, &QToolButton::toggled, session, &Session::setHold);
    connect(session, &Session::holdChanged, this, &MainWindow::showHold);
    showHold(session->holdInForce());
    createTapControls();

    auto *resyncMenu = new QMenu(ui->midiClockResetButton);
    resyncAtBeatAction = resyncMenu->addAction(tr("Resync at next beat"));
    resyncAtBarAction = resyncMenu->addAction(tr("Resync at next bar"));
    resyncAtBeatAction->setObjectName(QStringLiteral("resyncAtBeatAction"));
    resyncAtBarAction->setObjectName(QStringLiteral("resyncAtBarAction"));
    for (QAction *action : {resyncAtBeatAction, resyncAtBarAction}) {
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, action] {
            setResyncAt(action == resyncAtBarAction ? Session::Bar : Session::Beat);
        });
    }
    ui->midiClockResetButton->setMenu(resyncMenu);
    ui->midiClockResetButton->setPopupMode(QToolButton::DelayedPopup);
    // Room for the menu's arrow beside the text.
    ui->midiClockResetButton->setMinimumWidth(ui->midiClockResetButton->sizeHint().width() + 14);
    setResyncAt(resyncAt);
}

void MainWindow::setResyncAt(Session::MeterLevel at)
{
    resyncAt = at == Session::Bar ? Session::Bar : Session::Beat;
    stagesettings::setResyncAt(resyncAt);
    if (!resyncAtBeatAction)
        return;
    resyncAtBeatAction->setChecked(resyncAt == Session::Beat);
    resyncAtBarAction->setChecked(resyncAt == Session::Bar);
    ui->midiClockResetButton->setToolTip(resyncAt == Session::Bar
                                             ? tr("Restart the MIDI clock at the next bar (hold for the choice)")
                                             : tr("Restart the MIDI clock at the next beat (hold for the choice)"));
}

void MainWindow::toggleHold()
{
    holdButton->toggle();
}

// Tap beside Hold, and the key B anywhere in the application (1 to 8, Q to I and S are the
// scenes' and solo's). A tap counts when the button goes down, as a drummer's stick does.
void MainWindow::createTapControls()
{
    tapButton = new QToolButton(ui->controlBox);
    tapButton->setObjectName(QStringLiteral("tapButton"));
    tapButton->setText(tr("Tap"));
    tapButton->setToolTip(tr("Tap the beat the band plays (key B): the tracker's level nearest your taps, or "
                             "your tempo with Hold when none is near"));
    tapButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui->controlLayout->addWidget(tapButton, 3, 1);
    connect(tapButton, &QToolButton::pressed, this, [this] { tap(); });
    auto *key = new QShortcut(QKeySequence(Qt::Key_B), this);
    key->setObjectName(QStringLiteral("tapShortcut"));
    key->setContext(Qt::ApplicationShortcut);
    key->setAutoRepeat(false);
    connect(key, &QShortcut::activated, this, [this] { tap(); });
}

void MainWindow::tap(double secondsAgo)
{
    showTapLevel(session->tap(secondsAgo));
}

void MainWindow::showTapLevel(int level)
{
    shownTapLevel = level;
    const QString text = QString::fromLatin1(tapratio_name(level));
    tapLevelLabel->setText(text);
    tapLevelLabel->setVisible(!text.isEmpty());
}

// Plain while off; bold on orange while the grid is held, by the button or by silence.
void MainWindow::showHold(bool inForce)
{
    {
        // Taps may put the hold on: the button shows the switch as it is.
        const QSignalBlocker blocker(holdButton);
        holdButton->setChecked(session->isHoldOn());
    }
    holdButton->setText(!inForce ? tr("Hold") : session->isHoldOn() ? tr("HOLD") : tr("HOLD (quiet input)"));
    holdButton->setToolTip(inForce ? tr("The MIDI clock runs on at the held tempo; the tracker keeps listening")
                                   : tr("Hold the tempo and phase (breaks, fills, a-cappella parts)"));
    if (holdButton->property("inForce").toBool() == inForce)
        return;
    holdButton->setProperty("inForce", inForce);
    holdButton->style()->unpolish(holdButton);
    holdButton->style()->polish(holdButton);
}

void MainWindow::createFootswitch()
{
    midiInput = new MidiInput(session->midiOutputUsesJack(), this);
    midiInput->setBindings(stagesettings::pedalBindings(MidiInput::ActionCount));
    midiInput->open(stagesettings::midiInPort());
    connect(midiInput, &MidiInput::programChange, this, &MainWindow::selectSceneFromPedal);
    connect(midiInput, &MidiInput::triggered, this, &MainWindow::runPedalAction);
    connect(midiInput, &MidiInput::learned, this,
            [this] { stagesettings::setPedalBindings(midiInput->allBindings()); });
}

// What the window's own buttons do, one press each.
void MainWindow::runPedalAction(int action)
{
    switch (action) {
    case MidiInput::ToggleClock:
        ui->midiClockEnable->toggle();
        break;
    case MidiInput::Resync:
        resyncClock();
        break;
    case MidiInput::Hold:
        toggleHold();
        break;
    case MidiInput::TempoRange:
        stepTempoRange();
        break;
    case MidiInput::Tap:
        tap(midiInput->secondsSinceTrigger());
        break;
    default:
        break;
    }
}

void MainWindow::selectSceneFromPedal(int program)
{
    if (efektorList)
        efektorList->setSelectedScene(program + 1);
}
