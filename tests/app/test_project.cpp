// Project files: the exact lines written, the round trip, the dialogs, failed
// saves, and damaged files.
#include "efektortestsupport.h"
#include "support/kind_models.h"

#include "braziercurve.h"
#include "console.h"
#include "curveefektor.h"
#include "initefektor.h"
#include "projectfile.h"
#include "projectrecord.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/resource.h>

namespace {

// Item number that ListFixture::add takes for an init efektor. It is not the type code in the
// file: items 1 to 4 add function, step, curve and init efektors, whose records start with 0 to 3,
// so an init record starts with "3".
constexpr int AddInit = 4;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splits a saved file into lines for comparison by index. The text ends in a line feed, so the
// split leaves one empty string at the end, which is dropped; "a\nb\n" gives two lines, not three.
// The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
QStringList fileLines(const QString &path)
{
    const QByteArray bytes = fileBytes(path);
    EXPECT_TRUE(bytes.endsWith('\n')) << "last line of " << path.toStdString() << " has no line feed";
    EXPECT_FALSE(bytes.contains('\r'));
    QStringList lines = QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
}

// ASSERT_TRUE leaves only this helper, so a test goes on after a failed open. The bytes are on
// disk when the helper returns, because the QFile closes as it goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The cast is unchecked. The caller must know that the efektor is an init efektor, from the item
// it added or the record it loaded.
InitEfektor *asInit(Efektor *e)
{
    return static_cast<InitEfektor *>(e);
}

// Sets an init efektor's window controls as a user would.
void configure(InitEfektor *e, bool enabled, bool controller, int channelShown, int number, int value)
{
    e->on_enabledCheckBox_clicked(enabled);
    if (controller)
        e->findChild<QPushButton *>(QStringLiteral("noteButton"))->click();
    // The channel is given as the window shows it, up to 16, while loaded init efektors are held
    // to channels 0..15.
    e->findChild<QSpinBox *>(QStringLiteral("chanSpinBox"))->setValue(channelShown);
    e->findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->setValue(number);
    e->findChild<QSpinBox *>(QStringLiteral("valueSpinBox"))->setValue(value);
}

void rename(EfektorList &list, int row, const QString &title)
{
    listwidgets::rows(list)->item(row)->setText(title);
}

ProjectLoadReport readText(EfektorList &list, const QByteArray &text)
{
    ProjectStream stream(text);
    return list.project().load(stream);
}

// Answers the next file dialog with path, or cancels it when path is empty.
void answerFileDialog(const QString &path, QString *caption = nullptr)
{
    // Has to be called before the action that opens the dialog, since that call blocks until the
    // dialog is closed. The lambda runs after this helper has returned, so it holds path by copy,
    // and the string behind caption must live until then.
    answerNextDialog([path, caption](QWidget *w) {
        QFileDialog *dialog = qobject_cast<QFileDialog *>(w);
        ASSERT_NE(dialog, nullptr) << "expected a file dialog, got " << w->metaObject()->className();
        if (caption)
            *caption = dialog->windowTitle();
        EXPECT_EQ(dialog->nameFilters(),
                  QStringList({"Korvala Efektor Project (*.kep)", "All Files (*)"}));
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // The line edit is found by the object name Qt's own file dialog gives it, so this needs
        // the widget dialog and not a native one. QFileDialog::accept is protected, hence the call
        // by name through the meta-object.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// Closes the next message box, keeping its title and text.
void answerMessageBox(QString *title, QString *text)
{
    // title and text are written only when the box appears, so they stay empty if none does. When
    // a file dialog comes first, arm that answer first and this one second.
    answerNextDialog([title, text](QWidget *w) {
        QMessageBox *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr) << "expected a message box, got " << w->metaObject()->className();
        *title = box->windowTitle();
        *text = box->text();
        box->accept();
    });
}

} // namespace

TEST(ProjectFile, EmptyProjectIsThreeLines)
{
    QTemporaryDir dir;
    ListFixture f;
    f.list->setSelectedScene(5);
    const QString path = dir.filePath(QStringLiteral("empty.kep"));
    ASSERT_TRUE(f.list->project().saveFile(path));
    EXPECT_EQ(fileLines(path), QStringList({"Save format version: 1", "0", "4"}));
}

TEST(ProjectFile, OneNewInitEfektorIsTheFourteenLineExample)
{
    QTemporaryDir dir;
    ListFixture f;
    Efektor *e = f.add(AddInit);
    const QString path = dir.filePath(QStringLiteral("init.kep"));
    ASSERT_TRUE(f.list->project().saveFile(path));
    EXPECT_EQ(fileLines(path),
              QStringList({"Save format version: 1", "1", "0", "3", "0", "Init_Efektor_1", "0", "0", "0", "20",
                           "0", QString::number(e->x()), QString::number(e->y()), "END_EFEKTOR"}));
}

TEST(ProjectFile, TitlesAreOneWordInTheFileAndComeBackWithSpaces)
{
    struct Case
    {
        QString title;
        QString written;
        QString readBack;
    };
    const Case cases[] = {
        {"Init Efektor 1", "Init_Efektor_1", "Init Efektor 1"},
        {"lead_synth", "lead_synth", "lead synth"},
        {"tab\there", "tab_here", "tab here"},
        {"two  spaces", "two__spaces", "two  spaces"},
        {QString::fromUtf8("no\u00a0break"), "no_break", "no break"},
        {QString::fromUtf8("Kör ääni"), QString::fromUtf8("Kör_ääni"), QString::fromUtf8("Kör ääni")},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("titles.kep"));
    ListFixture saved;
    for (const Case &c : cases) {
        EXPECT_EQ(RecordWriter::encodeTitle(c.title), c.written) << c.title.toStdString();
        saved.add(AddInit);
        rename(*saved.list, int(saved.list->sceneEfektors(0).size()) - 1, c.title);
    }
    ASSERT_TRUE(saved.list->project().saveFile(path));
    const QStringList lines = fileLines(path);
    ListFixture loaded;
    const ProjectLoadReport report = [&] {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        ProjectStream stream(&file);
        return loaded.list->project().load(stream);
    }();
    EXPECT_TRUE(report.clean()) << report.summary().toStdString();
    const auto &scene = loaded.list->sceneEfektors(0);
    ASSERT_EQ(scene.size(), std::size(cases));
    for (size_t i = 0; i < scene.size(); ++i) {
        EXPECT_EQ(lines[5 + 11 * int(i)], cases[i].written);
        EXPECT_EQ(scene[i]->windowTitle(), cases[i].readBack);
    }
}

namespace {

QStringList recordLines(Efektor *e)
{
    QString text;
    QTextStream out(&text);
    e->saveData(&out);
    out.flush();
    QStringList lines = text.split(QLatin1Char('\n'));
    // A curve's nodes are written in pixels of its editor as it is sized at the
    // moment; only the lines before them are the same in every window state.
    if (e->efektorType == Efektor::CurveType)
        lines = lines.mid(0, 11);
    return lines;
}

} // namespace


TEST(ProjectFile, MultiSceneProjectOfEveryKindSurvivesSaveAndLoad)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.kep"));
    const QString again = dir.filePath(QStringLiteral("again.kep"));

    ListFixture saved;
    configure(asInit(saved.add(AddInit)), true, true, 3, 7, 100);
    configure(asInit(saved.add(AddInit)), false, false, 16, 64, 1);
    for (int scene : {3, 16}) {
        saved.list->setSelectedScene(scene);
        for (int item : {1, 2, 3, 4, 1})
            ASSERT_NE(saved.add(item), nullptr);
        saved.list->sceneEfektors(scene - 1)[0]->on_enabledCheckBox_clicked(true);
    }
    configure(asInit(saved.list->sceneEfektors(15)[3]), true, true, 2, 5, 50);
    saved.list->sceneEfektors(15)[3]->move(321, 123);
    saved.list->setSelectedScene(3);
    rename(*saved.list, 0, QStringLiteral("Scene three wobble"));
    ASSERT_TRUE(saved.list->project().saveFile(path));

    ListFixture loaded;
    const ProjectLoadReport report = readText(*loaded.list, fileBytes(path));
    EXPECT_TRUE(report.clean()) << report.summary().toStdString();
    EXPECT_EQ(report.loaded, 12);
    EXPECT_EQ(loaded.list->currentSceneIndex(), 2);
    for (int s = 0; s < EfektorList::SceneCount; ++s) {
        const auto &want = saved.list->sceneEfektors(s);
        const auto &got = loaded.list->sceneEfektors(s);
        ASSERT_EQ(got.size(), want.size()) << "scene " << s;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "scene " << s << " efektor " << i);
            EXPECT_EQ(got[i]->efektorType, want[i]->efektorType);
            EXPECT_EQ(recordLines(got[i]).join('|').toStdString(), recordLines(want[i]).join('|').toStdString());
            EXPECT_EQ(got[i]->isVisible(), s == 2);
        }
    }
    // The current scene keeps its enabled state; the others wait, silent, for
    // their scene to be entered.
    EXPECT_TRUE(loaded.list->sceneEfektors(2)[0]->enabled);
    EXPECT_FALSE(asInit(loaded.list->sceneEfektors(0)[0])->initEnabled);
    EXPECT_TRUE(asInit(loaded.list->sceneEfektors(0)[0])->wasEnabled);
    EXPECT_EQ(listwidgets::rows(*loaded.list)->item(0)->text(),
              "Scene three wobble");

    // What was loaded is saved to the same text, but for the curves' node pixels.
    ASSERT_TRUE(loaded.list->project().saveFile(again));
    ListFixture reloaded;
    EXPECT_TRUE(readText(*reloaded.list, fileBytes(again)).clean());
    ASSERT_TRUE(reloaded.list->project().saveFile(path));
    EXPECT_EQ(fileBytes(path), fileBytes(again));

    loaded.list->setSelectedScene(1);
    EXPECT_TRUE(asInit(loaded.list->sceneEfektors(0)[0])->initEnabled);
    EXPECT_FALSE(asInit(loaded.list->sceneEfektors(0)[1])->initEnabled);
}

