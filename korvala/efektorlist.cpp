#include "efektorlist.h"

#include "bridgelink.h"
#include "curveefektor.h"
#include "efektor.h"
#include "initefektor.h"
#include "phaseefektor.h"
#include "projectrecord.h"
#include "qtempocore.h"
#include "scenebutton.h"
#include "stepefektor.h"
#include "ui_efektorlist.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>

#include <cstdio>

namespace {

const char *const DefaultNames[Efektor::TypeCount] = {
    "Function Efektor ", "Step Efektor ", "Curve Efektor ", "Init Efektor "};

const char *const ProjectFilter = "Korvala Efektor Project (*.kep);;All Files (*)";

// Row colours of solo: the soloed row (and every row once solo ends), and a
// row muted by solo.
constexpr int SoloRed = 100, SoloGreen = 141, SoloBlue = 174;
constexpr int MutedRed = 20, MutedGreen = 38, MutedBlue = 60;

// Efektor windows tile to the right of the main window in rows of this size.
constexpr int TileRowWidth = 700;
constexpr int TileRowHeight = 350;

} // namespace

EfektorList::EfektorList(QTempocore *engine, QWidget *parent)
    : QDialog(parent), engine(engine), project(BridgeLink::of(engine)), soloRow(-1), savedSendPhase(false), savedMidiNotes(false),
      ui(new Ui::EfektorList), efektorListWidget(nullptr), listReady(false),
      autoChangeBars(0), barCounter(0)
{
    ui->setupUi(this);
    efektorListWidget = ui->efektorListWidget;
    setWindowTitle(QStringLiteral("Efektor List"));
    efektorListWidget->setDragEnabled(true);
    efektorListWidget->setDragDropMode(QAbstractItemView::DragOnly);
    SetSelectedScene(1);
    if (engine)
        connect(engine, &QTempocore::bar, this, &EfektorList::AutoChangeScene);
    ui->addBox->addItems({QStringLiteral("Add"), QStringLiteral("MIDI Function Efektor"),
                          QStringLiteral("MIDI Step Efektor"), QStringLiteral("MIDI Curve Efektor"),
                          QStringLiteral("MIDI Init Efektor")});
    createSceneShortcuts();
    efektorListWidget->installEventFilter(this);
    savedSendPhase = mainWindowSendPhase();
    if (QCheckBox *notes = mainWindowMidiNotes())
        savedMidiNotes = notes->isChecked();
    projectFileName.clear();
}

EfektorList::~EfektorList()
{
    // The efektors unregister their phase callbacks from the bridge: do it now,
    // while the bridge is certainly alive, rather than when QObject deletes the
    // children after this destructor.
    DeleteAllEfektors();
    for (QPointer<QShortcut> &shortcut : sceneShortcuts)
        delete shortcut.data();
    delete ui;
}

void EfektorList::createSceneShortcuts()
{
    static const Qt::Key keys[SceneCount] = {
        Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8,
        Qt::Key_Q, Qt::Key_W, Qt::Key_E, Qt::Key_R, Qt::Key_T, Qt::Key_Y, Qt::Key_U, Qt::Key_I};
    QWidget *owner = parentWidget() ? parentWidget() : this;
    for (int i = 0; i < SceneCount; ++i) {
        QShortcut *shortcut = new QShortcut(QKeySequence(keys[i]), owner);
        shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, i] { chooseScene(i + 1); });
        sceneShortcuts.emplace_back(shortcut);
    }
}

// ---- the main window's parts muted by solo

bool EfektorList::mainWindowSendPhase() const
{
    QWidget *main = parentWidget();
    return main && main->property("sendPhase").toBool();
}

void EfektorList::setMainWindowSendPhase(bool on)
{
    if (QWidget *main = parentWidget())
        main->setProperty("sendPhase", on);
}

QCheckBox *EfektorList::mainWindowMidiNotes() const
{
    QWidget *main = parentWidget();
    return main ? main->findChild<QCheckBox *>(QStringLiteral("midiNoteEnable")) : nullptr;
}

// ---- adding and removing

