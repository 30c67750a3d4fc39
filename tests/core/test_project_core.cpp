// The project format on the models alone: every kind read and written without a widget.
#include "curvemodel.h"
#include "functionmodel.h"
#include "initmodel.h"
#include "midioutput.h"
#include "project.h"
#include "projectrecord.h"
#include "stepmodel.h"

#include <QByteArray>
#include <QIODevice>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// One record of every kind, in scenes 1, 2 and 16, with scene 2 current. Curve nodes are
// pixels of the editor at its form size (461 x 141).
const char *const everyKind =
    "Save format version: 1\n5\n1\n"
    "0\n0\nWave_One\n1\n10\n100\n3\n4\n7\n1\n1\n2\n30\n40\n50\n60\nEND_EFEKTOR\n"
    "1\n1\nSteps\n1\n36\n3\n5\n6\n7\n0\n9\n2\n0\n0\n16\n1\n70\n80\nEND_EFEKTOR\n"
    "2\n1\nCurve\n0\n12\n3\n0.25\n1\n9\n6\n90\n100\n3\n0\n70\n1\n230\n20\n0\n461\n70\n1\nEND_EFEKTOR\n"
    "3\n1\nSecond_Init\n0\n0\n0\n1\n2\n3\n4\nEND_EFEKTOR\n"
    "3\n15\nInit_Three\n1\n1\n4\n20\n99\n110\n120\nEND_EFEKTOR\n";

void load(Project &project, const QByteArray &text, ProjectLoadReport *report = nullptr)
{
    ProjectStream in(text);
    const ProjectLoadReport found = project.load(in);
    if (report)
        *report = found;
}

QByteArray written(const Project &project)
{
    QByteArray text;
    QTextStream out(&text, QIODevice::WriteOnly);
    project.write(out);
    out.flush();
    return text;
}

// Records what the models send and where they register, as the session would pass it on.
struct RecordingEngine : EfektorEngine
{
    struct Registration
    {
        MeterLevelID level;
        void *userData;
        tc_phase_cb_fn fn;
    };
    void registerPhase(MeterLevelID level, void *userData, tc_phase_cb_fn fn) override
    {
        registrations.push_back({level, userData, fn});
    }
    void unregisterPhase(void *userData) override
    {
        registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                           [userData](const Registration &r) { return r.userData == userData; }),
                            registrations.end());
    }
    void sendMidi(int kind, int channel, int number, int value) override
    {
        sent.push_back({kind, channel, number, value});
    }
    std::vector<Registration> registrations;
    std::vector<std::vector<int>> sent;
};

// A MIDI output that keeps what the timer-thread path writes into a sink on it.
struct RecordingSink
{
    RecordingSink() : out(midioutput_init_recording(nullptr, nullptr)) { midioutput_open(out, 0); }
    ~RecordingSink() { midioutput_release(out); }
    std::vector<MidiRecordedMsg_t> messages() const
    {
        std::vector<MidiRecordedMsg_t> kept(midioutput_recorded_count(out));
        for (int i = 0; i < int(kept.size()); ++i)
            midioutput_get_recorded(out, i, &kept[i]);
        return kept;
    }
    MidiOut_t *const out;
};

} // namespace

