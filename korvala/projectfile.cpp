#include "projectfile.h"

#include "efektorlist.h"
#include "projectrecord.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUndoStack>
#include <QWidget>

#include <cstdio>

namespace {

const char *const ProjectFilter = "Korvala Efektor Project (*.kep);;All Files (*)";
const char *const RecentKey = "Korvala/RecentProjects";

// QSettings cannot be copied; returning the temporary directly constructs it in the caller.
QSettings applicationSettings()
{
    return QSettings(QStringLiteral("Lindqvo"), QStringLiteral("Korvala"));
}

// Reached from every Korvala window, not only the one whose menu holds it.
QAction *shortcutAction(QAction *action, const QKeySequence &keys)
{
    action->setShortcut(keys);
    action->setShortcutContext(Qt::ApplicationShortcut);
    return action;
}

} // namespace

ProjectFile::ProjectFile(EfektorList *list, QWidget *window) : QObject(window), list(list), window(window)
{
    connect(list, &EfektorList::openProjectAsked, this, &ProjectFile::open);
    connect(list, &EfektorList::saveProjectAsked, this, &ProjectFile::save);
    connect(list->undoStack(), &QUndoStack::cleanChanged, this, &ProjectFile::updateTitle);
    updateTitle();
}

void ProjectFile::addActions(QMenu *menu, QAction *before, QMenu *editMenu)
{
    // Each action goes directly before the same `before`, so the menu order is the order of the
    // calls.
    auto add = [&](const QString &text, const char *name, const QKeySequence &keys, auto slot) {
        auto *action = new QAction(text, menu);
        action->setObjectName(QString::fromLatin1(name));
        shortcutAction(action, keys);
        connect(action, &QAction::triggered, this, slot);
        menu->insertAction(before, action);
        return action;
    };
    add(tr("&New project"), "newProjectAction", QKeySequence(QStringLiteral("Ctrl+N")), &ProjectFile::newProject);
    add(tr("&Open project..."), "openProjectAction", QKeySequence(QStringLiteral("Ctrl+O")), &ProjectFile::open);
    recentMenu = new QMenu(tr("Open &recent"), menu);
    recentMenu->setObjectName(QStringLiteral("recentProjectsMenu"));
    menu->insertMenu(before, recentMenu);
    // Needs recentMenu to be set: until then fillRecentMenu returns at once.
    fillRecentMenu();
    add(tr("&Save project"), "saveProjectAction", QKeySequence(QStringLiteral("Ctrl+S")), &ProjectFile::save);
    add(tr("Save project &as..."), "saveProjectAsAction", QKeySequence(QStringLiteral("Ctrl+Shift+S")),
        &ProjectFile::saveAs);
    menu->insertSeparator(before);

    if (editMenu) {
        // The stack keeps the text and the enabled state of both actions up to date.
        QAction *undo = list->undoStack()->createUndoAction(editMenu, tr("&Undo"));
        undo->setObjectName(QStringLiteral("undoAction"));
        editMenu->addAction(shortcutAction(undo, QKeySequence(QStringLiteral("Ctrl+Z"))));
        QAction *redo = list->undoStack()->createRedoAction(editMenu, tr("&Redo"));
        redo->setObjectName(QStringLiteral("redoAction"));
        editMenu->addAction(shortcutAction(redo, QKeySequence(QStringLiteral("Ctrl+Shift+Z"))));
    }
}

bool ProjectFile::isModified() const
{
    return !list->undoStack()->isClean();
}

void ProjectFile::updateTitle()
{
    // Without a file the title is the program's name alone: it fits the narrow window.
    if (openFileName.isEmpty())
        window->setWindowTitle(QStringLiteral("Korvala[*]"));
    else
        window->setWindowTitle(QStringLiteral("%1[*] - Korvala").arg(QFileInfo(openFileName).fileName()));
    // Qt shows "[*]" as a star while the window is modified and as nothing otherwise: "song.kep[*]
    // - Korvala" reads "song.kep* - Korvala" after a change. The title must hold the placeholder
    // before this call.
    window->setWindowModified(isModified());
}

