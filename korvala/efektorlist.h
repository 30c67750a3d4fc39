#ifndef EFEKTORLIST_H
#define EFEKTORLIST_H

#include "project.h"

#include <QByteArray>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class Efektor;
class ProjectStream;
class QDropEvent;
class QKeyEvent;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QMoveEvent;
class QShortcut;
class QTempocore;
class QTextStream;
class QUndoStack;

namespace Ui {
class EfektorList;
}

// The window of the project (Project), through which the user manages every
// efektor: 16 scenes of which one is current (only its efektors are shown and
// may be enabled), solo, automatic scene change and the project file. It keeps
// one efektor window per model of the project, in the same places.
//
// Solo mutes the phase controllers and the per-level notes through the session
// (Session::beginSolo, endSolo), which gives the user's switches back when it ends.
class EfektorList : public QDialog
{
    Q_OBJECT

public:
    static constexpr int SceneCount = 16;

    EfektorList(QTempocore *engine, QWidget *parent);
    ~EfektorList() override;

    void SetSelectedScene(int scene); // 1..16
    int GetFirstFreePort();
    void SetEffectLocation(Efektor *effect);
    void SetSolo(int row);
    void RemoveSolo();
    void EfektorDropped(QDropEvent *event, int scene); // scene index 0..15
    void MainWindowMoved(QMoveEvent *event);
    void SyncEfektors();
    void DeleteAllEfektors();

    // The project file without its dialogs. saveProjectFile replaces the file
    // only once the whole project is written; on failure the old file is
    // untouched and error (when given) says why.
    bool saveProjectFile(const QString &fileName, QString *error = nullptr);
    // Replaces the project with the one in stream once the whole stream has
    // been read; a stream that holds no project leaves everything as it was.
    ProjectLoadReport readProject(ProjectStream &stream);
    // LoadProject without its file dialog: reads fileName as the project, telling the user
    // in a message box when it cannot (the open project then stays). A file of which some
    // efektors cannot be read is opened only if the user chooses "Open what could be
    // read"; it then becomes no save target (the project has no file), so that a save
    // never writes over the damaged file.
    enum class LoadOutcome { Kept, Loaded, LoadedInPart };
    LoadOutcome openProjectFile(const QString &fileName);
    bool loadProjectFile(const QString &fileName) { return openProjectFile(fileName) != LoadOutcome::Kept; }
    // Writes the whole project, one value a line.
    void writeProject(QTextStream &out);

    const std::vector<Efektor *> &sceneEfektors(int sceneIndex) const { return scenes.at(sceneIndex); }
    int currentSceneIndex() const { return project.currentScene; }
    int soloRowIndex() const { return soloRow; }
    int autoChangeInterval() const { return project.autoChangeInterval(); }
    int barsCounted() const { return project.barsCounted(); }
    QString projectFile() const { return projectFileName; }

    // Every edit of the project the user makes here or in an efektor window is a step of
    // this stack; loading or starting a project clears it.
    QUndoStack *undoStack() const { return undo; }
    // What an undo step that takes an efektor out or puts one in keeps of the efektor at
    // row of scene: its type code, its window's place, then its settings
    // (EfektorModel::settings).
    QByteArray efektorRecord(int scene, int row) const;
    QString efektorTitle(int scene, int row) const;
    // The undo steps' own edits, made without a step of their own.
    Efektor *insertEfektor(int scene, int row, const QByteArray &record);
    void takeEfektor(int scene, int row);
    // Puts settings back into the efektor in place: its window stays, where it is.
    void applyEfektorSettings(int scene, int row, const QByteArray &settings);
    void applySceneName(int scene, const QString &name);

    QString sceneName(int scene) const { return project.sceneName(scene); }
    // Names a scene (0..15) as an undo step.
    void nameScene(int scene, const QString &name);
    // Makes an undo step of each efektor of the current scene whose settings differ from
    // those after the previous step. Runs after every user input in an efektor window.
    void recordEdits(const QString &stepText = QString());
    // An empty project on scene 1, with no file and no undo history.
    void newProject();
    // Every efektor window of the current scene to the front, then the list above them.
    void raiseAll();

signals:
    // The current scene changed (number 1..16), or its name did.
    void sceneShown(int number, const QString &name);
    // A file was loaded or a new project started: what was saved and what is open agree.
    void projectReplaced();

public slots:
    void AutoChangeScene();
    void LoadProject();
    void SaveProject();
    void SaveProjectAs();
    void SoloSet();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    Efektor *addEfektor(int type, Efektor *copy_efektor = nullptr, int which_scene = -1,
                        QTextStream *load_stream = nullptr);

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
    void on_sceneButton_1_clicked();
    void on_sceneButton_2_clicked();
    void on_sceneButton_3_clicked();
    void on_sceneButton_4_clicked();
    void on_sceneButton_5_clicked();
    void on_sceneButton_6_clicked();
    void on_sceneButton_7_clicked();
    void on_sceneButton_8_clicked();
    void on_sceneButton_9_clicked();
    void on_sceneButton_10_clicked();
    void on_sceneButton_11_clicked();
    void on_sceneButton_12_clicked();
    void on_sceneButton_13_clicked();
    void on_sceneButton_14_clicked();
    void on_sceneButton_15_clicked();
    void on_sceneButton_16_clicked();

private:
    using SceneVectors = std::array<std::vector<Efektor *>, SceneCount>;

    Efektor *createEfektor(int type, Efektor *source, QTextStream *stream, int number);
    void chooseScene(int scene);
    void addRow(const QString &text);
    void colourRow(int row, int red, int green, int blue);
    void activateRow(int row);
    void removeEfektor(Efektor *efektor);
    bool validRow(int row) const;
    void createSceneShortcuts();
    Efektor *createView(const Project::Model &model);
    ProjectLoadReport adoptProject(Project::ReadResult &&result);
    bool openDamaged(const QString &fileName, const ProjectLoadReport &report);
    void refreshSnapshots();
    void scheduleEditCheck();
    bool isEfektorWindow(QObject *object) const;
    static bool endsAnEdit(const QKeyEvent &key);
    void giveFocusAfterSceneChange();
    void addSceneRow();
    void showSceneName();

    QTempocore *engine;
    // The models; scenes holds their windows, in the same places.
    Project project;
    SceneVectors scenes;
    int soloRow;
    Ui::EfektorList *ui;
    QListWidget *efektorListWidget;
    bool listReady;
    QString projectFileName;

    std::vector<QPointer<QShortcut>> sceneShortcuts;

    QUndoStack *undo;
    // Each efektor's settings, as of the last undo step.
    QHash<const Efektor *, QByteArray> snapshots;
    bool editCheckPending = false;
    QLineEdit *sceneNameEdit = nullptr;
};

#endif // EFEKTORLIST_H
