#include "project.h"

#include "console.h"
#include "efektorkinds.h"
#include "projectrecord.h"

#include <QSaveFile>
#include <QTextStream>

#include <QIODevice>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// Heads the scene names behind the last record; the count of named scenes follows.
const QLatin1String SceneNamesHead("Scene names:");

// Controllers without an assigned meaning, in the order new efektors take them.
constexpr int FreeControllerRanges[][2] = {{20, 31}, {85, 90}, {102, 119}};

// A damaged file can produce any number of problems; the user sees the first.
constexpr int ProblemsShown = 12;

// With 15 lines the first 12 are shown, followed by "... and 3 more".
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

int Project::efektorCount() const
{
    int count = 0;
    for (const std::vector<Model> &s : scenes)
        count += int(s.size());
    return count;
}

void Project::enterScene(int index)
{
    if (index < 0 || index >= SceneCount)
        return;
    const int left = currentScene;
    currentScene = index;
    // In scene order, so the messages of entering come before or after the parking just as
    // the scenes' places are.
    for (int i = 0; i < SceneCount; ++i) {
        if (i == left && i != index) {
            for (const Model &model : scenes[i])
                model->park();
        } else if (i == index) {
            for (const Model &model : scenes[i]) {
                model->unpark();
                model->sceneChange();
            }
        }
    }
}

void Project::clear()
{
    emit aboutToEdit();
    for (std::vector<Model> &s : scenes)
        s.clear();
    for (QString &name : names)
        name.clear();
    emit replaced();
}

void Project::setSceneName(int index, const QString &name)
{
    const QString cleaned = cleanSceneName(name);
    if (names.at(index) == cleaned)
        return;
    names[index] = cleaned;
    emit sceneNamed(index);
}

bool Project::validRow(int scene, int row) const
{
    return scene >= 0 && scene < SceneCount && row >= 0 && row < int(scenes[scene].size());
}

Project::Model Project::newModel(int type, int scene) const
{
    const EfektorKind *kind = efektorkinds::find(type);
    if (!kind || scene < 0 || scene >= SceneCount)
        return nullptr;
    Model model = kind->makeModel(engine, firstFreeController());
    int sameKind = 0;
    for (const Model &other : scenes[scene])
        sameKind += other->efektorType == type;
    model->title = kind->defaultName + QString::number(sameKind + 1);
    return model;
}

Project::Model Project::copyOf(EfektorModel &source) const
{
    // The settings, not the record: a curve's nodes exact, and neither the source's place
    // nor its play position.
    const QByteArray settings = source.settings();
    Model model = efektorkinds::makeModel(source.efektorType, engine, source.outputNumber());
    ProjectStream in(settings);
    model->applySettings(&in);
    return model;
}

void Project::insert(int scene, int row, Model model)
{
    if (!model || scene < 0 || scene >= SceneCount)
        return;
    emit aboutToEdit();
    // Only the current scene's efektors may sound; one of another scene waits, like a left
    // scene, until its scene is entered. A new model joining the scene in play starts its
    // callback.
    if (scene == currentScene && (model->isParked() || !model->isRegistered()))
        model->unpark();
    else if (scene != currentScene && !model->isParked())
        model->park();
    std::vector<Model> &models = scenes[scene];
    row = std::clamp(row, 0, int(models.size()));
    models.insert(models.begin() + row, std::move(model));
    emit efektorInserted(scene, row);
}

Project::Model Project::take(int scene, int row)
{
    if (!validRow(scene, row))
        return nullptr;
    emit aboutToEdit();
    std::vector<Model> &models = scenes[scene];
    Model model = models[row];
    models.erase(models.begin() + row);
    emit efektorTaken(scene, row, model);
    return model;
}

void Project::applySettings(int scene, int row, const QByteArray &settings)
{
    if (!validRow(scene, row))
        return;
    emit aboutToEdit();
    ProjectStream in(settings);
    scenes[scene][row]->applySettings(&in);
    emit efektorChanged(scene, row);
}

QByteArray Project::record(int scene, int row) const
{
    if (!validRow(scene, row))
        return QByteArray();
    EfektorModel &model = *scenes[scene][row];
    // settings() first: it takes the window's place into the model.
    const QByteArray settings = model.settings();
    return QByteArray::number(model.efektorType) + '\n' + QByteArray::number(model.x) + '\n'
           + QByteArray::number(model.y) + '\n' + settings;
}