namespace {

// Looks at the check box, which all four kinds have under the same name, rather than at a member
// such as initEnabled that belongs to one kind.
bool enabledBoxChecked(Efektor *e)
{
    return e->findChild<QCheckBox *>(QStringLiteral("enabledCheckBox"))->isChecked();
}

} // namespace

TEST(ProjectFile, EfektorsOfOtherScenesComeBackEnabledWhenTheUserLeftThemEnabled)
{
    const struct
    {
        const char *kind;
        int addItem;
    } kinds[] = {{"function", 1}, {"step", 2}, {"curve", 3}, {"init", 4}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scenes.kep"));
        ListFixture saved;
        ProjectFile savedFile(saved.list.get(), &saved.host);
        saved.list->setSelectedScene(3);
        saved.add(k.addItem)->on_enabledCheckBox_clicked(true);
        saved.add(k.addItem);
        saved.list->setSelectedScene(1);
        ASSERT_FALSE(enabledBoxChecked(saved.list->sceneEfektors(2)[0]));
        answerFileDialog(path);
        savedFile.save();
        ASSERT_EQ(savedFile.fileName(), path);

        ListFixture loaded;
        ProjectFile loadedFile(loaded.list.get(), &loaded.host);
        answerFileDialog(path);
        loadedFile.open();
        const auto &scene = loaded.list->sceneEfektors(2);
        ASSERT_EQ(scene.size(), 2u);
        // Silent while scene 1 is current, whatever was saved.
        EXPECT_FALSE(enabledBoxChecked(scene[0]));
        loaded.list->setSelectedScene(3);
        EXPECT_TRUE(enabledBoxChecked(scene[0]));
        EXPECT_FALSE(enabledBoxChecked(scene[1]));
    }
}

