// The File menu's project handling on real widgets and real files: Save As and Save, the
// prompt before unsaved changes go, recent files, and the title with its change mark.
#include "efektortestsupport.h"

#include "projectfile.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int AddInit = 4;

// The organisation and application names must match those the program uses, or the fixture would
// clear a different store. QSettings cannot be copied; returning it like this relies on C++17
// building it directly in the caller.
QSettings korvalaSettings()
{
    return QSettings(QStringLiteral("Lindqvo"), QStringLiteral("Korvala"));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void answerFileDialog(const QString &path)
{
    answerNextDialog([path](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        ASSERT_NE(dialog, nullptr) << "expected a file dialog, got " << w->metaObject()->className();
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// While it lives, answers every unsaved-changes prompt with `answer` and counts them, and
// cancels any other dialog (Open's file dialog).
class PromptWatcher
{
public:
    // A modal dialog blocks the test but runs its own event loop, so the timer still fires every
    // 10 ms and can answer it. The timer is a member, so the connection that captures this ends
    // with the watcher.
    explicit PromptWatcher(QMessageBox::StandardButton answer)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w)
                return;
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->objectName() == QLatin1String("unsavedChangesBox")) {
                ++prompts;
                box->button(answer)->click();
            } else {
                // Rejecting Open's file dialog makes the open action stop without choosing a file,
                // so the tests can run it without a path.
                QMetaObject::invokeMethod(w, "reject");
            }
        });
        timer.start(10);
    }
    int prompts = 0;

private:
    QTimer timer;
};

// The base class is built first, so list and host exist when file receives pointers to them.
// Destruction runs the other way: file goes before the temporary folder, the list and the host.
struct FileFixture : ListFixture
{
    FileFixture() : file(list.get(), &host)
    {
        // The recent list is kept in settings that outlive a test, so paths from earlier tests
        // would otherwise turn up in the lists compared here.
        QSettings settings = korvalaSettings();
        settings.remove(QStringLiteral("Korvala/RecentProjects"));
    }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    ProjectFile file;
};

} // namespace

TEST(ProjectFileMenu, SaveAsWritesANewFileAndLaterSavesGoThere)
{
    FileFixture f;
    f.add(AddInit);
    ASSERT_TRUE(f.file.saveTo(f.path("first.kep")));
    const QByteArray first = fileBytes(f.path("first.kep"));

    // The name is given without an extension; Save As must add .kep and make the result the
    // current file.
    answerFileDialog(f.path("second"));
    ASSERT_TRUE(f.file.saveAs());
    EXPECT_EQ(f.file.fileName(), f.path("second.kep"));
    EXPECT_EQ(fileBytes(f.path("second.kep")), first);

    f.add(AddInit);
    ASSERT_TRUE(f.file.save());
    EXPECT_EQ(fileBytes(f.path("first.kep")), first) << "Save went to the old file";
    EXPECT_NE(fileBytes(f.path("second.kep")), first);
    EXPECT_EQ(fileBytes(f.path("second.kep")), projectText(*f.list));
    // Newest first, and the second save to second.kep does not enter it twice.
    EXPECT_EQ(f.file.recentFiles(), QStringList({f.path("second.kep"), f.path("first.kep")}));
}

TEST(ProjectFileMenu, TheTitleNamesTheFileAndMarksChanges)
{
    FileFixture f;
    // Qt replaces [*] with the change mark when the window is modified and hides it otherwise, so
    // windowTitle returns the placeholder in both states.
    EXPECT_EQ(f.host.windowTitle(), "Korvala[*]");
    EXPECT_FALSE(f.host.isWindowModified());
    f.add(AddInit);
    EXPECT_TRUE(f.host.isWindowModified());
    ASSERT_TRUE(f.file.saveTo(f.path("live set.kep")));
    EXPECT_EQ(f.host.windowTitle(), "live set.kep[*] - Korvala");
    EXPECT_FALSE(f.host.isWindowModified());
    // Undoing past the saved point also counts as a change, since the project no longer matches
    // the file. Redo returns to that point and the mark goes.
    f.list->undoStack()->undo();
    EXPECT_TRUE(f.host.isWindowModified());
    f.list->undoStack()->redo();
    EXPECT_FALSE(f.host.isWindowModified()) << "back to what was saved";
}

