#ifndef KORVALA_PROJECT_H
#define KORVALA_PROJECT_H

#include "efektormodel.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

class ProjectStream;
class QTextStream;

// What loading a project file found. A record is skipped when its type code
// names no efektor kind or when it cannot be read to its end marker; values out
// of range are corrected and the record is kept.
struct ProjectLoadReport
{
    // Why the file is no project at all, in words of its own (never the file's
    // bytes); empty for a project. Such a file changes nothing.
    QString notProject;
    int recordsInFile = 0;  // the count on line 2, after correction; at most the records the file holds
    int loaded = 0;
    int skipped = 0;
    bool endedEarly = false; // the file ends before the records its head announces
    QStringList problems;   // why records were skipped, and damage to the file's head
    QStringList corrections;

    bool isProject() const { return notProject.isEmpty(); }
    bool clean() const { return problems.isEmpty() && corrections.isEmpty(); }
    QString summary() const;
};

// Every efektor of the 16 scenes, which scene is current, and the project file format.
// GUI thread only; the models' timer-thread work reaches them through the engine.
//
// Views (the efektor list) follow the project through its signals: an edit changes the
// models first and then says what changed, so a view never patches the models itself.
class Project : public QObject
{
    Q_OBJECT

public:
    static constexpr int SceneCount = 16;
    using Model = std::shared_ptr<EfektorModel>;
    using Scenes = std::array<std::vector<Model>, SceneCount>;
    using SceneNames = std::array<QString, SceneCount>;

    // What a file holds, read beside the open project. Its models are parked: silent
    // until their scene is entered.
    struct ReadResult
    {
        ProjectLoadReport report;
        Scenes scenes;
        int currentScene = 0;
        SceneNames sceneNames;
    };

    explicit Project(EfektorEngine *engine = nullptr) : engine(engine) {}

    // Reads a whole project from stream without touching this one; a stream that
    // holds no project gives a report that says so and no scenes.
    ReadResult read(ProjectStream &stream) const;
    // Puts what read found in place of this project's efektors; replaced() follows.
    void replace(ReadResult &&result);
    // read, then replace when the stream holds a project.
    ProjectLoadReport load(ProjectStream &stream);
    // Writes the whole project, one value a line.
    void write(QTextStream &out) const;
    // Replaces the file only once the whole project is written; on failure the old
    // file is untouched and error (when given) says why.
    bool saveFile(const QString &fileName, QString *error = nullptr) const;

    const std::vector<Model> &scene(int index) const { return scenes.at(index); }
    std::vector<Model> &scene(int index) { return scenes.at(index); }
    int efektorCount() const;
    // Makes index (0..15) the current scene: the efektors of the scene left are parked,
    // those of index unparked, and each sends its scene message.
    void enterScene(int index);
    int currentScene = 0;
    // Takes every efektor and scene name out; replaced() follows.
    void clear();

    // The edits of the user's undo steps. Each says aboutToEdit() before it changes
    // anything and names what it changed after.
    //
    // A new model of a kind (null for a type code that names no kind), with the title the
    // kind's name and its count in scene give it and the first free controller.
    Model newModel(int type, int scene) const;
    // A model with source's settings and title (EfektorModel::settings).
    Model copyOf(EfektorModel &source) const;
    // Puts model into scene at row (clamped to the scene): parked unless its scene is current.
    void insert(int scene, int row, Model model);
    // Takes the efektor at row out of scene; null when there is none.
    Model take(int scene, int row);
    // Puts settings (EfektorModel::settings) back into the efektor at row in place.
    void applySettings(int scene, int row, const QByteArray &settings);
    // What an undo step that takes an efektor out or puts one in keeps of it: its type code,
    // its window's place, then its settings. Empty for no efektor there.
    QByteArray record(int scene, int row) const;
    // The parked model of such a record, null when the record names no kind.
    Model fromRecord(const QByteArray &record) const;

    // Automatic scene change: every `bars` bars (0: never) the next scene, after the 16th
    // the first. countBar is called once per bar: when the count is full it starts again
    // and gives the scene (0..15) to enter now, else -1.
    void setAutoChange(int bars);
    int autoChangeInterval() const { return autoChangeBars; }
    int barsCounted() const { return barCounter; }
    int countBar();

    // The lowest controller or note number no efektor of the scene uses.
    static int firstFreeNumber(const std::vector<Model> &scene);
    // The number a new efektor gets: the first controller MIDI leaves to the user (20..31,
    // 85..90, 102..119) that no efektor of any scene uses, so that a new efektor never
    // lands on bank select, modulation or a pedal of the performer's gear. 20 when every
    // one of them is taken.
    int firstFreeController() const;

    // A name per scene (index 0..15), empty for none. Kept behind the last record, so a
    // reader that knows no names reads the same efektors.
    const QString &sceneName(int index) const { return names.at(index); }
    // Names a scene; sceneNamed() follows when the name changes.
    void setSceneName(int index, const QString &name);
    // The name as it is kept: one line, without white space at its ends.
    static QString cleanSceneName(const QString &name);

    EfektorEngine *const engine;

signals:
    // Before any model changes: a view ends what it lays over the models (solo).
    void aboutToEdit();
    void efektorInserted(int scene, int row);
    // The model is out of the project and may be going with its last owner.
    void efektorTaken(int scene, int row, const std::shared_ptr<EfektorModel> &model);
    void efektorChanged(int scene, int row);
    void sceneNamed(int scene);
    // Every efektor and name may be new (a file was loaded, the project was cleared).
    void replaced();

private:
    bool validRow(int scene, int row) const;

    bool readHead(ProjectStream &stream, ReadResult &result) const;
    void readBlock(ProjectStream &stream, int record, ReadResult &result) const;
    static bool skipToEndMarker(ProjectStream &stream);
    void writeSceneNames(QTextStream &out) const;
    static void readSceneNames(ProjectStream &stream, ReadResult &result);

    Scenes scenes;
    int autoChangeBars = 0;
    int barCounter = 0;
    SceneNames names;
};

#endif