TEST(ProjectFile, SaveAsksForANameOnceAndAddsTheExtension)
{
    QTemporaryDir dir;
    ListFixture f;
    ProjectFile file(f.list.get(), &f.host);
    f.add(AddInit);
    QString caption;
    answerFileDialog(dir.filePath(QStringLiteral("gig")), &caption);
    file.save();
    EXPECT_EQ(caption, "Save Korvala Efektor Project");
    const QString path = dir.filePath(QStringLiteral("gig.kep"));
    EXPECT_EQ(file.fileName(), path);
    EXPECT_EQ(fileLines(path).size(), 14);

    // The second save writes to the same file without a dialog.
    f.add(AddInit);
    file.save();
    EXPECT_EQ(fileLines(path).size(), 25);

    // Save As asks again; cancelling it keeps the file and writes nothing.
    answerFileDialog(QString());
    testing::internal::CaptureStdout();
    file.saveAs();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a progress line, for --verbose only";
    EXPECT_EQ(file.fileName(), path);
    EXPECT_EQ(fileLines(path).size(), 25);
}

TEST(ProjectFile, SavingWhileSoloIsOnWritesTheOwnEnabledStatesAndEndsSolo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("solo.kep"));
    ListFixture f;
    ProjectFile file(f.list.get(), &f.host);
    f.add(AddInit)->on_enabledCheckBox_clicked(true);
    f.add(AddInit);
    listwidgets::rows(*f.list)->setCurrentRow(1);
    f.list->setSolo(1);
    answerFileDialog(path);
    file.save();
    EXPECT_EQ(f.list->soloRowIndex(), -1);
    EXPECT_TRUE(f.host.midiNoteEnable->isChecked());
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 25);
    EXPECT_EQ(lines[6], "1");  // first efektor's enabled flag
    EXPECT_EQ(lines[17], "0"); // the soloed one was disabled before solo
}

