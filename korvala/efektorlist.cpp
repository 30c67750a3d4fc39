#include "efektorlist.h"

#include "console.h"
#include "editfocus.h"
#include "curveefektor.h"
#include "efektor.h"
#include "efektorcommands.h"
#include "initefektor.h"
#include "phaseefektor.h"
#include "projectrecord.h"
#include "qtempocore.h"
#include "scenebutton.h"
#include "stepefektor.h"
#include "ui_efektorlist.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QGridLayout>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const char *const DefaultNames[Efektor::TypeCount] = {
    "Function Efektor ", "Step Efektor ", "Curve Efektor ", "Init Efektor "};

const char *const ProjectFilter = "Korvala Efektor Project (*.kep);;All Files (*)";

// Row colours of solo: the soloed row (and every row once solo ends), and a
// row muted by solo.
constexpr int SoloRed = 100, SoloGreen = 141, SoloBlue = 174;
constexpr int MutedRed = 20, MutedGreen = 38, MutedBlue = 60;

// Once the screen has no free place, new efektor windows cascade from its top-left corner,
// each this far below and to the right of the one before it.
constexpr int CascadeStep = 28;
constexpr int CascadeLength = 8;
// What a window's title bar takes beside its title: the icon and three buttons.
constexpr int TitleBarButtons = 110;

// The current scene's button: black on white, 5.5:1 against the other buttons' blue, 17:1
// against the window, 21:1 for its own text.
const char *const currentSceneStyle = "background-color: #ffffff; color: #000000; font-weight: bold";

} // namespace

EfektorList::EfektorList(QTempocore *engine, QWidget *parent)
    : QDialog(parent), engine(engine), project(static_cast<EfektorEngine *>(engine)), soloRow(-1),
      ui(new Ui::EfektorList), efektorListWidget(nullptr), listReady(false), undo(new QUndoStack(this))
{
    ui->setupUi(this);
    EditFocus::playFrom(this);
    addSceneRow();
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
    // Edits in the efektor windows are seen on their way to any of their widgets.
    qApp->installEventFilter(this);
    projectFileName.clear();
}

EfektorList::~EfektorList()
{
    // The efektors unregister their phase callbacks from the bridge: do it now,
    // while the bridge is certainly alive, rather than when QObject deletes the
    // children after this destructor.
    qApp->removeEventFilter(this);
    // The stack goes with the children after this destructor, and says on the way that it
    // is clean: nobody may hear that and ask this list about it any more.
    undo->disconnect();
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
    // Wide enough for its title in the title bar (with the bar's buttons beside it).
    const int titleWidth = efektor->fontMetrics().horizontalAdvance(efektor->windowTitle()) + TitleBarButtons;
    if (efektor->width() < titleWidth)
        efektor->resize(titleWidth, efektor->height());
    if (!load_stream)
        SetEffectLocation(efektor);

    scenes[target].push_back(efektor);
    project.scene(target).push_back(efektor->sharedModel());
    snapshots[efektor] = efektor->model()->settings();
    if (target == project.currentScene) {
        efektor->unpark();   // it joins the scene in play: its callback starts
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
    snapshots.clear();
    project.clear();
    listReady = true;
}

int EfektorList::GetFirstFreePort()
{
    return project.firstFreeController();
}

// Beside the list (beside the main window while the list is hidden): to its right, or to
// its left when the cascade does not fit there, or at the screen's right edge when it fits
// on neither side. Each window of the scene one step further down and right, the cascade
// starting again after CascadeLength windows, and always whole on the screen.
// Tiles the new window into the screen's free area: beside the list (beside the main window
// while the list is hidden), on the first place right of it, then left of it, where it covers
// neither that window nor another efektor window of the scene. When no such place is left,
// the windows cascade from the free area's top-left corner.
void EfektorList::SetEffectLocation(Efektor *effect)
{
    QWidget *main = parentWidget();
    const QRect anchor = isVisible() || !main ? frameGeometry() : main->frameGeometry();
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), QSize(1 << 14, 1 << 14));

    // A window not shown yet has no frame: take the list's.
    const QSize frame = frameGeometry().size() - size();
    const QSize outer(effect->width() + std::max(0, frame.width()), effect->height() + std::max(0, frame.height()));

    std::vector<QRect> taken{anchor};
    for (Efektor *other : scenes[project.currentScene])
        if (other != effect)
            taken.push_back(QRect(other->pos(), other->frameGeometry().size().expandedTo(other->size() + frame)));

    std::vector<int> xs{anchor.right() + 1, anchor.left() - outer.width(), area.left()};
    std::vector<int> ys{anchor.top(), area.top()};
    for (const QRect &r : taken) {
        xs.push_back(r.right() + 1);
        xs.push_back(r.left() - outer.width());
        ys.push_back(r.bottom() + 1);
    }
    std::sort(ys.begin(), ys.end());
    // Right of the anchor first, nearest first; then left of it, nearest first.
    std::sort(xs.begin(), xs.end(), [&anchor](int a, int b) {
        const bool aRight = a > anchor.left(), bRight = b > anchor.left();
        if (aRight != bRight)
            return aRight;
        return aRight ? a < b : a > b;
    });
    for (int x : xs) {
        for (int y : ys) {
            const QRect place(QPoint(x, y), outer);
            if (!area.contains(place))
                continue;
            const bool free = std::none_of(taken.begin(), taken.end(), [&place](const QRect &r) { return r.intersects(place); });
            if (free) {
                effect->move(place.topLeft());
                return;
            }
        }
    }
    const int k = int(scenes[project.currentScene].size()) % CascadeLength;
    const int x = std::min(area.left() + k * CascadeStep, area.right() + 1 - outer.width());
    const int y = std::min(area.top() + k * CascadeStep, area.bottom() + 1 - outer.height());
    effect->move(std::max(x, area.left()), std::max(y, area.top()));
}