TEST(CoreProject, EveryKindReadsAndWritesBackTheSameText)
{
    Project project;
    ProjectLoadReport report;
    load(project, everyKind, &report);
    ASSERT_TRUE(report.clean()) << report.summary().toStdString();
    EXPECT_EQ(report.loaded, 5);
    EXPECT_EQ(project.currentScene, 1);
    ASSERT_EQ(project.scene(0).size(), 1u);
    ASSERT_EQ(project.scene(1).size(), 3u);
    ASSERT_EQ(project.scene(15).size(), 1u);

    auto *wave = static_cast<FunctionModel *>(project.scene(0)[0].get());
    EXPECT_EQ(wave->title, QStringLiteral("Wave One"));
    EXPECT_EQ(wave->meter(), METERLEVEL_BEAT);
    EXPECT_EQ(wave->rememberedX, 30);
    EXPECT_EQ(wave->x, 50);
    auto *steps = static_cast<StepModel *>(project.scene(1)[0].get());
    EXPECT_EQ(steps->stepValues(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(steps->timeBase(), METERLEVEL_TATUM);
    EXPECT_EQ(steps->currentStep, 0) << "the current step is written, not restored";
    auto *curve = static_cast<CurveModel *>(project.scene(1)[1].get());
    EXPECT_EQ(curve->speed(), 9);
    EXPECT_EQ(curve->shape.nodes().size(), 3u);
    auto *init = static_cast<InitModel *>(project.scene(15)[0].get());
    EXPECT_EQ(init->initValue, 99);

    // The curve's position is written as it stands (0), not as it was read (0.25).
    QByteArray expected(everyKind);
    expected.replace("\n0.25\n", "\n0\n");
    EXPECT_EQ(written(project).toStdString(), expected.toStdString());
}

// Other scenes' efektors are parked, silent, yet keep the user's enabled choice: it is what
// their records say, and what entering their scene turns on again.
TEST(CoreProject, ParkedEfektorsKeepTheirEnabledChoice)
{
    Project project;
    load(project, everyKind);
    struct Case
    {
        int scene, row;
        bool enabledNow, enabledOnEntering;
    };
    const Case cases[] = {{0, 0, false, true}, {15, 0, false, true}, {1, 2, false, false}};
    for (const Case &c : cases) {
        EfektorModel &model = *project.scene(c.scene)[c.row];
        SCOPED_TRACE(model.title.toStdString());
        EXPECT_TRUE(model.isParked());
        EXPECT_EQ(model.isEnabled(), c.enabledNow);
        model.unpark();
        EXPECT_EQ(model.isEnabled(), c.enabledOnEntering);
    }
}

TEST(CoreProject, DamagedFilesChangeNothingOrAreReported)
{
    struct Case
    {
        const char *label;
        QByteArray text;
        bool isProject;
        const char *reported; // a word the report's problems or corrections hold
    };
    const Case cases[] = {
        {"empty", "", false, "empty"},
        {"count not a number", "Save format version: 1\nmany\n0\n", false, "whole number"},
        {"zero-node curve", "Save format version: 1\n1\n0\n2\n0\nC\n0\n1\n2\n0\n1\n5\n0\n0\n0\n0\nEND_EFEKTOR\n",
         true, "replaced by the start curve"},
        {"unknown kind", "Save format version: 1\n1\n0\n7\n0\nX\nEND_EFEKTOR\n", true, "unknown type code"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Project project;
        load(project, everyKind);
        const QByteArray before = written(project);
        ProjectLoadReport report;
        load(project, c.text, &report);
        EXPECT_EQ(report.isProject(), c.isProject);
        EXPECT_TRUE((report.problems + report.corrections).join(' ').contains(QLatin1String(c.reported)))
            << report.summary().toStdString();
        if (!c.isProject) {
            EXPECT_EQ(written(project), before);
        }
    }
}

// The timer thread's path: a model is plain data until its scene is entered; then it
// registers at its level and writes into the round's sink, at the round's time, and never
// through the engine interface; leaving its scene or going away unregisters it.
TEST(CoreProject, ModelsRegisterOnSceneEntryAndSendIntoTheRoundsSink)
{
    RecordingEngine engine;
    RecordingSink sink;
    {
        Project project(&engine);
        load(project, everyKind);
        EXPECT_TRUE(engine.registrations.empty()) << "a loaded model is plain data";
        project.enterScene(0);
        ASSERT_EQ(engine.registrations.size(), 1u) << "scene 0 holds one function";
        EfektorModel &wave = *project.scene(0)[0];
        const RecordingEngine::Registration at = engine.registrations[0];
        EXPECT_EQ(at.userData, &wave);
        EXPECT_EQ(at.level, METERLEVEL_BEAT);
        tc_sink round{sink.out, 2.25};
        at.fn(at.userData, 4.5, &round);
        ASSERT_EQ(sink.messages().size(), 1u);
        const MidiRecordedMsg_t sent = sink.messages()[0];
        EXPECT_EQ(sent.bytes[0], 0xB2) << "a Control Change on channel 2";
        EXPECT_EQ(sent.bytes[1], 7);
        EXPECT_EQ(sent.meantFor, 2.25) << "meant for the round's time";
        EXPECT_TRUE(engine.sent.empty()) << "the timer thread's message went up through the engine interface";

        project.enterScene(1);
        EXPECT_EQ(engine.registrations.size(), 2u) << "the step and the curve of scene 1; init has none";
        EXPECT_TRUE(std::none_of(engine.registrations.begin(), engine.registrations.end(),
                                 [&](const auto &r) { return r.userData == &wave; }))
            << "a model of a left scene stays registered";
    }
    EXPECT_TRUE(engine.registrations.empty()) << "a model unregisters when it goes";
}

// Leaving a scene parks its efektors; entering one gives back each its own choice, and an
// enabled init efektor sends its message on entering.
TEST(CoreProject, ScenesParkWhatTheyLeaveAndRestoreWhatTheyEnter)
{
    RecordingEngine engine;
    Project project(&engine);
    load(project, everyKind);
    project.enterScene(project.currentScene);
    EfektorModel &steps = *project.scene(1)[0];
    EfektorModel &curve = *project.scene(1)[1];
    EfektorModel &init = *project.scene(15)[0];
    struct Step
    {
        int scene;
        bool steps, curve, init;
        size_t sent;
    };
    const Step walk[] = {{1, true, false, false, 0}, {15, false, false, true, 1}, {1, true, false, false, 1},
                         {15, false, false, true, 2}};
    for (const Step &s : walk) {
        SCOPED_TRACE(s.scene);
        project.enterScene(s.scene);
        EXPECT_EQ(project.currentScene, s.scene);
        EXPECT_EQ(steps.isEnabled(), s.steps);
        EXPECT_EQ(curve.isEnabled(), s.curve);
        EXPECT_EQ(init.isEnabled(), s.init);
        ASSERT_EQ(engine.sent.size(), s.sent);
    }
    EXPECT_EQ(engine.sent.back(), (std::vector<int>{1, 4, 20, 99}));
}

// The automatic scene change counts bars and names the next scene once the interval is
// full, wrapping from the 16th to the first; 0 bars never changes.
TEST(CoreProject, AutomaticChangeNamesTheNextSceneEveryIntervalOfBars)
{
    struct Case
    {
        int bars, startScene, barsGiven;
        std::vector<int> changes;  // the scene named at each change, in order
    };
    const Case cases[] = {
        {0, 0, 20, {}},
        {4, 0, 9, {1, 1}},
        {8, 15, 8, {0}},
        {16, 3, 15, {}},
    };
    for (const Case &c : cases) {
        Project project;
        project.enterScene(c.startScene);
        project.setAutoChange(c.bars);
        std::vector<int> named;
        for (int bar = 0; bar < c.barsGiven; ++bar) {
            const int next = project.countBar();
            if (next >= 0)
                named.push_back(next);
        }
        EXPECT_EQ(named, c.changes) << c.bars << " bars from scene " << c.startScene;
        EXPECT_EQ(project.barsCounted(), c.bars ? c.barsGiven % c.bars : 0);
        EXPECT_EQ(project.currentScene, c.startScene) << "counting enters no scene itself";
    }
}

// Scene names sit behind the last record: the lines before them are exactly the file
// without names, which is all a reader without names reads, and the names come back.
TEST(CoreProject, SceneNamesRoundTripBehindTheRecords)
{
    Project project;
    load(project, everyKind);
    const QByteArray unnamed = written(project);

    project.setSceneName(0, QStringLiteral("Intro"));
    project.setSceneName(15, QStringLiteral("  last  chorus\nfade "));
    const QByteArray named = written(project);
    EXPECT_TRUE(named.startsWith(unnamed));
    EXPECT_EQ(named.mid(unnamed.size()), QByteArray("Scene names: 2\n0 Intro\n15 last  chorus fade\n"));

    Project again;
    ProjectLoadReport report;
    load(again, named, &report);
    EXPECT_TRUE(report.clean()) << report.summary().toStdString();
    EXPECT_EQ(again.efektorCount(), 5);
    for (int i = 0; i < Project::SceneCount; ++i)
        EXPECT_EQ(again.sceneName(i), project.sceneName(i)) << "scene " << i;
    EXPECT_EQ(written(again), named);
}

TEST(CoreProject, SceneNameLinesThatCannotBeReadKeepTheEfektors)
{
    struct Case
    {
        const char *tail;
        const char *name0, *name3;
        bool clean;
    };
    const Case cases[] = {
        {"", "", "", true},
        {"anything else\n", "", "", true},
        {"Scene names: 1\n3 Verse\n", "", "Verse", true},
        {"Scene names: x\n0 A\n", "", "", false},
        {"Scene names: 2\n0 A\n16 B\n", "A", "", false},
        {"Scene names: 2\n0 A\n", "A", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        Project project;
        project.setSceneName(3, QStringLiteral("stale"));
        ProjectLoadReport report;
        load(project, QByteArray(everyKind) + c.tail, &report);
        EXPECT_EQ(report.loaded, 5);
        EXPECT_EQ(report.clean(), c.clean) << report.summary().toStdString();
        EXPECT_EQ(project.sceneName(0), QString::fromLatin1(c.name0));
        EXPECT_EQ(project.sceneName(3), QString::fromLatin1(c.name3));
    }
}

namespace {

// What a view hears of a project, in order, with the size of the scene concerned as it
// is when the signal comes.
struct ProjectListener
{
    explicit ProjectListener(Project &project) : project(project)
    {
        QObject::connect(&project, &Project::aboutToEdit, [this] { heard.push_back("about to edit"); });
        QObject::connect(&project, &Project::efektorInserted, [this](int scene, int row) { note("inserted", scene, row); });
        QObject::connect(&project, &Project::efektorTaken,
                         [this](int scene, int row, const std::shared_ptr<EfektorModel> &model) {
                             taken = model;
                             note("taken", scene, row);
                         });
        QObject::connect(&project, &Project::efektorChanged, [this](int scene, int row) { note("changed", scene, row); });
        QObject::connect(&project, &Project::sceneNamed, [this](int scene) { note("named", scene, -1); });
        QObject::connect(&project, &Project::replaced, [this] { heard.push_back("replaced"); });
    }
    void note(const char *what, int scene, int row)
    {
        heard.push_back(std::string(what) + " " + std::to_string(scene) + "/" + std::to_string(row) + " of "
                        + std::to_string(project.scene(scene).size()));
    }
    Project &project;
    std::vector<std::string> heard;
    std::shared_ptr<EfektorModel> taken;
};

} // namespace

// Every kind taken out and put back from its record leaves the file as it was, byte for
// byte; a view hears of each edit before it and after it, the models already changed.
TEST(CoreProject, EfektorsTakenOutAndPutBackFromTheirRecordsLeaveTheFileAsItWas)
{
    Project project;
    // A function's remembered place (30 40) is no setting and stays out of the record.
    load(project, QByteArray(everyKind).replace("\n30\n40\n", "\n0\n0\n"));
    const QByteArray before = written(project);
    ProjectListener listener(project);
    const struct
    {
        int scene, row;
    } places[] = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {15, 0}};
    for (const auto &place : places) {
        SCOPED_TRACE(std::to_string(place.scene) + "/" + std::to_string(place.row));
        listener.heard.clear();
        const QByteArray record = project.record(place.scene, place.row);
        const Project::Model out = project.take(place.scene, place.row);
        ASSERT_TRUE(out);
        EXPECT_EQ(listener.taken, out);
        const Project::Model back = project.fromRecord(record);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->efektorType, out->efektorType);
        project.insert(place.scene, place.row, back);
        EXPECT_EQ(project.scene(place.scene)[place.row], back);
        const std::string at = std::to_string(place.scene) + "/" + std::to_string(place.row) + " of ";
        const size_t size = project.scene(place.scene).size();
        EXPECT_EQ(listener.heard, (std::vector<std::string>{"about to edit", "taken " + at + std::to_string(size - 1),
                                                            "about to edit", "inserted " + at + std::to_string(size)}));
        EXPECT_EQ(written(project).toStdString(), before.toStdString());
    }
    EXPECT_FALSE(project.take(1, 3)) << "no efektor there";
    EXPECT_TRUE(project.record(16, 0).isEmpty());
    EXPECT_FALSE(project.fromRecord("9\n0\n0\n")) << "a type code of no kind";
}

// A model put into a scene that is not current is silent, and keeps its own choice for the
// scene's entry; one put into the current scene sounds as its record says.
TEST(CoreProject, InsertedModelsSoundOnlyInTheCurrentScene)
{
    Project project;
    load(project, everyKind);
    project.enterScene(1);
    const QByteArray enabledInit = project.record(15, 0);
    const struct
    {
        int scene;
        bool enabled;
    } cases[] = {{1, true}, {4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scene);
        const Project::Model model = project.fromRecord(enabledInit);
        project.insert(c.scene, 0, model);
        EXPECT_EQ(model->isEnabled(), c.enabled);
        EXPECT_EQ(model->isParked(), !c.enabled);
        project.enterScene(4);
        EXPECT_EQ(model->isEnabled(), c.scene == 4);
        project.enterScene(1);
    }
}

// The list's other edits: a new model of a kind, a copy, settings put back in place, and
// scene names, each heard once it is made.
TEST(CoreProject, NewModelsCopiesSettingsAndNamesAreEditsOfTheProject)
{
    Project project;
    load(project, everyKind);
    ProjectListener listener(project);

    const Project::Model init = project.newModel(EfektorModel::InitType, 1);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->title, "Init Efektor 2") << "the second init of scene 2";
    EXPECT_EQ(init->outputNumber(), 21) << "the first free controller: Init_Three has 20";
    EXPECT_FALSE(project.newModel(EfektorModel::TypeCount, 1));

    for (int row = 0; row < 2; ++row) {
        EfektorModel &source = *project.scene(1)[row];
        const Project::Model copy = project.copyOf(source);
        EXPECT_EQ(copy->efektorType, source.efektorType);
        EXPECT_EQ(copy->title, source.title);
        EXPECT_EQ(copy->settings().toStdString(), source.settings().toStdString());
    }

    const QByteArray settings = project.scene(15)[0]->settings();
    const Project::Model other = project.fromRecord(project.record(1, 2));
    project.insert(15, 1, other);
    listener.heard.clear();
    project.applySettings(15, 1, settings);
    EXPECT_EQ(other->settings().toStdString(), settings.toStdString());
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"about to edit", "changed 15/1 of 2"}));

    listener.heard.clear();
    project.setSceneName(3, QStringLiteral("  Chorus\n"));
    project.setSceneName(3, QStringLiteral("Chorus"));
    EXPECT_EQ(project.sceneName(3), "Chorus");
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"named 3/-1 of 0"})) << "the same name again is no change";
}