TEST(ProjectFile, AFailedSaveShowsWhyAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    ListFixture f;
    ProjectFile file(f.list.get(), &f.host);
    f.add(AddInit);

    // A file that cannot be created at all.
    const QString nowhere = dir.filePath(QStringLiteral("missing/dir/set.kep"));
    answerFileDialog(nowhere);
    QString title, text;
    answerMessageBox(&title, &text);
    file.save();
    EXPECT_EQ(title, "Project not saved");
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(QFile::exists(nowhere));

    // A write that fails half-way (the file size limit) leaves the old project.
    const QString path = dir.filePath(QStringLiteral("kept.kep"));
    ListFixture small;
    ASSERT_TRUE(small.list->project().saveFile(path));
    const QByteArray old = fileBytes(path);
    for (int i = 0; i < 40; ++i)
        f.add(AddInit);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 200;
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString error;
    const bool saved = f.list->project().saveFile(path, &error);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(fileBytes(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"kept.kep"}));
}

TEST(ProjectFile, LoadingAsksForAFileEndsSoloAndReplacesTheProject)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.kep"));
    {
        ListFixture other;
        configure(asInit(other.add(AddInit)), true, true, 4, 9, 99);
        ASSERT_TRUE(other.list->project().saveFile(path));
    }
    ListFixture f(true, true);
    ProjectFile file(f.list.get(), &f.host);
    f.add(AddInit);
    f.add(AddInit);
    // Nothing to save first: the file dialog comes at once.
    f.list->undoStack()->setClean();
    listwidgets::rows(*f.list)->setCurrentRow(0);
    f.list->setSolo(0);
    ASSERT_FALSE(f.host.midiNoteEnable->isChecked());

    QString caption;
    answerFileDialog(path, &caption);
    file.open();
    EXPECT_EQ(caption, "Open Korvala Efektor Project");
    EXPECT_EQ(file.fileName(), path);
    EXPECT_EQ(f.list->soloRowIndex(), -1);
    EXPECT_TRUE(f.host.midiNoteEnable->isChecked());
    EXPECT_TRUE(f.host.sendPhase());
    ASSERT_EQ(f.list->sceneEfektors(0).size(), 1u);
    InitEfektor *e = asInit(f.list->sceneEfektors(0)[0]);
    EXPECT_EQ(e->initNumber, 9);
    EXPECT_TRUE(e->isVisible());

    // Cancelling the dialog keeps the project and its file.
    answerFileDialog(QString());
    file.open();
    EXPECT_EQ(file.fileName(), path);
    EXPECT_EQ(f.list->sceneEfektors(0).size(), 1u);
}

namespace {

// One good init record of the given scene, its title, channel and number.
QByteArray initBlock(int scene, const char *title, int channel, int number)
{
    // After the title come the enabled flag, the note or controller flag, channel, number, value
    // 64 and window position 10, 20. The arg calls are chained, so a title containing a marker
    // such as %3 would be filled in by a later call; keep titles free of those and of line feeds.
    return QStringLiteral("3\n%1\n%2\n1\n1\n%3\n%4\n64\n10\n20\nEND_EFEKTOR\n")
        .arg(scene).arg(QLatin1String(title)).arg(channel).arg(number).toLatin1();
}

} // namespace