void EfektorList::raiseAll()
{
    for (Efektor *efektor : scenes[project.currentScene])
        efektor->raise();
    show();
    raise();
    activateWindow();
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
            button->setStyleSheet(i == newScene ? QString::fromLatin1(currentSceneStyle)
                                                    : QStringLiteral("background-color: #0a64e0"));
            button->setChecked(i == newScene);
            button->setSceneName(project.sceneName(i));
        }
        if (i == oldScene && i != newScene) {
            for (Efektor *efektor : scenes[i])
                efektor->hide();
        } else if (i == newScene) {
            // Shown, not activated: a window of the new scene would take the focus, and
            // with it the next scene key.
            for (Efektor *efektor : scenes[i]) {
                efektor->setAttribute(Qt::WA_ShowWithoutActivating);
                efektor->show();
                efektor->setAttribute(Qt::WA_ShowWithoutActivating, false);
            }
        }
    }
    project.enterScene(newScene);

    efektorListWidget->clear();
    for (Efektor *efektor : scenes[project.currentScene])
        addRow(efektor->windowTitle());
    listReady = true;
    refreshSnapshots();
    showSceneName();
}

void EfektorList::chooseScene(int scene)
{
    RemoveSolo();
    SetSelectedScene(scene);
    giveFocusAfterSceneChange();
}

// The windows of the scene entered take the focus as they show, and with it the next
// scene key ("3" would set a channel): the list takes it back, or the main window while
// the list is hidden. Once now and once more after the window system has shown them,
// which may activate one of them on its own.
void EfektorList::giveFocusAfterSceneChange()
{
    auto give = [this] {
        QWidget *target = isVisible() ? static_cast<QWidget *>(this) : parentWidget();
        if (!target)
            return;
        target->raise();
        // QWidget::activateWindow does nothing while one of the list's efektor windows
        // is active: Qt counts the list active then too.
        if (QWindow *handle = target->windowHandle())
            handle->requestActivate();
        else
            target->activateWindow();
        if (target == this)
            efektorListWidget->setFocus(Qt::OtherFocusReason);
        else
            target->setFocus(Qt::OtherFocusReason);
    };
    // A window the window system activates anyway (some do, as they show) gives its focus
    // to itself then, not to a field: keys reach the list through it.
    for (Efektor *efektor : scenes[project.currentScene])
        efektor->setFocus(Qt::OtherFocusReason);
    give();
    QTimer::singleShot(0, this, give);
}

void EfektorList::AutoChangeScene()
{
    const int next = project.countBar();
    if (next < 0)
        return;
    RemoveSolo();
    SetSelectedScene(next + 1);
    giveFocusAfterSceneChange();
}

void EfektorList::on_sceneChangeOff_clicked(bool checked)
{
    if (checked)
        project.setAutoChange(0);
}

void EfektorList::on_sceneChangeFour_clicked(bool checked)
{
    if (checked)
        project.setAutoChange(4);
}