Efektor *EfektorList::createEfektor(int type, Efektor *source, QTextStream *stream, int number)
{
    switch (type) {
    case Efektor::FunctionType:
        if (source)
            return new PhaseEfektor(engine, this, static_cast<PhaseEfektor *>(source));
        return new PhaseEfektor(engine, number, this, stream);
    case Efektor::StepType:
        if (source)
            return new StepEfektor(engine, this, static_cast<StepEfektor *>(source));
        return new StepEfektor(engine, number, this, stream);
    case Efektor::CurveType:
        if (source)
            return new curveEfektor(engine, this, static_cast<curveEfektor *>(source));
        return new curveEfektor(engine, number, this, stream);
    case Efektor::InitType:
        if (source)
            return new InitEfektor(engine, this, static_cast<InitEfektor *>(source));
        return new InitEfektor(engine, number, this, stream);
    default:
        return nullptr;
    }
}

Efektor *EfektorList::createView(const Project::Model &model)
{
    switch (model->efektorType) {
    case Efektor::FunctionType:
        return new PhaseEfektor(std::static_pointer_cast<FunctionModel>(model), this);
    case Efektor::StepType:
        return new StepEfektor(std::static_pointer_cast<StepModel>(model), engine, this);
    case Efektor::CurveType:
        return new curveEfektor(std::static_pointer_cast<CurveModel>(model), engine, this);
    case Efektor::InitType:
        return new InitEfektor(std::static_pointer_cast<InitModel>(model), this);
    default:
        return nullptr;
    }
}

Efektor *EfektorList::addEfektor(int type, Efektor *copy_efektor, int which_scene,
                                 QTextStream *load_stream)
{
    const int target = which_scene == -1 ? project.currentScene : which_scene;
    if (type < 0 || type >= Efektor::TypeCount || target < 0 || target >= SceneCount)
        return nullptr;
    if (copy_efektor && copy_efektor->efektorType != type)
        return nullptr;

    listReady = false;
    Efektor *efektor = createEfektor(type, copy_efektor, load_stream, GetFirstFreePort());
    if (!efektor) {
        listReady = true;
        return nullptr;
    }

    int sameKind = 0;
    for (Efektor *other : scenes[project.currentScene])
        sameKind += other->efektorType == type;
    const QString defaultName = QLatin1String(DefaultNames[type]) + QString::number(sameKind + 1);
    if (!load_stream && !copy_efektor)
        efektor->setWindowTitle(defaultName);
    if (!load_stream)
        SetEffectLocation(efektor);

    scenes[target].push_back(efektor);
    project.scene(target).push_back(efektor->sharedModel());
    if (target == project.currentScene) {
        efektor->show();
        // The row shows the window's title, which is the default name for a new
        // efektor and the source's title for a copy.
        addRow(efektor->windowTitle());
    } else {
        // Only the current scene's efektors may sound: a copy or a loaded
        // efektor of another scene waits, like a left scene, until its scene is
        // entered.
        efektor->park();
    }
    listReady = true;
    return efektor;
}

void EfektorList::addRow(const QString &text)
{
    QListWidgetItem *item = new QListWidgetItem(text, efektorListWidget);
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
    item->setData(Qt::UserRole, 0);
}

void EfektorList::removeEfektor(Efektor *efektor)
{
    for (int s = 0; s < SceneCount; ++s) {
        std::vector<Efektor *> &scene = scenes[s];
        for (size_t i = 0; i < scene.size(); ++i) {
            if (scene[i] != efektor)
                continue;
            const bool wasListed = listReady;
            listReady = false;
            if (s == project.currentScene)
                delete efektorListWidget->takeItem(int(i));
            scene.erase(scene.begin() + long(i));
            std::vector<Project::Model> &models = project.scene(s);
            models.erase(models.begin() + long(i));
            listReady = wasListed;
            delete efektor;
            return;
        }
    }
}

void EfektorList::DeleteAllEfektors()
{
    listReady = false;
    efektorListWidget->clear();
    for (std::vector<Efektor *> &scene : scenes) {
        for (Efektor *efektor : scene)
            delete efektor;
        scene.clear();
    }
    project.clear();
    listReady = true;
}

int EfektorList::GetFirstFreePort()
{
    return project.firstFreeController();
}

void EfektorList::SetEffectLocation(Efektor *effect)
{
    QWidget *main = parentWidget();
    const QRect frame = main ? main->frameGeometry() : frameGeometry();
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();

    int x = frame.right() + 1;
    for (Efektor *efektor : scenes[project.currentScene])
        x += efektor->width();
    const int column = ((x - area.left()) % TileRowWidth + TileRowWidth) % TileRowWidth;
    effect->move(area.left() + column, ((x - frame.left()) / TileRowWidth) * TileRowHeight);
}