TEST(ProjectFile, DamagedFilesLoadWhatCanBeReadAndSayWhatWasSkipped)
{
    const QByteArray head = "Save format version: 1\n";
    const QByteArray good = initBlock(0, "Good", 2, 11);
    struct Case
    {
        const char *name;
        QByteArray text;
        int loaded;
        int skipped;
        const char *problem;    // part of a reported problem, or null for none
        const char *correction; // part of a reported correction, or null for none
    };
    const Case cases[] = {
        {"intact", head + "2\n0\n" + initBlock(0, "A", 0, 1) + good, 2, 0, nullptr, nullptr},
        {"unknown type code", head + "2\n0\n7\n0\n1\n2\n3\nEND_EFEKTOR\n" + good, 1, 1, "unknown type code 7", nullptr},
        {"negative type code", head + "2\n0\n-1\n0\nEND_EFEKTOR\n" + good, 1, 1, "unknown type code -1", nullptr},
        {"type code beyond any integer", head + "2\n0\n99999999999999999999\n0\nEND_EFEKTOR\n" + good, 1, 1,
         "not a whole number", nullptr},
        {"count higher than the records", head + "3\n0\n" + good, 1, 0, "the file ends before record 2 of 3", nullptr},
        {"count of the largest integer", head + "2147483647\n0\n" + good, 1, 0,
         "the file ends before record 2 of 2147483647", nullptr},
        {"count not a number", head + "many\n0\n" + good, 0, 0, "not a project file", nullptr},
        {"empty file", "", 0, 0, "not a project file", nullptr},
        {"only the version line", head, 0, 0, "not a project file", nullptr},
        {"negative count", head + "-4\n0\n" + good, 0, 0, nullptr, "efektor count -4 outside"},
        {"selected scene out of range", head + "1\n40\n" + initBlock(15, "Last", 0, 0), 1, 0, nullptr,
         "selected scene 40 outside 0..15, set to 15"},
        {"scene index out of range", head + "1\n0\n" + initBlock(99, "Far", 0, 0), 1, 0, nullptr,
         "scene index 99 outside 0..15, set to 15"},
        {"channel and number out of range", head + "1\n0\n" + initBlock(0, "Loud", 99, 200), 1, 0, nullptr,
         "channel 99 outside 0..15"},
        {"window far off", head + "1\n0\n3\n0\nW\n0\n0\n0\n0\n0\n99999999\n-99999999\nEND_EFEKTOR\n", 1, 0,
         nullptr, "window x 99999999 outside"},
        {"a field that is not a number", head + "2\n0\n3\n0\nBad\n1\n1\nseven\n1\n1\n0\n0\nEND_EFEKTOR\n" + good, 1,
         1, "\"seven\" is not a whole number (channel)", nullptr},
        {"record one line short", head + "2\n0\n3\n0\nShort\n1\n1\n1\n1\n1\n0\nEND_EFEKTOR\n" + good, 1, 1,
         "the record ends before its window y", nullptr},
        {"record one line long", head + "2\n0\n3\n0\nLong\n1\n1\n1\n1\n1\n0\n0\n0\nEND_EFEKTOR\n" + good, 1, 1,
         "no END_EFEKTOR where the record should end", nullptr},
        {"marker missing takes the next block along", head + "2\n0\n3\n0\nNoEnd\n1\n1\n1\n1\n1\n0\n0\n" + good, 0, 1,
         "no END_EFEKTOR where the record should end", nullptr},
        {"file ends inside a record", head + "2\n0\n" + good + "3\n0\nCut\n1\n1", 1, 1,
         "the file ends before the channel", nullptr},
        {"file ends before the marker", head + "1\n0\n3\n0\nT\n1\n1\n1\n1\n1\n0\n0\n", 0, 1,
         "the file ends before END_EFEKTOR", nullptr},
        {"garbage version line still loads", "\xff\xfe garbage\n1\n0\n" + good, 1, 0, nullptr, nullptr},
        {"binary noise", QByteArray("\x00\x01\x02\n\x7f\x80", 6), 0, 0, "not a project file", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f;
        const ProjectLoadReport report = readText(*f.list, c.text);
        EXPECT_EQ(report.loaded, c.loaded) << report.summary().toStdString();
        EXPECT_EQ(report.skipped, c.skipped) << report.summary().toStdString();
        // The summary counts the records the file held, whatever its head announced.
        EXPECT_EQ(report.recordsInFile, c.loaded + c.skipped) << report.summary().toStdString();
        int efektors = 0;
        for (int s = 0; s < EfektorList::SceneCount; ++s) {
            for (Efektor *e : f.list->sceneEfektors(s)) {
                ++efektors;
                InitEfektor *init = asInit(e);
                EXPECT_TRUE(init->initChannel >= 0 && init->initChannel <= 15);
                EXPECT_TRUE(init->initNumber >= 0 && init->initNumber <= 127);
                EXPECT_TRUE(init->initValue >= 0 && init->initValue <= 127);
                EXPECT_LE(std::abs(init->x()), MaxWindowCoordinate);
                EXPECT_FALSE(init->windowTitle().isEmpty());
            }
        }
        EXPECT_EQ(efektors, c.loaded);
        const QString problems = report.problems.join('\n');
        if (c.problem)
            EXPECT_TRUE(problems.contains(QLatin1String(c.problem))) << problems.toStdString();
        else
            EXPECT_TRUE(problems.isEmpty()) << problems.toStdString();
        const QString corrections = report.corrections.join('\n');
        if (c.correction)
            EXPECT_TRUE(corrections.contains(QLatin1String(c.correction))) << corrections.toStdString();
        else
            EXPECT_TRUE(corrections.isEmpty()) << corrections.toStdString();
    }
}

namespace {

// What the user saw of a damaged file's dialog, and the answer given.
struct DamagedBox
{
    bool shown = false;
    QString text, details;
    bool offersOpen = false;
};

void answerDamagedBox(DamagedBox *seen, bool openWhatCouldBeRead)
{
    answerNextDialog([seen, openWhatCouldBeRead](QWidget *w) {
        QMessageBox *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr) << "expected a message box, got " << w->metaObject()->className();
        seen->shown = true;
        seen->text = box->text();
        seen->details = box->informativeText();
        QAbstractButton *open = box->findChild<QPushButton *>(QStringLiteral("openWhatCouldBeReadButton"));
        seen->offersOpen = open && open->text() == "Open what could be read";
        QAbstractButton *cancel = box->button(QMessageBox::Cancel);
        if (seen->offersOpen) {
            EXPECT_TRUE(cancel && cancel->text().remove('&') == "Cancel");
        }
        QAbstractButton *answer = openWhatCouldBeRead && open ? open : cancel ? cancel : box->button(QMessageBox::Ok);
        ASSERT_NE(answer, nullptr);
        answer->click();
    });
}

} // namespace