void EfektorList::on_sceneChangeEight_clicked(bool checked)
{
    if (checked)
        project.setAutoChange(8);
}

void EfektorList::on_sceneChangeSixteen_clicked(bool checked)
{
    if (checked)
        project.setAutoChange(16);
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
    if (previousSoloRow == -1 && engine)
        engine->beginSolo();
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
    // Solo switches efektors on and off; that is no edit of theirs.
    refreshSnapshots();
}

void EfektorList::RemoveSolo()
{
    if (soloRow != -1) {
        if (engine)
            engine->endSolo();
        listReady = false;
        const std::vector<Efektor *> &scene = scenes[project.currentScene];
        for (int i = 0; i < int(scene.size()); ++i) {
            scene[i]->on_enabledCheckBox_clicked(scene[i]->wasEnabled);
            colourRow(i, SoloRed, SoloGreen, SoloBlue);
        }
        listReady = true;
        refreshSnapshots();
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
    switch (event->type()) {
    case QEvent::KeyRelease:
        if (isEfektorWindow(watched) && endsAnEdit(*static_cast<QKeyEvent *>(event)))
            scheduleEditCheck();
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::FocusOut:
    case QEvent::Drop:
        if (isEfektorWindow(watched))
            scheduleEditCheck();
        break;
    default:
        break;
    }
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
    recordEdits(QStringLiteral("Rename %1").arg(item->text()));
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
    undo->push(new EfektorRemoveCommand(this, project.currentScene, row));
}

void EfektorList::on_addBox_currentIndexChanged(int index)
{
    if (index < 1 || index > Efektor::TypeCount)
        return;
    if (addEfektor(index - 1)) {
        const int row = int(scenes[project.currentScene].size()) - 1;
        undo->push(new EfektorInsertCommand(this, project.currentScene, row,
                                            QStringLiteral("Add %1").arg(efektorTitle(project.currentScene, row))));
    }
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
    if (addEfektor(source->efektorType, source, scene)) {
        const int copyRow = int(scenes[scene].size()) - 1;
        undo->push(new EfektorInsertCommand(this, scene, copyRow,
                                            QStringLiteral("Copy %1 to scene %2").arg(source->windowTitle()).arg(scene + 1)));
    }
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
        console::progress("No file name");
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

EfektorList::LoadOutcome EfektorList::openProjectFile(const QString &fileName)
{
    RemoveSolo();
    // Open before clearing: a file that cannot be read must not cost the user
    // the project that is open now.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QMessageBox::information(this, QStringLiteral("Unable to open file"), file.errorString());
        return LoadOutcome::Kept;
    }
    ProjectStream in(&file);
    // The file is read beside the open project, which stays whole until the user has
    // seen what the file holds.
    Project::ReadResult result = project.read(in);
    const ProjectLoadReport report = result.report;
    if (!report.isProject()) {
        const QString text = QStringLiteral("%1 is not a project file: %2.\nThe open project is unchanged.")
                                 .arg(fileName, report.notProject);
        std::fprintf(stderr, "Project %s: not a project file: %s\n", qPrintable(fileName),
                     qPrintable(report.notProject));
        QMessageBox::warning(this, QStringLiteral("Not a project file"), text);
        return LoadOutcome::Kept;
    }
    // Records that could not be read, or that the file announces and does not hold.
    if (report.skipped > 0 || report.endedEarly) {
        std::fprintf(stderr, "Project %s: %s\n", qPrintable(fileName), qPrintable(report.summary()));
        if (!openDamaged(fileName, report))
            return LoadOutcome::Kept;
        adoptProject(std::move(result));
        projectFileName.clear();
        return LoadOutcome::LoadedInPart;
    }
    adoptProject(std::move(result));
    projectFileName = fileName;
    if (!report.clean()) {
        const QString text = report.summary();
        std::fprintf(stderr, "Project %s: %s\n", qPrintable(fileName), qPrintable(text));
        QMessageBox::warning(this, QStringLiteral("Project loaded with problems"),
                             QStringLiteral("%1\n\n%2").arg(fileName, text));
    }
    return LoadOutcome::Loaded;
}

// Says how much of a damaged file could be read and lets the user choose; true to open
// what could be read. A file of which nothing could be read offers nothing to open.
bool EfektorList::openDamaged(const QString &fileName, const ProjectLoadReport &report)
{
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("damagedProjectBox"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Damaged project"));
    box.setTextFormat(Qt::PlainText);
    const QString name = QFileInfo(fileName).fileName();
    QPushButton *openPart = nullptr;
    if (report.loaded == 0) {
        box.setText(QStringLiteral("No efektor could be read from %1 (%2 stated).\nThe open project is unchanged.")
                        .arg(name).arg(report.recordsInFile));
        box.setStandardButtons(QMessageBox::Ok);
    } else {
        box.setText(QStringLiteral("%1 of %2 efektors could be read from %3.")
                        .arg(report.loaded).arg(report.recordsInFile).arg(name));
        openPart = box.addButton(QStringLiteral("Open what could be read"), QMessageBox::AcceptRole);
        openPart->setObjectName(QStringLiteral("openWhatCouldBeReadButton"));
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
    }
    // Every line of the report, wrapped: nothing of it is cut off.
    box.setInformativeText(report.summary()
                           + (openPart ? QStringLiteral("\n\nWhat is opened has no file: saving asks for a new name.")
                                       : QString()));
    box.exec();
    return openPart && box.clickedButton() == openPart;
}

ProjectLoadReport EfektorList::readProject(ProjectStream &stream)
{
    // The file is read beside the open project, which stays whole until the
    // file has been read to its end, and unchanged by a file that is none.
    Project::ReadResult result = project.read(stream);
    if (!result.report.isProject())
        return result.report;
    return adoptProject(std::move(result));
}

ProjectLoadReport EfektorList::adoptProject(Project::ReadResult &&result)
{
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
    snapshots.clear();
    refreshSnapshots();
    undo->clear();
    emit projectReplaced();
    return report;
}

void EfektorList::newProject()
{
    RemoveSolo();
    DeleteAllEfektors();
    projectFileName.clear();
    SetSelectedScene(1);
    snapshots.clear();
    undo->clear();
    emit projectReplaced();
}

// ---- undo

QByteArray EfektorList::efektorRecord(int scene, int row) const
{
    Efektor *efektor = scenes.at(scene).at(row);
    return QByteArray::number(efektor->efektorType) + '\n' + QByteArray::number(efektor->x()) + '\n'
           + QByteArray::number(efektor->y()) + '\n' + efektor->model()->settings();
}

QString EfektorList::efektorTitle(int scene, int row) const
{
    return scenes.at(scene).at(row)->windowTitle();
}

Efektor *EfektorList::insertEfektor(int scene, int row, const QByteArray &record)
{
    if (scene < 0 || scene >= SceneCount)
        return nullptr;
    ProjectStream in(record);
    int type = -1, x = 0, y = 0;
    in >> type >> x >> y;
    Project::Model model(EfektorModel::create(type, project.engine, 0));
    if (!model)
        return nullptr;
    model->applySettings(&in);
    model->x = x;
    model->y = y;
    model->park();
    Efektor *efektor = createView(model);
    if (!efektor)
        return nullptr;
    RemoveSolo();
    std::vector<Efektor *> &views = scenes[scene];
    row = std::clamp(row, 0, int(views.size()));
    views.insert(views.begin() + row, efektor);
    std::vector<Project::Model> &models = project.scene(scene);
    models.insert(models.begin() + row, model);
    if (scene == project.currentScene) {
        listReady = false;
        auto *item = new QListWidgetItem(efektor->windowTitle());
        item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
        item->setData(Qt::UserRole, 0);
        efektorListWidget->insertItem(row, item);
        listReady = true;
        model->unpark();
        efektor->show();
    }
    snapshots[efektor] = model->settings();
    return efektor;
}

void EfektorList::takeEfektor(int scene, int row)
{
    if (scene < 0 || scene >= SceneCount || row < 0 || row >= int(scenes[scene].size()))
        return;
    RemoveSolo();
    Efektor *efektor = scenes[scene][row];
    snapshots.remove(efektor);
    removeEfektor(efektor);
}

void EfektorList::applyEfektorSettings(int scene, int row, const QByteArray &settings)
{
    if (scene < 0 || scene >= SceneCount || row < 0 || row >= int(scenes[scene].size()))
        return;
    RemoveSolo();
    Efektor *efektor = scenes[scene][row];
    ProjectStream in(settings);
    efektor->model()->applySettings(&in);
    efektor->showModel();
    if (scene == project.currentScene) {
        if (QListWidgetItem *item = efektorListWidget->item(row)) {
            listReady = false;
            item->setText(efektor->windowTitle());
            listReady = true;
        }
    }
    snapshots[efektor] = efektor->model()->settings();
}

void EfektorList::refreshSnapshots()
{
    const int scene = project.currentScene;
    for (int row = 0; row < int(scenes[scene].size()); ++row)
        snapshots[scenes[scene][row]] = scenes[scene][row]->model()->settings();
}

bool EfektorList::isEfektorWindow(QObject *object) const
{
    if (!object->isWidgetType())
        return false;
    QWidget *window = static_cast<QWidget *>(object)->window();
    return window != this && window->parent() == this && qobject_cast<Efektor *>(window);
}

// Typing a number is one edit, taken when it ends (Return, another field, an arrow key):
// the digits, signs and the backspace on the way are none.
bool EfektorList::endsAnEdit(const QKeyEvent &key)
{
    if (key.key() == Qt::Key_Space || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)
        return true;
    const QString text = key.text();
    return text.isEmpty() || (!text.at(0).isPrint() && key.key() != Qt::Key_Backspace);
}

// After the event has done its work: a spin box takes its new value on the key press, a
// check box on the release that reaches it after this filter.
void EfektorList::scheduleEditCheck()
{
    if (editCheckPending)
        return;
    editCheckPending = true;
    QTimer::singleShot(0, this, [this] { recordEdits(); });
}

void EfektorList::recordEdits(const QString &stepText)
{
    editCheckPending = false;
    const int scene = project.currentScene;
    for (int row = 0; row < int(scenes[scene].size()); ++row) {
        Efektor *efektor = scenes[scene][row];
        const QByteArray now = efektor->model()->settings();
        auto known = snapshots.find(efektor);
        if (known == snapshots.end()) {
            snapshots.insert(efektor, now);
            continue;
        }
        if (known.value() == now)
            continue;
        const QByteArray before = known.value();
        known.value() = now;
        const QString text = stepText.isEmpty() ? QStringLiteral("Change %1").arg(efektor->windowTitle()) : stepText;
        undo->push(new EfektorRecordCommand(this, scene, row, before, now, text));
    }
}

// ---- scene names

void EfektorList::addSceneRow()
{
    auto *grid = qobject_cast<QGridLayout *>(layout());
    sceneNameEdit = new QLineEdit(this);
    sceneNameEdit->setObjectName(QStringLiteral("sceneNameEdit"));
    sceneNameEdit->setPlaceholderText(QStringLiteral("Name of this scene"));
    sceneNameEdit->setToolTip(QStringLiteral("The current scene's name, shown in the main window and saved with the project"));
    auto *raiseButton = new QPushButton(QStringLiteral("Raise all"), this);
    raiseButton->setObjectName(QStringLiteral("raiseAllButton"));
    raiseButton->setAutoDefault(false);
    raiseButton->setToolTip(QStringLiteral("Bring every efektor window of the scene to the front, with this list above them"));
    connect(raiseButton, &QPushButton::clicked, this, &EfektorList::raiseAll);
    connect(sceneNameEdit, &QLineEdit::editingFinished, this,
            [this] { nameScene(project.currentScene, sceneNameEdit->text()); });
    if (grid) {
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(QStringLiteral("Scene name"), this), row, 0);
        grid->addWidget(sceneNameEdit, row, 1, 1, 2);
        grid->addWidget(raiseButton, row, 3);
    }
}

void EfektorList::showSceneName()
{
    const QString &name = project.sceneName(project.currentScene);
    if (sceneNameEdit && sceneNameEdit->text() != name) {
        const QSignalBlocker blocker(sceneNameEdit);
        sceneNameEdit->setText(name);
    }
    emit sceneShown(project.currentScene + 1, name);
}

void EfektorList::nameScene(int scene, const QString &name)
{
    if (scene < 0 || scene >= SceneCount)
        return;
    const QString before = project.sceneName(scene);
    const QString after = Project::cleanSceneName(name);
    if (after == before)
        return;
    undo->push(new SceneNameCommand(this, scene, before, after));
}

void EfektorList::applySceneName(int scene, const QString &name)
{
    project.setSceneName(scene, name);
    if (auto *button = findChild<SceneButton *>(QStringLiteral("sceneButton_%1").arg(scene + 1)))
        button->setSceneName(project.sceneName(scene));
    if (scene == project.currentScene)
        showSceneName();
}