// ---- scenes

void EfektorList::SetSelectedScene(int scene)
{
    if (scene < 1 || scene > SceneCount)
        return;
    listReady = false;
    const int oldScene = project.currentScene;
    const int newScene = scene - 1;

    for (int i = 0; i < SceneCount; ++i) {
        SceneButton *button = findChild<SceneButton *>(QStringLiteral("sceneButton_%1").arg(i + 1));
        if (button) {
            button->setStyleSheet(i == newScene ? QStringLiteral("background-color: darkred")
                                                    : QStringLiteral("background-color: #0a64e0"));
            button->setChecked(i == newScene);
        }
        if (i == oldScene && i != newScene) {
            for (Efektor *efektor : scenes[i])
                efektor->hide();
        } else if (i == newScene) {
            for (Efektor *efektor : scenes[i])
                efektor->show();
        }
    }
    project.enterScene(newScene);

    efektorListWidget->clear();
    for (Efektor *efektor : scenes[project.currentScene])
        addRow(efektor->windowTitle());
    listReady = true;
}

void EfektorList::chooseScene(int scene)
{
    RemoveSolo();
    SetSelectedScene(scene);
}

void EfektorList::AutoChangeScene()
{
    if (autoChangeBars == 0)
        return;
    ++barCounter;
    if (barCounter >= autoChangeBars) {
        RemoveSolo();
        SetSelectedScene(project.currentScene == SceneCount - 1 ? 1 : project.currentScene + 2);
        barCounter = 0;
    }
}

void EfektorList::on_sceneChangeOff_clicked(bool checked)
{
    if (checked)
        autoChangeBars = 0;
}

void EfektorList::on_sceneChangeFour_clicked(bool checked)
{
    if (checked)
        autoChangeBars = 4;
}

void EfektorList::on_sceneChangeEight_clicked(bool checked)
{
    if (checked)
        autoChangeBars = 8;
}

void EfektorList::on_sceneChangeSixteen_clicked(bool checked)
{
    if (checked)
        autoChangeBars = 16;
}

void EfektorList::on_sceneButton_1_clicked() { chooseScene(1); }
void EfektorList::on_sceneButton_2_clicked() { chooseScene(2); }
void EfektorList::on_sceneButton_3_clicked() { chooseScene(3); }
void EfektorList::on_sceneButton_4_clicked() { chooseScene(4); }
void EfektorList::on_sceneButton_5_clicked() { chooseScene(5); }
void EfektorList::on_sceneButton_6_clicked() { chooseScene(6); }
void EfektorList::on_sceneButton_7_clicked() { chooseScene(7); }
void EfektorList::on_sceneButton_8_clicked() { chooseScene(8); }
void EfektorList::on_sceneButton_9_clicked() { chooseScene(9); }
void EfektorList::on_sceneButton_10_clicked() { chooseScene(10); }
void EfektorList::on_sceneButton_11_clicked() { chooseScene(11); }
void EfektorList::on_sceneButton_12_clicked() { chooseScene(12); }
void EfektorList::on_sceneButton_13_clicked() { chooseScene(13); }
void EfektorList::on_sceneButton_14_clicked() { chooseScene(14); }
void EfektorList::on_sceneButton_15_clicked() { chooseScene(15); }
void EfektorList::on_sceneButton_16_clicked() { chooseScene(16); }

// ---- solo

bool EfektorList::validRow(int row) const
{
    return row >= 0 && row < int(scenes[project.currentScene].size());
}

void EfektorList::colourRow(int row, int red, int green, int blue)
{
    if (QListWidgetItem *item = efektorListWidget->item(row))
        item->setForeground(QColor(red, green, blue));
}