// A file with a good head whose records cannot all be read, through the real loader and
// the File menu's handling: a dialog tells how many efektors could be read, whole, and
// offers to open them. Cancel, and a file of which nothing could be read, keep the open
// project, its file and the recent files as they were; what is opened has no file, so a
// save asks for a name and the damaged file is never written.
TEST(ProjectFile, ADamagedFileOpensOnlyWhenAskedAndIsNeverWrittenOver)
{
    const QByteArray head = "Save format version: 1\n";
    const QByteArray good = initBlock(0, "Good", 2, 11);
    const struct
    {
        const char *name;
        QByteArray bytes;
        int readable;
        const char *problem;
    } cases[] = {
        {"announces 99, then broken", head + "99\n0\n0\n0\nBroken\n", 0, "record 1:"},
        {"truncated", head + "2\n0\n" + good + initBlock(0, "Cut", 0, 1).left(12), 1, "record 2:"},
        {"type 7 record", head + "2\n0\n7\n0\n1\n2\nEND_EFEKTOR\n" + good, 1, "record 1: unknown type code 7"},
        {"bad marker", head + "2\n0\n" + good + initBlock(0, "Odd", 0, 1).replace("END_EFEKTOR", "END_OF_IT"), 1,
         "record 2: no END_EFEKTOR where the record should end"},
        {"huge count", head + "2147483647\n0\n" + good, 1, "the file ends before record 2 of 2147483647"},
    };
    for (const auto &c : cases) {
        for (bool openIt : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (openIt ? ", open what could be read" : ", cancel"));
            QTemporaryDir dir;
            const QString openPath = dir.filePath(QStringLiteral("open.kep"));
            const QString damagedPath = dir.filePath(QStringLiteral("damaged.kep"));
            writeFile(damagedPath, c.bytes);
            ListFixture f;
            ProjectFile file(f.list.get(), &f.host);
            configure(asInit(f.add(AddInit)), true, true, 3, 7, 100);
            ASSERT_TRUE(file.saveTo(openPath));
            const QByteArray before = projectText(*f.list);
            const QStringList recentBefore = file.recentFiles();
            ASSERT_TRUE(recentBefore.contains(openPath));

            DamagedBox seen;
            answerDamagedBox(&seen, openIt);
            testing::internal::CaptureStderr();
            const bool opened = file.openFile(damagedPath);
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(seen.shown);
            EXPECT_EQ(seen.offersOpen, c.readable > 0);
            const QString whole = seen.text + "\n" + seen.details;
            if (c.readable > 0) {
                EXPECT_TRUE(seen.text.startsWith(QStringLiteral("%1 of ").arg(c.readable))
                            && seen.text.contains(" efektors could be read from damaged.kep"))
                    << seen.text.toStdString();
            }
            EXPECT_TRUE(whole.contains(QLatin1String(c.problem))) << whole.toStdString();
            EXPECT_EQ(file.recentFiles().join(' ').toStdString(), recentBefore.join(' ').toStdString()) << "Open Recent unchanged";

            if (!openIt || c.readable == 0) {
                EXPECT_FALSE(opened);
                EXPECT_EQ(projectText(*f.list).toStdString(), before.toStdString());
                EXPECT_EQ(file.fileName(), openPath);
                continue;
            }
            EXPECT_TRUE(opened);
            ASSERT_EQ(f.list->sceneEfektors(0).size(), 1u);
            EXPECT_EQ(f.list->sceneEfektors(0)[0]->windowTitle(), "Good");
            EXPECT_TRUE(file.fileName().isEmpty());
            // Save asks for a name; declining it writes nothing anywhere.
            QString caption;
            answerFileDialog(QString(), &caption);
            EXPECT_FALSE(file.save());
            EXPECT_EQ(caption, "Save Korvala Efektor Project");
            EXPECT_EQ(fileBytes(damagedPath), c.bytes) << "the damaged file is never written";
            EXPECT_EQ(fileBytes(openPath), before);
        }
    }
}

