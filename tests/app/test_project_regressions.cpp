// Replays the fuzzer's seed corpus and every input it ever found failing
// through the project reader, with the fuzzer's own checks.
#include "efektortestsupport.h"

#include "projectrecord.h"

#include <QDir>
#include <QFile>
#include <QIODevice>

#include <gtest/gtest.h>

namespace {

QStringList savedInputs()
{
    QStringList paths;
    for (const char *folder : {"/tools/fuzz/corpus", "/tools/fuzz/regressions"}) {
        const QDir dir(QStringLiteral(KORVALA_SOURCE_DIR) + QLatin1String(folder));
        for (const QString &name : dir.entryList(QDir::Files))
            if (name != QLatin1String("README.md"))
                paths << dir.filePath(name);
    }
    return paths;
}

} // namespace

TEST(ProjectReaderRegressions, EverySavedInputReadsAndRoundTrips)
{
    const QStringList inputs = savedInputs();
    ASSERT_FALSE(inputs.isEmpty()) << "no saved inputs under tools/fuzz";
    ListFixture first, second;
    for (const QString &path : inputs) {
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ProjectStream input(file.readAll());
        const QByteArray before = projectText(*first.list);
        const ProjectLoadReport report = first.list->project().load(input);
        if (!report.isProject()) {
            // A file that is no project must leave the open one exactly as it was.
            EXPECT_EQ(projectText(*first.list).toStdString(), before.toStdString());
            EXPECT_EQ(report.loaded, 0);
            continue;
        }
        int efektors = 0;
        for (int s = 0; s < EfektorList::SceneCount; ++s)
            efektors += int(first.list->sceneEfektors(s).size());
        EXPECT_EQ(efektors, report.loaded);

        // As in the fuzzer: read back in full, and settled after one round
        // (a new curve's right node is written a few pixels beyond the edge).
        const QByteArray written = projectText(*first.list);
        ProjectStream again(written);
        const ProjectLoadReport reread = second.list->project().load(again);
        EXPECT_TRUE(reread.clean()) << reread.summary().toStdString();
        EXPECT_EQ(reread.loaded, report.loaded);
        const QByteArray settled = projectText(*second.list);
        ProjectStream third(settled);
        EXPECT_TRUE(first.list->project().load(third).clean());
        EXPECT_EQ(projectText(*first.list).toStdString(), settled.toStdString());
    }
}