// After a change the prompt comes before New and Open (and Cancel keeps the project);
// after a save, or on a project just opened, it does not.
TEST(ProjectFileMenu, UnsavedChangesArePromptedForAndOnlyThen)
{
    struct Case
    {
        const char *action;
        std::function<bool(FileFixture &)> run;
    };
    const Case cases[] = {
        {"new", [](FileFixture &f) { return f.file.newProject(); }},
        {"open", [](FileFixture &f) { return f.file.open(); }},
        {"open recent", [](FileFixture &f) { return f.file.openFile(f.path("saved.kep")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        FileFixture f;
        f.add(AddInit);
        ASSERT_TRUE(f.file.saveTo(f.path("saved.kep")));
        {
            PromptWatcher watcher(QMessageBox::Cancel);
            // The result is ignored because it differs by action: the watcher cancels Open's file
            // dialog, while the other two can go through.
            c.run(f);
            EXPECT_EQ(watcher.prompts, 0) << "prompted with nothing to lose";
        }

        f.add(AddInit);
        // The number is taken here because it depends on the action: New leaves an empty project
        // before the add, the others keep or reload one efektor.
        const size_t efektors = f.list->sceneEfektors(0).size();
        {
            PromptWatcher watcher(QMessageBox::Cancel);
            EXPECT_FALSE(c.run(f));
            EXPECT_EQ(watcher.prompts, 1) << "no prompt after a change";
        }
        EXPECT_EQ(f.list->sceneEfektors(0).size(), efektors);
        EXPECT_TRUE(f.host.isWindowModified()) << "cancel lost the change";

        // The Cancel watcher went out of scope above; two alive at once would both try to answer
        // the same prompt.
        PromptWatcher watcher(QMessageBox::Discard);
        c.run(f);
        EXPECT_EQ(watcher.prompts, 1);
    }
}

// The efektor list's "Save project" and "Load project" buttons are the File menu's Save and
// Open: a name asked for once, the title and the recent files as the menu keeps them.
TEST(ProjectFileMenu, TheListsButtonsSaveAndOpenAsTheMenuDoes)
{
    FileFixture saving;
    saving.add(AddInit);
    answerFileDialog(saving.path("from list"));
    saving.list->findChild<QPushButton *>(QStringLiteral("saveProjectButton"))->click();
    const QString path = saving.path("from list.kep");
    EXPECT_EQ(saving.file.fileName(), path);
    EXPECT_EQ(fileBytes(path), projectText(*saving.list));
    EXPECT_EQ(saving.host.windowTitle(), "from list.kep[*] - Korvala");
    EXPECT_FALSE(saving.host.isWindowModified());

    FileFixture opening;
    answerFileDialog(path);
    opening.list->findChild<QPushButton *>(QStringLiteral("loadProjectButton"))->click();
    EXPECT_EQ(opening.file.fileName(), path);
    EXPECT_EQ(opening.list->sceneEfektors(0).size(), 1u);
    EXPECT_EQ(projectText(*opening.list), fileBytes(path));
    EXPECT_EQ(opening.file.recentFiles().value(0), path);
}

TEST(ProjectFileMenu, RecentFilesKeepTheLastEightNewestFirst)
{
    FileFixture f;
    QStringList saved;
    for (int i = 0; i < 10; ++i) {
        const QString path = f.dir.filePath(QStringLiteral("p%1.kep").arg(i));
        ASSERT_TRUE(f.file.saveTo(path));
        saved.prepend(path);
    }
    // Ten saves of p0 to p9 leave p9 down to p2. saved[5] is p4, which is already listed, so
    // saving it again moves it to the front: p4, p9, p8, p7, p6, p5, p3, p2.
    ASSERT_TRUE(f.file.saveTo(saved[5]));
    QStringList expected = saved.mid(0, 8);
    expected.removeAll(saved[5]);
    expected.prepend(saved[5]);
    EXPECT_EQ(f.file.recentFiles(), expected);

    // A file that has gone leaves the list when it cannot be opened.
    QFile::remove(saved[0]);
    // Accepts the message about the missing file, which would otherwise block openFile.
    answerNextDialog([](QWidget *w) { QMetaObject::invokeMethod(w, "accept"); });
    EXPECT_FALSE(f.file.openFile(saved[0]));
    EXPECT_FALSE(f.file.recentFiles().contains(saved[0]));
}