// The loader's progress lines are for --verbose; a normal run prints none of them.
TEST(ProjectFile, LoadingAndSavingPrintTheirProgressOnlyWhenVerbose)
{
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "normal");
        console::setVerbose(verbose);
        ListFixture f;
        testing::internal::CaptureStdout();
        readText(*f.list, "Save format version: 1\n1\n2\n" + initBlock(2, "X", 0, 0));
        f.list->undoStack()->clear();
        f.add(1);   // a function efektor
        QTemporaryDir dir;
        ASSERT_TRUE(f.list->project().saveFile(dir.filePath("a.kep")));
        const std::string printed = testing::internal::GetCapturedStdout();
        console::setVerbose(false);
        EXPECT_EQ(printed, verbose ? "Version line: Save format version: 1\nEfektor count: 1\nSelected scene: 2\n"
                                     "Efektor count: 2\nSaving data..\n"
                                   : "");
    }
}

TEST(ProjectFile, OneRecordOfEveryKindLoadsAsTheFormatLaysItOut)
{
    // Type codes 0 to 3 in turn. The curve's node count of 3 is followed by three lines per node,
    // starting with x and y. The init record names scene index 1, so three efektors land in the
    // first scene and one in the second.
    const QByteArray project = "Save format version: 1\n4\n0\n"
                               "0\n0\nWobble\n1\n0\n127\n2\n1\n0\n0\n0\n0\n0\n0\n210\n0\nEND_EFEKTOR\n"
                               "1\n0\nSteps\n1\n1\n4\n10\n20\n30\n40\n2\n0\n1\n0\n0\n1\n1\n363\n0\nEND_EFEKTOR\n"
                               "2\n0\nCurve\n1\n2\n0\n0.25\n1\n5\n3\n600\n0\n3\n0\n70\n0\n230\n20\n1\n461\n70\n0\n"
                               "END_EFEKTOR\n"
                               "3\n1\nInit\n1\n1\n2\n7\n100\n0\n0\nEND_EFEKTOR\n";
    ListFixture f;
    const ProjectLoadReport report = readText(*f.list, project);
    EXPECT_TRUE(report.clean()) << report.summary().toStdString();
    EXPECT_EQ(report.loaded, 4);
    ASSERT_EQ(f.list->sceneEfektors(0).size(), 3u);
    QStringList kinds;
    for (Efektor *e : f.list->sceneEfektors(0))
        kinds << QString::number(e->efektorType) + " " + e->windowTitle();
    EXPECT_EQ(kinds, QStringList({"0 Wobble", "1 Steps", "2 Curve"}));
    ASSERT_EQ(f.list->sceneEfektors(1).size(), 1u);
}

namespace {

// Bytes that are no project: the same every run.
QByteArray noise(int size)
{
    // The seed is fixed, and the C++ standard defines the sequence of mt19937, so the bytes match
    // on every platform. The reason expected for them depends on what follows their first line
    // feed, so another seed or size could change it.
    std::mt19937 generator(20261221);
    QByteArray bytes(size, '\0');
    for (char &b : bytes)
        b = char(generator() & 0xff);
    return bytes;
}

// Used to check that a message shown to the user carries no raw bytes from a file; line feeds are
// allowed since messages have several lines.
bool printable(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isPrint() && c != QLatin1Char('\n'))
            return false;
    }
    return true;
}

} // namespace