void EfektorList::SetSolo(int row)
{
    if (!validRow(row))
        return;
    const int previousSoloRow = soloRow;
    listReady = false;
    soloRow = row;
    if (previousSoloRow == -1) {
        savedSendPhase = mainWindowSendPhase();
        QCheckBox *notes = mainWindowMidiNotes();
        savedMidiNotes = notes && notes->isChecked();
        if (engine)
            engine->setSendPhase(0);
        setMainWindowSendPhase(false);
        if (notes)
            notes->setChecked(false);
    }
    const std::vector<Efektor *> &scene = scenes[project.currentScene];
    for (int i = 0; i < int(scene.size()); ++i) {
        if (previousSoloRow == -1)
            scene[i]->SetWasEnabled();
        if (i == row) {
            scene[i]->on_enabledCheckBox_clicked(true);
            colourRow(i, SoloRed, SoloGreen, SoloBlue);
        } else {
            scene[i]->on_enabledCheckBox_clicked(false);
            colourRow(i, MutedRed, MutedGreen, MutedBlue);
        }
    }
    listReady = true;
}

void EfektorList::RemoveSolo()
{
    if (soloRow != -1) {
        if (engine)
            engine->setSendPhase(savedSendPhase);
        setMainWindowSendPhase(savedSendPhase);
        if (QCheckBox *notes = mainWindowMidiNotes())
            notes->setChecked(savedMidiNotes);
        listReady = false;
        const std::vector<Efektor *> &scene = scenes[project.currentScene];
        for (int i = 0; i < int(scene.size()); ++i) {
            scene[i]->on_enabledCheckBox_clicked(scene[i]->wasEnabled);
            colourRow(i, SoloRed, SoloGreen, SoloBlue);
        }
        listReady = true;
    }
    soloRow = -1;
}

void EfektorList::SoloSet()
{
    const std::vector<Efektor *> &scene = scenes[project.currentScene];
    int activeRow = -1;
    for (int i = 0; i < int(scene.size()); ++i) {
        if (scene[i] == QApplication::activeWindow())
            activeRow = i;
    }
    if (activeRow != -1 && activeRow != efektorListWidget->currentRow())
        efektorListWidget->setCurrentRow(activeRow);

    const int row = efektorListWidget->currentRow();
    if (row == soloRow)
        RemoveSolo();
    else
        SetSolo(row);
}

void EfektorList::on_soloButton_clicked(bool checked)
{
    if (!checked)
        RemoveSolo();
    else if (efektorListWidget->currentRow() != soloRow)
        SetSolo(efektorListWidget->currentRow());
}

void EfektorList::keyPressEvent(QKeyEvent *event)
{
    // Every other key is ignored on purpose: QDialog would close on Escape.
    if (event->key() == Qt::Key_S)
        SoloSet();
}

bool EfektorList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == efektorListWidget && event->type() == QEvent::KeyPress) {
        QKeyEvent *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_S)
            keyPressEvent(key);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- rows

void EfektorList::activateRow(int row)
{
    if (!validRow(row))
        return;
    Efektor *efektor = scenes[project.currentScene][row];
    efektor->activateWindow();
    efektor->raise();
}

void EfektorList::on_efektorListWidget_clicked(const QModelIndex &index)
{
    activateRow(index.row());
}

void EfektorList::on_efektorListWidget_currentRowChanged(int currentRow)
{
    if (listReady)
        activateRow(currentRow);
}

void EfektorList::on_efektorListWidget_itemChanged(QListWidgetItem *item)
{
    if (!listReady)
        return;
    const int row = efektorListWidget->row(item);
    if (!validRow(row))
        return;
    Efektor *efektor = scenes[project.currentScene][row];
    if (item->text().trimmed().isEmpty()) {
        // A title is one word of the project file and cannot be empty: keep the old one.
        listReady = false;
        item->setText(efektor->windowTitle());
        listReady = true;
        return;
    }
    efektor->setWindowTitle(item->text());
}

void EfektorList::on_deleteEfektor_clicked()
{
    const int row = efektorListWidget->currentRow();
    if (!validRow(row))
        return;
    // Solo belongs to a row: deleting the soloed efektor ends it, deleting a
    // row above it keeps it on the same efektor.
    if (row == soloRow)
        RemoveSolo();
    else if (soloRow != -1 && row < soloRow)
        --soloRow;
    removeEfektor(scenes[project.currentScene][row]);
}

void EfektorList::on_addBox_currentIndexChanged(int index)
{
    if (index < 1 || index > Efektor::TypeCount)
        return;
    addEfektor(index - 1);
    ui->addBox->setCurrentIndex(0);
}