Project::Model Project::fromRecord(const QByteArray &record) const
{
    ProjectStream in(record);
    int type = -1, x = 0, y = 0;
    in >> type >> x >> y;
    Model model = efektorkinds::makeModel(type, engine, 0);
    if (!model)
        return nullptr;
    model->applySettings(&in);
    model->x = x;
    model->y = y;
    model->park();
    return model;
}

QString Project::cleanSceneName(const QString &name)
{
    // One line of the file holds the name.
    QString line = name;
    // Line breaks become spaces before trimming, so one at either end disappears with the rest of
    // the white space.
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line.trimmed();
}

int Project::firstFreeController() const
{
    for (const auto &range : FreeControllerRanges) {
        for (int number = range[0]; number <= range[1]; ++number) {
            bool used = false;
            for (const std::vector<Model> &s : scenes) {
                for (const Model &model : s)
                    used = used || model->outputNumber() == number;
            }
            if (!used)
                return number;
        }
    }
    return FreeControllerRanges[0][0];
}

int Project::firstFreeNumber(const std::vector<Model> &scene)
{
    int candidate = 0;
    bool taken = true;
    while (taken) {
        taken = false;
        for (const Model &model : scene) {
            if (model->outputNumber() == candidate) {
                ++candidate;
                taken = true;
                break;
            }
        }
    }
    return candidate;
}

void Project::write(QTextStream &out) const
{
    const int count = efektorCount();
    RecordWriter head(&out);
    head.line(QStringLiteral("Save format version: ") + QString::number(1.0, 'g', 6));
    head.integer(count);
    head.integer(currentScene);
    console::progress("Efektor count: %i", count);

    for (int s = 0; s < SceneCount; ++s) {
        for (const Model &model : scenes[s]) {
            head.integer(model->efektorType);
            head.integer(s);
            model->write(&out);
            head.line(QLatin1String(EndOfEfektorMarker));
        }
    }
    writeSceneNames(out);
}

// Only named scenes are written, and nothing at all without names: such a file is byte for
// byte what a Korvala without scene names writes.
void Project::writeSceneNames(QTextStream &out) const
{
    int named = 0;
    for (const QString &name : names)
        named += !name.isEmpty();
    if (named == 0)
        return;
    out << SceneNamesHead << ' ' << named << '\n';
    for (int i = 0; i < SceneCount; ++i) {
        if (!names[i].isEmpty())
            out << i << ' ' << names[i] << '\n';
    }
}

void Project::readSceneNames(ProjectStream &stream, ReadResult &result)
{
    // A damaged last record can leave the stream in a failed state. The white space must go too:
    // the last end marker was read as a word, so readLine would otherwise return the empty rest of
    // its line.
    stream.resetStatus();
    stream.skipWhiteSpace();
    if (stream.atEnd())
        return;
    const QString head = stream.readLine().trimmed();
    // Anything else behind the records stays ignored, as it always was.
    if (!head.startsWith(SceneNamesHead))
        return;
    bool countOk = false;
    const int count = head.mid(SceneNamesHead.size()).trimmed().toInt(&countOk);
    if (!countOk || count < 0 || count > SceneCount) {
        result.report.problems << QStringLiteral("the count of scene names is unreadable; the names were ignored");
        return;
    }
    for (int i = 0; i < count; ++i) {
        const QString line = stream.readLine();
        const int space = line.indexOf(QLatin1Char(' '));
        bool indexOk = false;
        const int scene = line.left(space).toInt(&indexOk);
        // From "3 Chorus" the scene is 3 and the name "Chorus"; only the first space separates, so
        // names may contain spaces. Without a space, left(-1) returns the whole line, hence the
        // separate test. When an index appears twice, the later name wins.
        if (space < 0 || !indexOk || scene < 0 || scene >= SceneCount) {
            result.report.problems << QStringLiteral("scene name %1 of %2 is unreadable").arg(i + 1).arg(count);
            continue;
        }
        result.sceneNames[scene] = line.mid(space + 1).trimmed();
    }
}

