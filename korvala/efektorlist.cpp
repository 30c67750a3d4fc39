#include "efektorlist.h"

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
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>

#include <cstdio>
#include <limits>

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

// A damaged file can produce any number of problems; the user sees the first.
constexpr int ProblemsShown = 12;

QString listed(const QStringList &lines)
{
    QStringList shown = lines.mid(0, ProblemsShown);
    if (lines.size() > ProblemsShown)
        shown << QStringLiteral("... and %1 more").arg(lines.size() - ProblemsShown);
    return QStringLiteral("  ") + shown.join(QStringLiteral("\n  "));
}

} // namespace

QString ProjectLoadReport::summary() const
{
    QString text = QStringLiteral("%1 of %2 efektor records loaded.").arg(loaded).arg(recordsInFile);
    if (skipped > 0)
        text += QStringLiteral("\n%1 record(s) skipped.").arg(skipped);
    if (!problems.isEmpty())
        text += QStringLiteral("\nProblems:\n") + listed(problems);
    if (!corrections.isEmpty()) {
        text += QStringLiteral("\n%1 value(s) out of range were corrected:\n").arg(corrections.size())
                + listed(corrections);
    }
    return text;
}

EfektorList::EfektorList(QTempocore *engine, QWidget *parent)
    : QDialog(parent), engine(engine), soloRow(-1), savedSendPhase(false), savedMidiNotes(false),
      ui(new Ui::EfektorList), efektorListWidget(nullptr), currentScene(0), listReady(false),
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