void EfektorList::EfektorDropped(QDropEvent *event, int scene)
{
    const int row = efektorListWidget->currentRow();
    if (!validRow(row) || scene < 0 || scene >= SceneCount) {
        event->ignore();
        return;
    }
    Efektor *source = scenes[project.currentScene][row];
    addEfektor(source->efektorType, source, scene);
    // Always a copy: a drop taken as a move (Shift held) would make the list
    // widget remove the dragged row while its efektor stays in the scene.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void EfektorList::MainWindowMoved(QMoveEvent *) {}

void EfektorList::SyncEfektors()
{
    for (std::vector<Efektor *> &scene : scenes) {
        for (Efektor *efektor : scene)
            efektor->Sync();
    }
}

// ---- project file

void EfektorList::on_loadProjectButton_clicked()
{
    LoadProject();
}

void EfektorList::on_saveProjectButton_clicked()
{
    SaveProject();
}

void EfektorList::SaveProjectAs()
{
    projectFileName.clear();
    SaveProject();
}

void EfektorList::SaveProject()
{
    RemoveSolo();
    if (projectFileName.isEmpty()) {
        projectFileName = QFileDialog::getSaveFileName(this, QStringLiteral("Save Korvala Efektor Project"),
                                                       QString(), QLatin1String(ProjectFilter));
        if (!projectFileName.isEmpty() && QFileInfo(projectFileName).suffix().isEmpty())
            projectFileName += QStringLiteral(".kep");
    }
    if (projectFileName.isEmpty()) {
        std::fputs("No file name\n", stdout);
        std::fflush(stdout);
        return;
    }
    QString error;
    if (!saveProjectFile(projectFileName, &error))
        QMessageBox::information(this, QStringLiteral("Unable to open file"), error);
}

bool EfektorList::saveProjectFile(const QString &fileName, QString *error)
{
    return project.saveFile(fileName, error);
}

void EfektorList::writeProject(QTextStream &out)
{
    project.write(out);
}

void EfektorList::LoadProject()
{
    RemoveSolo();
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Open Korvala Efektor Project"),
                                                        QString(), QLatin1String(ProjectFilter));
    if (chosen.isEmpty()) {
        projectFileName.clear();
        return;
    }
    loadProjectFile(chosen);
}

bool EfektorList::loadProjectFile(const QString &fileName)
{
    RemoveSolo();
    const QString previousFileName = projectFileName;
    projectFileName = fileName;

    // Open before clearing: a file that cannot be read must not cost the user
    // the project that is open now.
    QFile file(projectFileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString error = file.errorString();
        projectFileName = previousFileName;
        QMessageBox::information(this, QStringLiteral("Unable to open file"), error);
        return false;
    }
    ProjectStream in(&file);
    const ProjectLoadReport report = readProject(in);
    if (!report.isProject()) {
        // Nothing changed, so the next save must still go to the open project's file.
        const QString text = QStringLiteral("%1 is not a project file: %2.\nThe open project is unchanged.")
                                 .arg(projectFileName, report.notProject);
        std::fprintf(stderr, "Project %s: not a project file: %s\n", qPrintable(projectFileName),
                     qPrintable(report.notProject));
        projectFileName = previousFileName;
        QMessageBox::warning(this, QStringLiteral("Not a project file"), text);
        return false;
    }
    if (!report.clean()) {
        const QString text = report.summary();
        std::fprintf(stderr, "Project %s: %s\n", qPrintable(projectFileName), qPrintable(text));
        QMessageBox::warning(this, QStringLiteral("Project loaded with problems"),
                             QStringLiteral("%1\n\n%2").arg(projectFileName, text));
    }
    return true;
}

ProjectLoadReport EfektorList::readProject(ProjectStream &stream)
{
    // The file is read beside the open project, which stays whole until the
    // file has been read to its end, and unchanged by a file that is none.
    Project::ReadResult result = project.read(stream);
    if (!result.report.isProject())
        return result.report;
    const ProjectLoadReport report = result.report;
    RemoveSolo();
    DeleteAllEfektors();
    project.replace(std::move(result));
    for (int s = 0; s < SceneCount; ++s) {
        for (const Project::Model &model : project.scene(s))
            scenes[s].push_back(createView(model));
    }
    // Entering the scene unparks its efektors, enabling those whose record says so.
    SetSelectedScene(project.currentScene + 1);
    return report;
}