bool Project::saveFile(const QString &fileName, QString *error) const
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
    // Must match the encoding ProjectStream sets, or titles and names outside ASCII could come
    // back changed.
    out.setEncoding(QStringConverter::System);
    write(out);
    // The text stream buffers its output; only after the flush does its status tell whether the
    // device took everything, and that must be known before the commit.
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

Project::ReadResult Project::read(ProjectStream &stream) const
{
    ReadResult result;
    if (!readHead(stream, result))
        return result;
    ProjectLoadReport &report = result.report;
    for (int record = 1; record <= report.recordsInFile; ++record) {
        stream.skipWhiteSpace();
        if (stream.atEnd()) {
            report.problems << QStringLiteral("the file ends before record %1 of %2")
                                   .arg(record).arg(report.recordsInFile);
            // Records the file announces but does not hold were never read, nor skipped:
            // the report counts what the file held.
            report.recordsInFile = record - 1;
            report.endedEarly = true;
            break;
        }
        readBlock(stream, record, result);
    }
    readSceneNames(stream, result);
    report.corrections << stream.corrections;
    return result;
}

void Project::replace(ReadResult &&result)
{
    emit aboutToEdit();
    scenes.swap(result.scenes);
    currentScene = result.currentScene;
    names = result.sceneNames;
    result.scenes = Scenes();
    emit replaced();
}

ProjectLoadReport Project::load(ProjectStream &stream)
{
    ReadResult result = read(stream);
    // Copied before replace takes the result over, since the report is still needed for the return
    // value.
    const ProjectLoadReport report = result.report;
    if (report.isProject())
        replace(std::move(result));
    return report;
}

bool Project::readHead(ProjectStream &stream, ReadResult &result) const
{
    ProjectLoadReport &report = result.report;
    const QString version = stream.readLine();
    console::progress("Version line: %s", version.toLocal8Bit().constData());

    stream.beginRecord();
    RecordReader head(&stream);
    const int count = head.integer(0, std::numeric_limits<int>::max(), "efektor count");
    const bool countRead = head.ok();
    int selectedScene = 0;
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
    result.currentScene = selectedScene;
    console::progress("Efektor count: %i", count);
    console::progress("Selected scene: %i", selectedScene);
    return true;
}

void Project::readBlock(ProjectStream &stream, int record, ReadResult &result) const
{
    ProjectLoadReport &report = result.report;
    const int correctionsBefore = int(stream.corrections.size());
    stream.beginRecord();
    RecordReader block(&stream);
    const int type = block.integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                   "type code");
    const int scene = block.integer(0, SceneCount - 1, "scene index");

    Model model;
    QString why;
    if (!block.ok()) {
        why = stream.failure;
    } else if (!efektorkinds::find(type)) {
        why = QStringLiteral("unknown type code %1").arg(type);
    } else {
        // The number is what a new efektor would get; the record replaces it.
        model = efektorkinds::makeModel(type, engine, firstFreeNumber(result.scenes[result.currentScene]));
        model->read(&stream);
        // Silent until its scene is entered, whatever its record says.
        model->park();
        if (!block.ok())
            why = stream.failure;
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
        result.scenes[scene].push_back(std::move(model));
        ++report.loaded;
        return;
    }
    // A skipped record's values are not in the project: forget their corrections.
    stream.corrections.erase(stream.corrections.begin() + correctionsBefore, stream.corrections.end());
    ++report.skipped;
    report.problems << QStringLiteral("record %1: %2").arg(record).arg(why);
}

// Reads word by word and returns with the marker consumed, so the next read starts at the
// following record. Without a marker it stops at the end of the stream, where read counts the
// remaining records as skipped.
bool Project::skipToEndMarker(ProjectStream &stream)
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

void Project::setAutoChange(int bars)
{
    // Keeps the bars already counted. After 6 bars of 8, a change to 4 makes the very next
    // countBar give a scene.
    autoChangeBars = bars;
}

int Project::countBar()
{
    if (autoChangeBars == 0)
        return -1;
    // With an interval of 4, three calls return -1 and the fourth gives the next scene; from scene
    // 15 that is 0. The scene is only named here, entering it is left to the caller.
    if (++barCounter < autoChangeBars)
        return -1;
    barCounter = 0;
    return (currentScene + 1) % SceneCount;
}