Efektor *EfektorList::addEfektor(int type, Efektor *copy_efektor, int which_scene,
                                 QTextStream *load_stream)
{
    const int target = which_scene == -1 ? currentScene : which_scene;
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
    for (Efektor *other : scenes[currentScene])
        sameKind += other->efektorType == type;
    const QString defaultName = QLatin1String(DefaultNames[type]) + QString::number(sameKind + 1);
    if (!load_stream && !copy_efektor)
        efektor->setWindowTitle(defaultName);
    if (!load_stream)
        SetEffectLocation(efektor);

    scenes[target].push_back(efektor);
    if (target == currentScene) {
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
            if (s == currentScene)
                delete efektorListWidget->takeItem(int(i));
            scene.erase(scene.begin() + long(i));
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
    listReady = true;
}

int EfektorList::GetFirstFreePort()
{
    return firstFreeNumber(scenes[currentScene]);
}

int EfektorList::firstFreeNumber(const std::vector<Efektor *> &scene)
{
    int candidate = 0;
    bool taken = true;
    while (taken) {
        taken = false;
        for (Efektor *efektor : scene) {
            if (efektor->MessageNumber() == candidate) {
                ++candidate;
                taken = true;
                break;
            }
        }
    }
    return candidate;
}

void EfektorList::SetEffectLocation(Efektor *effect)
{
    QWidget *main = parentWidget();
    const QRect frame = main ? main->frameGeometry() : frameGeometry();
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();

    int x = frame.right() + 1;
    for (Efektor *efektor : scenes[currentScene])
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
    const int oldScene = currentScene;
    currentScene = scene - 1;

    for (int i = 0; i < SceneCount; ++i) {
        SceneButton *button = findChild<SceneButton *>(QStringLiteral("sceneButton_%1").arg(i + 1));
        if (button) {
            button->setStyleSheet(i == currentScene ? QStringLiteral("background-color: darkred")
                                                    : QStringLiteral("background-color: #0a64e0"));
            button->setChecked(i == currentScene);
        }
        if (i == oldScene && i != currentScene) {
            for (Efektor *efektor : scenes[i]) {
                efektor->hide();
                efektor->park();
            }
        } else if (i == currentScene) {
            for (Efektor *efektor : scenes[i]) {
                efektor->show();
                efektor->unpark();
                efektor->SceneChange();
            }
        }
    }

    efektorListWidget->clear();
    for (Efektor *efektor : scenes[currentScene])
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
        SetSelectedScene(currentScene == SceneCount - 1 ? 1 : currentScene + 2);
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
    return row >= 0 && row < int(scenes[currentScene].size());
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
    const std::vector<Efektor *> &scene = scenes[currentScene];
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
        const std::vector<Efektor *> &scene = scenes[currentScene];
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
    const std::vector<Efektor *> &scene = scenes[currentScene];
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
    Efektor *efektor = scenes[currentScene][row];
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
    Efektor *efektor = scenes[currentScene][row];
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
    removeEfektor(scenes[currentScene][row]);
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
    Efektor *source = scenes[currentScene][row];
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
    // QSaveFile writes beside the old file and replaces it only on commit, so a
    // failed save leaves the previous project intact.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::System);
    writeProject(out);
    out.flush();
    if (out.status() != QTextStream::Ok) {
        if (error)
            *error = QStringLiteral("Writing %1 failed: %2").arg(fileName, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("Saving %1 failed: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

void EfektorList::writeProject(QTextStream &out)
{
    int count = 0;
    for (const std::vector<Efektor *> &scene : scenes)
        count += int(scene.size());

    RecordWriter head(&out);
    head.line(QStringLiteral("Save format version: ") + QString::number(1.0, 'g', 6));
    head.integer(count);
    head.integer(currentScene);
    std::printf("Efektor count: %i\n", count);
    std::fflush(stdout);

    for (int s = 0; s < SceneCount; ++s) {
        for (Efektor *efektor : scenes[s]) {
            head.integer(efektor->efektorType);
            head.integer(s);
            efektor->SaveData(&out);
            head.line(QLatin1String(EndOfEfektorMarker));
        }
    }
}

void EfektorList::LoadProject()
{
    RemoveSolo();
    const QString previousFileName = projectFileName;
    projectFileName = QFileDialog::getOpenFileName(this, QStringLiteral("Open Korvala Efektor Project"),
                                                   QString(), QLatin1String(ProjectFilter));
    if (projectFileName.isEmpty())
        return;

    // Open before clearing: a file that cannot be read must not cost the user
    // the project that is open now.
    QFile file(projectFileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString error = file.errorString();
        projectFileName = previousFileName;
        QMessageBox::information(this, QStringLiteral("Unable to open file"), error);
        return;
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
        return;
    }
    if (!report.clean()) {
        const QString text = report.summary();
        std::fprintf(stderr, "Project %s: %s\n", qPrintable(projectFileName), qPrintable(text));
        QMessageBox::warning(this, QStringLiteral("Project loaded with problems"),
                             QStringLiteral("%1\n\n%2").arg(projectFileName, text));
    }
}

ProjectLoadReport EfektorList::readProject(ProjectStream &stream)
{
    ProjectLoadReport report;
    int selectedScene = 0;
    if (!readProjectHead(stream, report, selectedScene))
        return report;
    // The records become efektors of their own, parked and outside every scene,
    // so the open project stays whole until the file has been read to its end.
    SceneVectors loaded;
    for (int record = 1; record <= report.recordsInFile; ++record) {
        stream.skipWhiteSpace();
        if (stream.atEnd()) {
            report.problems << QStringLiteral("the file ends before record %1 of %2")
                                   .arg(record).arg(report.recordsInFile);
            report.skipped += report.recordsInFile - record + 1;
            break;
        }
        readBlock(stream, record, report, loaded, selectedScene);
    }
    report.corrections << stream.corrections;
    replaceProject(loaded, selectedScene);
    return report;
}

void EfektorList::replaceProject(SceneVectors &loaded, int selectedScene)
{
    RemoveSolo();
    DeleteAllEfektors();
    scenes.swap(loaded);
    currentScene = selectedScene;
    // Entering the scene unparks its efektors, enabling those whose record says so.
    SetSelectedScene(selectedScene + 1);
}

bool EfektorList::readProjectHead(ProjectStream &stream, ProjectLoadReport &report, int &selectedScene)
{
    const QString version = stream.readLine();
    std::printf("Version line: %s\n", version.toLocal8Bit().constData());

    stream.beginRecord();
    RecordReader head(&stream);
    const int count = head.integer(0, std::numeric_limits<int>::max(), "efektor count");
    const bool countRead = head.ok();
    if (countRead)
        selectedScene = head.integer(0, SceneCount - 1, "selected scene");
    if (!head.ok()) {
        // The reader's own words would quote the file; these never do.
        const QLatin1String field(countRead ? "selected scene" : "efektor count");
        if (stream.status() != QTextStream::ReadPastEnd)
            report.notProject = QStringLiteral("the %1 is not a whole number").arg(field);
        else if (version.isEmpty() && !countRead)
            report.notProject = QStringLiteral("the file is empty");
        else
            report.notProject = QStringLiteral("the file ends before the %1").arg(field);
        report.problems << QStringLiteral("not a project file: %1").arg(report.notProject);
        // Corrections of a file that changes nothing would only mislead.
        stream.corrections.clear();
        return false;
    }
    report.recordsInFile = count;
    std::printf("Efektor count: %i\n", count);
    std::printf("Selected scene: %i\n", selectedScene);
    std::fflush(stdout);
    return true;
}

void EfektorList::readBlock(ProjectStream &stream, int record, ProjectLoadReport &report, SceneVectors &loaded,
                            int selectedScene)
{
    const int correctionsBefore = int(stream.corrections.size());
    stream.beginRecord();
    RecordReader block(&stream);
    const int type = block.integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                   "type code");
    const int scene = block.integer(0, SceneCount - 1, "scene index");

    Efektor *efektor = nullptr;
    QString why;
    if (!block.ok()) {
        why = stream.failure;
    } else if (type < 0 || type >= Efektor::TypeCount) {
        why = QStringLiteral("unknown type code %1").arg(type);
    } else {
        // The number is what a new efektor would get; the record replaces it.
        efektor = createEfektor(type, nullptr, &stream, firstFreeNumber(loaded[selectedScene]));
        if (!efektor) {
            why = QStringLiteral("no efektor of type %1 can be made").arg(type);
        } else {
            // Silent until its scene is entered, whatever its record says.
            efektor->park();
            if (!block.ok())
                why = stream.failure;
        }
    }

    if (why.isEmpty()) {
        // The record was read to its end: its block must close right here,
        // otherwise the record's length was not what its kind expects.
        QString word;
        stream >> word;
        if (word != QLatin1String(EndOfEfektorMarker)) {
            why = word.isEmpty()
                      ? QStringLiteral("the file ends before %1").arg(QLatin1String(EndOfEfektorMarker))
                      : QStringLiteral("no %1 where the record should end").arg(QLatin1String(EndOfEfektorMarker));
            skipToEndMarker(stream);
        }
    } else if (!stream.markerConsumed) {
        skipToEndMarker(stream);
    }

    if (why.isEmpty()) {
        for (int i = correctionsBefore; i < stream.corrections.size(); ++i)
            stream.corrections[i].prepend(QStringLiteral("record %1: ").arg(record));
        loaded[scene].push_back(efektor);
        ++report.loaded;
        return;
    }
    // A skipped record's values are not in the project: forget their corrections.
    stream.corrections.erase(stream.corrections.begin() + correctionsBefore, stream.corrections.end());
    delete efektor;
    ++report.skipped;
    report.problems << QStringLiteral("record %1: %2").arg(record).arg(why);
}

bool EfektorList::skipToEndMarker(ProjectStream &stream)
{
    stream.resetStatus();
    QString word;
    while (!stream.atEnd()) {
        stream >> word;
        if (word == QLatin1String(EndOfEfektorMarker))
            return true;
    }
    return false;
}
