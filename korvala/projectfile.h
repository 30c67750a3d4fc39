// ProjectFile: the project's file as the File menu handles it. Which file is open, whether
// the project changed since it was saved (the undo stack's clean state), Open, Save, Save
// As, New and Open Recent, the prompt before unsaved changes are lost, and the window
// title that shows the file's name with a change mark.
#ifndef PROJECTFILE_H
#define PROJECTFILE_H

#include <QObject>
#include <QString>
#include <QStringList>

class EfektorList;
struct ProjectLoadReport;
class QAction;
class QMenu;
class QWidget;

class ProjectFile : public QObject
{
    Q_OBJECT

public:
    static constexpr int RecentCount = 8;

    // window carries the title and the file's message boxes; the list holds the project and
    // its undo stack. The list's "Load project" and "Save project" buttons come here too.
    ProjectFile(EfektorList *list, QWidget *window);

    // New, Open, Open Recent, Save and Save As into menu before `before` (null: at its end),
    // and Undo and Redo into editMenu.
    void addActions(QMenu *menu, QAction *before, QMenu *editMenu);

    QString fileName() const { return openFileName; }
    bool isModified() const;
    QStringList recentFiles() const;

    // Asks whether to save a changed project: true when it may go (saved, or the user
    // chose not to), false to keep it (cancelled, or the save failed).
    bool maybeSave();

public slots:
    bool newProject();
    bool open();
    bool openFile(const QString &fileName);
    bool save();
    bool saveAs();
    bool saveTo(const QString &fileName);

private:
    enum class LoadOutcome { Kept, Loaded, LoadedInPart };
    LoadOutcome read(const QString &fileName);
    bool openDamaged(const QString &fileName, const ProjectLoadReport &report);
    void updateTitle();
    void addRecent(const QString &fileName);
    void dropRecent(const QString &fileName);
    void fillRecentMenu();
    bool load(const QString &fileName);

    EfektorList *list;
    QWidget *window;
    QString openFileName;
    QMenu *recentMenu = nullptr;
};

#endif
