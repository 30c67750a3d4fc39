#include "efektorlist.h"

#include "editfocus.h"
#include "efektor.h"
#include "efektorkinds.h"
#include "efektorwindows.h"
#include "session.h"
#include "scenebutton.h"
#include "ui_efektorlist.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDropEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QScreen>
#include <QGridLayout>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

namespace {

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

EfektorList::EfektorList(Session *session, QWidget *parent)
    : QDialog(parent), session(session), efektorProject(static_cast<EfektorEngine *>(session)), soloRow(-1),
      ui(new Ui::EfektorList), efektorListWidget(nullptr), listReady(false),
      undo(new ProjectHistory(&efektorProject, this))
{
    ui->setupUi(this);
    EditFocus::playFrom(this);
    addSceneRow();
    efektorListWidget = ui->efektorListWidget;
    setWindowTitle(QStringLiteral("Efektor List"));
    efektorListWidget->setDragEnabled(true);
    efektorListWidget->setDragDropMode(QAbstractItemView::DragOnly);
    createSceneButtons();
    connect(&efektorProject, &Project::aboutToEdit, this, &EfektorList::projectAboutToEdit);
    connect(&efektorProject, &Project::efektorInserted, this, &EfektorList::efektorInserted);
    connect(&efektorProject, &Project::efektorTaken, this, [this](int scene, int row) { efektorTaken(scene, row); });
    connect(&efektorProject, &Project::efektorChanged, this, &EfektorList::efektorChanged);
    connect(&efektorProject, &Project::sceneNamed, this, &EfektorList::sceneNamed);
    connect(&efektorProject, &Project::replaced, this, &EfektorList::projectReplacedHere);
    setSelectedScene(1);
    if (session)
        connect(session, &Session::bar, this, &EfektorList::autoChangeScene);
    ui->addBox->addItem(QStringLiteral("Add"));
    for (const EfektorKind *kind = efektorkinds::begin(); kind != efektorkinds::end(); ++kind)
        ui->addBox->addItem(kind->addText);
    createSceneShortcuts();
    efektorListWidget->installEventFilter(this);
    // Edits in the efektor windows are seen on their way to any of their widgets.
    qApp->installEventFilter(this);
}

EfektorList::~EfektorList()
{
    // The efektors unregister their phase callbacks from the session: do it now,
    // while the session is certainly alive, rather than when QObject deletes the
    // children after this destructor.
    qApp->removeEventFilter(this);
    // The stack goes with the children after this destructor, and says on the way that it
    // is clean: nobody may hear that and ask this list about it any more.
    undo->disconnect();
    efektorProject.disconnect(this);
    deleteWindows();
    efektorProject.clear();
    for (QPointer<QShortcut> &shortcut : sceneShortcuts)
        delete shortcut.data();
    delete ui;
}

// The form's 16 scene buttons as one group, its ids the scene indexes 0..15.
void EfektorList::createSceneButtons()
{
    sceneButtons = new QButtonGroup(this);
    // Which button shows the current scene is set by setSelectedScene alone.
    sceneButtons->setExclusive(false);
    for (int i = 0; i < SceneCount; ++i) {
        auto *button = findChild<SceneButton *>(QStringLiteral("sceneButton_%1").arg(i + 1));
        if (!button)
            continue;
        sceneButtons->addButton(button, i);
        connect(button, &SceneButton::efektorDropped, this, [this, i](QDropEvent *event) { efektorDropped(event, i); });
    }
    connect(sceneButtons, &QButtonGroup::idClicked, this, [this](int id) { chooseScene(id + 1); });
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

void EfektorList::addNew(int scene, Project::Model model, const QString &stepText)
{
    if (!model)
        return;
    const int row = int(efektorProject.scene(scene).size());
    placingNew = true;
    undo->insert(scene, row, std::move(model), stepText);
    placingNew = false;
}

void EfektorList::addRow(int row, const QString &text)
{
    auto *item = new QListWidgetItem(text);
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
    item->setData(Qt::UserRole, 0);
    efektorListWidget->insertItem(row, item);
}

void EfektorList::deleteWindows()
{
    listReady = false;
    efektorListWidget->clear();
    for (std::vector<Efektor *> &scene : scenes) {
        for (Efektor *efektor : scene)
            delete efektor;
        scene.clear();
    }
    snapshots.clear();
    listReady = true;
}

// ---- following the project

void EfektorList::projectAboutToEdit()
{
    // Solo is laid over the efektors' own switches: an edit ends it first, except the
    // list's own adding, which leaves solo as it is.
    if (!placingNew)
        removeSolo();
}

void EfektorList::efektorInserted(int scene, int row)
{
    const Project::Model &model = efektorProject.scene(scene).at(row);
    Efektor *efektor = efektorwindows::makeWindow(model, session, this);
    if (placingNew) {
        // Wide enough for its title in the title bar (with the bar's buttons beside it).
        const int titleWidth = efektor->fontMetrics().horizontalAdvance(efektor->windowTitle()) + TitleBarButtons;
        if (efektor->width() < titleWidth)
            efektor->resize(titleWidth, efektor->height());
        setEffectLocation(efektor);
    }
    std::vector<Efektor *> &views = scenes[scene];
    views.insert(views.begin() + row, efektor);
    snapshots[efektor] = model->settings();
    if (scene == efektorProject.currentScene) {
        listReady = false;
        addRow(row, efektor->windowTitle());
        listReady = true;
        efektor->show();
    }
}

void EfektorList::efektorTaken(int scene, int row)
{
    std::vector<Efektor *> &views = scenes.at(scene);
    Efektor *efektor = views.at(row);
    snapshots.remove(efektor);
    const bool wasListed = listReady;
    listReady = false;
    if (scene == efektorProject.currentScene)
        delete efektorListWidget->takeItem(row);
    views.erase(views.begin() + row);
    listReady = wasListed;
    delete efektor;
}

// Settings put back in place: the window stays, where it is.
void EfektorList::efektorChanged(int scene, int row)
{
    Efektor *efektor = scenes.at(scene).at(row);
    efektor->showModel();
    if (scene == efektorProject.currentScene) {
        if (QListWidgetItem *item = efektorListWidget->item(row)) {
            listReady = false;
            item->setText(efektor->windowTitle());
            listReady = true;
        }
    }
    snapshots[efektor] = efektor->model()->settings();
}

void EfektorList::sceneNamed(int scene)
{
    if (auto *button = qobject_cast<SceneButton *>(sceneButtons->button(scene)))
        button->setSceneName(efektorProject.sceneName(scene));
    if (scene == efektorProject.currentScene)
        showSceneName();
}

void EfektorList::projectReplacedHere()
{
    deleteWindows();
    for (int s = 0; s < SceneCount; ++s) {
        for (const Project::Model &model : efektorProject.scene(s))
            scenes[s].push_back(efektorwindows::makeWindow(model, session, this));
    }
    // Entering the scene unparks its efektors, enabling those whose record says so.
    setSelectedScene(efektorProject.currentScene + 1);
    snapshots.clear();
    refreshSnapshots();
    undo->clear();
    emit projectReplaced();
}

int EfektorList::getFirstFreePort()
{
    return efektorProject.firstFreeController();
}

// Beside the list (beside the main window while the list is hidden): to its right, or to
// its left when the cascade does not fit there, or at the screen's right edge when it fits
// on neither side. Each window of the scene one step further down and right, the cascade
// starting again after CascadeLength windows, and always whole on the screen.
// Tiles the new window into the screen's free area: beside the list (beside the main window
// while the list is hidden), on the first place right of it, then left of it, where it covers
// neither that window nor another efektor window of the scene. When no such place is left,
// the windows cascade from the free area's top-left corner.
void EfektorList::setEffectLocation(Efektor *effect)
{
    QWidget *main = parentWidget();
    const QRect anchor = isVisible() || !main ? frameGeometry() : main->frameGeometry();
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), QSize(1 << 14, 1 << 14));

