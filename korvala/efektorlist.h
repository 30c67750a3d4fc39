#ifndef EFEKTORLIST_H
#define EFEKTORLIST_H

#include "project.h"
#include "projecthistory.h"

#include <QByteArray>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>

#include <array>
#include <vector>

class Efektor;
class QButtonGroup;
class QDropEvent;
class QKeyEvent;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QMoveEvent;
class QShortcut;
class Session;
class QUndoStack;

namespace Ui {
class EfektorList;
}

// The window of the project (Project), through which the user manages every
// efektor: 16 scenes of which one is current (only its efektors are shown and
// may be enabled), solo and automatic scene change: a view over the project, with
// one efektor window per model of the project, in the same places.
//
// Solo mutes the phase controllers and the per-level notes through the session
// (Session::beginSolo, endSolo), which gives the user's switches back when it ends.
class EfektorList : public QDialog
{
    Q_OBJECT

public:
    static constexpr int SceneCount = 16;

    EfektorList(Session *session, QWidget *parent);
    ~EfektorList() override;

    void setSelectedScene(int scene); // 1..16
    int getFirstFreePort();
    void setEffectLocation(Efektor *effect);
    void setSolo(int row);
    void removeSolo();
    void efektorDropped(QDropEvent *event, int scene); // scene index 0..15
    void mainWindowMoved(QMoveEvent *event);
    void syncEfektors();

    // The efektors, their scenes and their file format. The list shows it and follows its
    // every change; an edit made on the project directly shows here as well.
    Project &project() { return efektorProject; }
    const Project &project() const { return efektorProject; }

    // The windows of a scene, in the project's order.
    const std::vector<Efektor *> &sceneEfektors(int sceneIndex) const { return scenes.at(sceneIndex); }
    int currentSceneIndex() const { return efektorProject.currentScene; }
    int soloRowIndex() const { return soloRow; }
    int autoChangeInterval() const { return efektorProject.autoChangeInterval(); }
    int barsCounted() const { return efektorProject.barsCounted(); }

    // Every edit of the project the user makes here or in an efektor window is a step of
    // this stack; loading or starting a project clears it.
    QUndoStack *undoStack() const { return undo; }

    QString sceneName(int scene) const { return efektorProject.sceneName(scene); }
    // Names a scene (0..15) as an undo step.
    void nameScene(int scene, const QString &name);
    // Makes an undo step of each efektor of the current scene whose settings differ from
    // those after the previous step. Runs after every user input in an efektor window.
    void recordEdits(const QString &stepText = QString());
    // An empty project on scene 1 and no undo history.
    void newProject();
    // Every efektor window of the current scene to the front, then the list above them.
    void raiseAll();

signals:
    // The current scene changed (number 1..16), or its name did.
    void sceneShown(int number, const QString &name);
    // A file was loaded or a new project started: what was saved and what is open agree.
    void projectReplaced();
    // The list's "Load project" and "Save project" buttons: the project's file handles them.
    void openProjectAsked();
    void saveProjectAsked();

public slots:
    void autoChangeScene();
    void toggleSolo();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_deleteEfektor_clicked();
    void on_efektorListWidget_clicked(const QModelIndex &index);
    void on_efektorListWidget_currentRowChanged(int currentRow);
    void on_efektorListWidget_itemChanged(QListWidgetItem *item);
    void on_loadProjectButton_clicked();
    void on_saveProjectButton_clicked();
    void on_sceneChangeOff_clicked(bool checked);
    void on_sceneChangeFour_clicked(bool checked);
    void on_sceneChangeEight_clicked(bool checked);
    void on_sceneChangeSixteen_clicked(bool checked);
    void on_addBox_currentIndexChanged(int index);
    void on_soloButton_clicked(bool checked);

private:
    using SceneVectors = std::array<std::vector<Efektor *>, SceneCount>;

    // An undo step that puts a new efektor (of the Add box or a drop) into scene, its window
    // placed beside the others.
    void addNew(int scene, Project::Model model, const QString &stepText);
    void chooseScene(int scene);
    void addRow(int row, const QString &text);
    void colourRow(int row, int red, int green, int blue);
    void activateRow(int row);
    bool validRow(int row) const;
    void createSceneButtons();
    void createSceneShortcuts();
    void deleteWindows();
    void refreshSnapshots();
    void scheduleEditCheck();
    bool isEfektorWindow(QObject *object) const;
    static bool endsAnEdit(const QKeyEvent &key);
    void giveFocusAfterSceneChange();
    void addSceneRow();
    void showSceneName();

    // What the project says it changed.
    void projectAboutToEdit();
    void efektorInserted(int scene, int row);
    void efektorTaken(int scene, int row);
    void efektorChanged(int scene, int row);
    void sceneNamed(int scene);
    void projectReplacedHere();

    Session *session;
    Project efektorProject;
    // The windows of the project's models, in the same places; changed only where the
    // project says it changed.
    SceneVectors scenes;
    int soloRow;
    Ui::EfektorList *ui;
    QListWidget *efektorListWidget;
    bool listReady;
    // While the list itself adds an efektor: its window gets a free place, and solo stays.
    bool placingNew = false;
    QButtonGroup *sceneButtons = nullptr;

    std::vector<QPointer<QShortcut>> sceneShortcuts;

    ProjectHistory *undo;
    // Each efektor's settings, as of the last undo step.
    QHash<const Efektor *, QByteArray> snapshots;
    bool editCheckPending = false;
    QLineEdit *sceneNameEdit = nullptr;
};

#endif // EFEKTORLIST_H