bool ProjectFile::maybeSave()
{
    if (!isModified())
        return true;
    QMessageBox box(QMessageBox::Warning, tr("Unsaved changes"),
                    tr("The project has changed since it was saved.\nSave the changes?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, window);
    box.setObjectName(QStringLiteral("unsavedChangesBox"));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        // Cancelling the file dialog or failing to write returns false, so the caller keeps the
        // project.
        return save();
    case QMessageBox::Discard:
        return true;
    // Cancel, and also Escape or closing the box.
    default:
        return false;
    }
}

bool ProjectFile::newProject()
{
    if (!maybeSave())
        return false;
    list->newProject();
    // With no name, the next save asks for one.
    openFileName.clear();
    updateTitle();
    return true;
}

bool ProjectFile::open()
{
    if (!maybeSave())
        return false;
    const QString chosen = QFileDialog::getOpenFileName(window, tr("Open Korvala Efektor Project"),
                                                        QFileInfo(openFileName).path(), QLatin1String(ProjectFilter));
    return !chosen.isEmpty() && load(chosen);
}

bool ProjectFile::openFile(const QString &fileName)
{
    return maybeSave() && load(fileName);
}

// What could be read of a damaged file comes without the file: it stays out of the recent
// ones, and Save asks for a name.
bool ProjectFile::load(const QString &fileName)
{
    const LoadOutcome outcome = read(fileName);
    if (outcome == LoadOutcome::Kept) {
        if (!QFileInfo::exists(fileName))
            dropRecent(fileName);
        return false;
    }
    list->undoStack()->clear();
    if (outcome == LoadOutcome::Loaded) {
        openFileName = fileName;
        addRecent(fileName);
    } else {
        openFileName.clear();
    }
    updateTitle();
    return true;
}

// Tells the user in a message box when fileName cannot be read as the project; the open
// project then stays. A file of which some efektors cannot be read is opened only if the
// user chooses "Open what could be read".
ProjectFile::LoadOutcome ProjectFile::read(const QString &fileName)
{
    // Solo changes the efektors' switches for a while; it ends as a file is opened.
    list->removeSolo();
    // Open before clearing: a file that cannot be read must not cost the user
    // the project that is open now.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QMessageBox::information(window, QStringLiteral("Unable to open file"), file.errorString());
        return LoadOutcome::Kept;
    }
    ProjectStream in(&file);
    // The file is read beside the open project, which stays whole until the user has
    // seen what the file holds.
    Project::ReadResult result = list->project().read(in);
    const ProjectLoadReport report = result.report;
    if (!report.isProject()) {
        const QString text = QStringLiteral("%1 is not a project file: %2.\nThe open project is unchanged.")
                                 .arg(fileName, report.notProject);
        std::fprintf(stderr, "Project %s: not a project file: %s\n", qPrintable(fileName),
                     qPrintable(report.notProject));
        QMessageBox::warning(window, QStringLiteral("Not a project file"), text);
        return LoadOutcome::Kept;
    }
    // Records that could not be read, or that the file announces and does not hold.
    if (report.skipped > 0 || report.endedEarly) {
        std::fprintf(stderr, "Project %s: %s\n", qPrintable(fileName), qPrintable(report.summary()));
        if (!openDamaged(fileName, report))
            return LoadOutcome::Kept;
        list->project().replace(std::move(result));
        return LoadOutcome::LoadedInPart;
    }
    list->project().replace(std::move(result));
    if (!report.clean()) {
        const QString text = report.summary();
        std::fprintf(stderr, "Project %s: %s\n", qPrintable(fileName), qPrintable(text));
        QMessageBox::warning(window, QStringLiteral("Project loaded with problems"),
                             QStringLiteral("%1\n\n%2").arg(fileName, text));
    }
    return LoadOutcome::Loaded;
}

// Says how much of a damaged file could be read and lets the user choose; true to open
// what could be read. A file of which nothing could be read offers nothing to open.
bool ProjectFile::openDamaged(const QString &fileName, const ProjectLoadReport &report)
{
    QMessageBox box(window);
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

bool ProjectFile::save()
{
    return openFileName.isEmpty() ? saveAs() : saveTo(openFileName);
}

bool ProjectFile::saveAs()
{
    QString chosen = QFileDialog::getSaveFileName(window, tr("Save Korvala Efektor Project"), openFileName,
                                                  QLatin1String(ProjectFilter));
    if (chosen.isEmpty())
        return false;
    // "song" becomes "song.kep", while "song.txt" keeps its name, and so does "song.v2", whose
    // suffix is "v2".
    if (QFileInfo(chosen).suffix().isEmpty())
        chosen += QStringLiteral(".kep");
    return saveTo(chosen);
}

bool ProjectFile::saveTo(const QString &fileName)
{
    // Solo changes the efektors' switches for a while; the file keeps the user's own.
    list->removeSolo();
    QString error;
    if (!list->project().saveFile(fileName, &error)) {
        QMessageBox::warning(window, tr("Project not saved"),
                             tr("%1 could not be saved: %2").arg(fileName, error));
        return false;
    }
    openFileName = fileName;
    list->undoStack()->setClean();
    addRecent(fileName);
    updateTitle();
    return true;
}

QStringList ProjectFile::recentFiles() const
{
    return applicationSettings().value(QLatin1String(RecentKey)).toStringList();
}

// Paths are made absolute so that one file reached by different relative names matches. A path
// already third in the list moves to the front without a duplicate, and a ninth entry pushes out
// the last.
void ProjectFile::addRecent(const QString &fileName)
{
    const QString path = QFileInfo(fileName).absoluteFilePath();
    QStringList files = recentFiles();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > RecentCount)
        files.removeLast();
    QSettings settings = applicationSettings();
    settings.setValue(QLatin1String(RecentKey), files);
    // Reads the list back through another QSettings object, which sees the new value at once
    // within the same process.
    fillRecentMenu();
}

void ProjectFile::dropRecent(const QString &fileName)
{
    QStringList files = recentFiles();
    // Nothing removed means neither the settings nor the menu need rewriting.
    if (files.removeAll(QFileInfo(fileName).absoluteFilePath()) == 0)
        return;
    QSettings settings = applicationSettings();
    settings.setValue(QLatin1String(RecentKey), files);
    fillRecentMenu();
}

void ProjectFile::fillRecentMenu()
{
    if (!recentMenu)
        return;
    recentMenu->clear();
    const QStringList files = recentFiles();
    for (int i = 0; i < files.size(); ++i) {
        // The first entry reads "&1 song.kep", which makes the digit its menu key. Files of the
        // same name in different folders look alike here, so the tool tip carries the full path.
        QAction *action = recentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
        action->setToolTip(files[i]);
        action->setData(files[i]);
        const QString path = files[i];
        // The path is captured by value because the list it comes from ends with this call.
        // openFile asks about unsaved changes before it loads.
        connect(action, &QAction::triggered, this, [this, path] { openFile(path); });
    }
    recentMenu->setEnabled(!files.isEmpty());
}