TEST(ProjectFile, AFileThatIsNoProjectLeavesTheOpenProjectAndItsFile)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        {"empty", "", "the file is empty"},
        {"text", "Setlist for Friday\nOpen the curtain after the second song\n",
         "the efektor count is not a whole number"},
        {"random bytes", noise(4096), "the efektor count is not a whole number"},
        {"version line alone", "Save format version: 1\n", "the file ends before the efektor count"},
        {"no selected scene", "Save format version: 1\n2\n", "the file ends before the selected scene"},
        {"selected scene not a number", "Save format version: 1\n2\nverse\n", "the selected scene is not a whole number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString openPath = dir.filePath(QStringLiteral("open.kep"));
        const QString badPath = dir.filePath(QStringLiteral("%1.kep").arg(QLatin1String(c.name)));
        writeFile(badPath, c.bytes);

        ListFixture f;
        ProjectFile file(f.list.get(), &f.host);
        configure(asInit(f.add(AddInit)), true, true, 3, 7, 100);
        f.list->setSelectedScene(2);
        f.add(AddInit);
        answerFileDialog(openPath);
        file.save();
        ASSERT_EQ(file.fileName(), openPath);
        const QByteArray before = projectText(*f.list);

        answerFileDialog(badPath);
        QString title, text;
        answerMessageBox(&title, &text);
        testing::internal::CaptureStderr();
        file.open();
        const std::string stderrText = testing::internal::GetCapturedStderr();
        EXPECT_EQ(title, "Not a project file");
        EXPECT_TRUE(text.contains(badPath + " is not a project file: " + c.reason)) << text.toStdString();
        EXPECT_TRUE(printable(text)) << text.toStdString();
        EXPECT_FALSE(text.contains("Setlist")) << text.toStdString();
        EXPECT_NE(stderrText.find("not a project file"), std::string::npos) << stderrText;

        EXPECT_EQ(projectText(*f.list).toStdString(), before.toStdString());
        EXPECT_EQ(f.list->currentSceneIndex(), 1);
        ASSERT_EQ(f.list->sceneEfektors(1).size(), 1u);
        EXPECT_TRUE(f.list->sceneEfektors(1)[0]->isVisible());
        EXPECT_EQ(file.fileName(), openPath);
        // The next save goes to the open project's file, not over the bad one.
        file.save();
        EXPECT_EQ(fileBytes(badPath), c.bytes);
        EXPECT_EQ(fileBytes(openPath), before);
    }
}

TEST(ProjectFile, ACurveWithoutNodesLoadsTheStartCurveAndTheReportSaysSo)
{
    const QByteArray curveHead = "Save format version: 1\n1\n0\n2\n0\nCurve\n1\n2\n0\n0.25\n1\n5\n3\n600\n0\n";
    const struct
    {
        const char *name;
        QByteArray nodes;
        const char *correction;
    } cases[] = {
        {"no node", "0\n", "record 1: curve of 0 node(s) replaced by the start curve"},
        {"one node", "1\n200\n10\n0\n", "record 1: curve of 1 node(s) replaced by the start curve"},
    };
    const curveEfektor fresh(kindModel<CurveModel>(nullptr, 0, nullptr), nullptr, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("curve.kep"));
        writeFile(path, curveHead + c.nodes + "END_EFEKTOR\n");
        ListFixture f;
        ProjectFile file(f.list.get(), &f.host);
        answerFileDialog(path);
        QString title, text;
        answerMessageBox(&title, &text);
        file.open();
        EXPECT_EQ(title, "Project loaded with problems");
        EXPECT_TRUE(text.contains(QLatin1String(c.correction))) << text.toStdString();
        ASSERT_EQ(f.list->sceneEfektors(0).size(), 1u);
        const auto *curve = static_cast<curveEfektor *>(f.list->sceneEfektors(0)[0]);
        const auto &nodes = curve->curveDisplay()->nodes();
        const auto &start = fresh.curveDisplay()->nodes();
        ASSERT_EQ(nodes.size(), start.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            EXPECT_EQ(nodes[i].x, start[i].x);
            EXPECT_EQ(nodes[i].y, start[i].y);
        }
    }
}