    // A window not shown yet has no frame: take the list's.
    const QSize frame = frameGeometry().size() - size();
    const QSize outer(effect->width() + std::max(0, frame.width()), effect->height() + std::max(0, frame.height()));

    std::vector<QRect> taken{anchor};
    for (Efektor *other : scenes[efektorProject.currentScene])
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
    const int k = int(scenes[efektorProject.currentScene].size()) % CascadeLength;
    const int x = std::min(area.left() + k * CascadeStep, area.right() + 1 - outer.width());
    const int y = std::min(area.top() + k * CascadeStep, area.bottom() + 1 - outer.height());
    effect->move(std::max(x, area.left()), std::max(y, area.top()));
}

void EfektorList::raiseAll()
{
    for (Efektor *efektor : scenes[efektorProject.currentScene])
        efektor->raise();
    show();
    raise();
    activateWindow();
}

// ---- scenes

void EfektorList::setSelectedScene(int scene)
{
    if (scene < 1 || scene > SceneCount)
        return;
    listReady = false;
    const int oldScene = efektorProject.currentScene;
    const int newScene = scene - 1;

    for (int i = 0; i < SceneCount; ++i) {
        if (auto *button = qobject_cast<SceneButton *>(sceneButtons->button(i))) {
            button->setStyleSheet(i == newScene ? QString::fromLatin1(currentSceneStyle)
                                                    : QStringLiteral("background-color: #0a64e0"));
            button->setChecked(i == newScene);
            button->setSceneName(efektorProject.sceneName(i));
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
    efektorProject.enterScene(newScene);

    efektorListWidget->clear();
    for (Efektor *efektor : scenes[efektorProject.currentScene])
        addRow(efektorListWidget->count(), efektor->windowTitle());
    listReady = true;
    refreshSnapshots();
    showSceneName();
}

void EfektorList::chooseScene(int scene)
{
    removeSolo();
    setSelectedScene(scene);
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
    for (Efektor *efektor : scenes[efektorProject.currentScene])
        efektor->setFocus(Qt::OtherFocusReason);
    give();
    QTimer::singleShot(0, this, give);
}

void EfektorList::autoChangeScene()
{
    const int next = efektorProject.countBar();
    if (next < 0)
        return;
    removeSolo();
    setSelectedScene(next + 1);
    giveFocusAfterSceneChange();
}

void EfektorList::on_sceneChangeOff_clicked(bool checked)
{
    if (checked)
        efektorProject.setAutoChange(0);
}

void EfektorList::on_sceneChangeFour_clicked(bool checked)
{
    if (checked)
        efektorProject.setAutoChange(4);
}

void EfektorList::on_sceneChangeEight_clicked(bool checked)
{
    if (checked)
        efektorProject.setAutoChange(8);
}

void EfektorList::on_sceneChangeSixteen_clicked(bool checked)
{
    if (checked)
        efektorProject.setAutoChange(16);
}

// ---- solo

bool EfektorList::validRow(int row) const
{
    return row >= 0 && row < int(scenes[efektorProject.currentScene].size());
}

void EfektorList::colourRow(int row, int red, int green, int blue)
{
    if (QListWidgetItem *item = efektorListWidget->item(row))
        item->setForeground(QColor(red, green, blue));
}

void EfektorList::setSolo(int row)
{
    if (!validRow(row))
        return;
    const int previousSoloRow = soloRow;
    listReady = false;
    soloRow = row;
    if (previousSoloRow == -1 && session)
        session->beginSolo();
    const std::vector<Efektor *> &scene = scenes[efektorProject.currentScene];
    for (int i = 0; i < int(scene.size()); ++i) {
        if (previousSoloRow == -1)
            scene[i]->setWasEnabled();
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

void EfektorList::removeSolo()
{
    if (soloRow != -1) {
        if (session)
            session->endSolo();
        listReady = false;
        const std::vector<Efektor *> &scene = scenes[efektorProject.currentScene];
        for (int i = 0; i < int(scene.size()); ++i) {
            scene[i]->on_enabledCheckBox_clicked(scene[i]->wasEnabled);
            colourRow(i, SoloRed, SoloGreen, SoloBlue);
        }
        listReady = true;
        refreshSnapshots();
    }
    soloRow = -1;
}

void EfektorList::toggleSolo()
{
    const std::vector<Efektor *> &scene = scenes[efektorProject.currentScene];
    int activeRow = -1;
    for (int i = 0; i < int(scene.size()); ++i) {
        if (scene[i] == QApplication::activeWindow())
            activeRow = i;
    }
    if (activeRow != -1 && activeRow != efektorListWidget->currentRow())
        efektorListWidget->setCurrentRow(activeRow);

    const int row = efektorListWidget->currentRow();
    if (row == soloRow)
        removeSolo();
    else
        setSolo(row);
}

void EfektorList::on_soloButton_clicked(bool checked)
{
    if (!checked)
        removeSolo();
    else if (efektorListWidget->currentRow() != soloRow)
        setSolo(efektorListWidget->currentRow());
}

void EfektorList::keyPressEvent(QKeyEvent *event)
{
    // Every other key is ignored on purpose: QDialog would close on Escape.
    if (event->key() == Qt::Key_S)
        toggleSolo();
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
    Efektor *efektor = scenes[efektorProject.currentScene][row];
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
    Efektor *efektor = scenes[efektorProject.currentScene][row];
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
        removeSolo();
    else if (soloRow != -1 && row < soloRow)
        --soloRow;
    undo->remove(efektorProject.currentScene, row);
}

void EfektorList::on_addBox_currentIndexChanged(int index)
{
    if (index < 1)
        return;
    const int scene = efektorProject.currentScene;
    if (Project::Model model = efektorProject.newModel(index - 1, scene)) {
        const QString text = QStringLiteral("Add %1").arg(model->title);
        addNew(scene, std::move(model), text);
    }
    ui->addBox->setCurrentIndex(0);
}

void EfektorList::efektorDropped(QDropEvent *event, int scene)
{
    const int row = efektorListWidget->currentRow();
    if (!validRow(row) || scene < 0 || scene >= SceneCount) {
        event->ignore();
        return;
    }
    Efektor *source = scenes[efektorProject.currentScene][row];
    addNew(scene, efektorProject.copyOf(*source->model()),
           QStringLiteral("Copy %1 to scene %2").arg(source->windowTitle()).arg(scene + 1));
    // Always a copy: a drop taken as a move (Shift held) would make the list
    // widget remove the dragged row while its efektor stays in the scene.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void EfektorList::mainWindowMoved(QMoveEvent *) {}

void EfektorList::syncEfektors()
{
    for (std::vector<Efektor *> &scene : scenes) {
        for (Efektor *efektor : scene)
            efektor->sync();
    }
}

// ---- project file

void EfektorList::on_loadProjectButton_clicked()
{
    emit openProjectAsked();
}

void EfektorList::on_saveProjectButton_clicked()
{
    emit saveProjectAsked();
}

void EfektorList::newProject()
{
    // Solo ends on the scene it was set in, before the project goes.
    removeSolo();
    efektorProject.currentScene = 0;
    efektorProject.clear();
}

// ---- undo

void EfektorList::refreshSnapshots()
{
    const int scene = efektorProject.currentScene;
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
    const int scene = efektorProject.currentScene;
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
        undo->change(scene, row, before, now, text);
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
            [this] { nameScene(efektorProject.currentScene, sceneNameEdit->text()); });
    if (grid) {
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(QStringLiteral("Scene name"), this), row, 0);
        grid->addWidget(sceneNameEdit, row, 1, 1, 2);
        grid->addWidget(raiseButton, row, 3);
    }
}

void EfektorList::showSceneName()
{
    const QString &name = efektorProject.sceneName(efektorProject.currentScene);
    if (sceneNameEdit && sceneNameEdit->text() != name) {
        const QSignalBlocker blocker(sceneNameEdit);
        sceneNameEdit->setText(name);
    }
    emit sceneShown(efektorProject.currentScene + 1, name);
}

void EfektorList::nameScene(int scene, const QString &name)
{
    if (scene < 0 || scene >= SceneCount)
        return;
    const QString before = efektorProject.sceneName(scene);
    const QString after = Project::cleanSceneName(name);
    if (after == before)
        return;
    undo->nameScene(scene, before, after);
}
