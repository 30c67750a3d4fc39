// Feeds arbitrary bytes to the project reader of the core, with no window and no engine.
// Beyond not crashing, what the reader keeps must be a project the writer and reader agree
// on: writing it and reading it back is clean, and after that round the text stays the same.
#include "project.h"
#include "projectrecord.h"

#include <QByteArray>
#include <QIODevice>
#include <QTextStream>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QByteArray projectText(const Project &project)
{
    QByteArray text;
    QTextStream out(&text, QIODevice::WriteOnly);
    project.write(out);
    out.flush();
    return text;
}

[[noreturn]] void fail(const char *what, const QByteArray &text, const QByteArray &again = QByteArray())
{
    std::fprintf(stderr, "fuzz_project_reader: %s\n--- project written ---\n%s\n", what, text.constData());
    if (!again.isEmpty())
        std::fprintf(stderr, "--- written again after reading it back ---\n%s\n", again.constData());
    std::abort();
}

ProjectLoadReport load(Project &project, const QByteArray &text)
{
    ProjectStream in(text);
    return project.load(in);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The reader's progress lines would drown libFuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Project reading;
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const QByteArray before = projectText(reading);
    const ProjectLoadReport report = load(reading, input);
    if (!report.isProject() && projectText(reading) != before)
        fail("a file that is no project changed the project", projectText(reading));
    if (reading.efektorCount() != report.loaded)
        fail("the report's count differs from the efektors loaded", QByteArray());

    // What the program wrote it must read back in full. A curve node created before its
    // editor's first layout lies a few pixels beyond the right edge and is written back at
    // the edge, so the text settles after one round and only then must stay the same.
    const QByteArray written = projectText(reading);
    Project rereading;
    const ProjectLoadReport second = load(rereading, written);
    if (!second.clean() || second.loaded != report.loaded)
        fail(qPrintable(QStringLiteral("reading back what was written: %1").arg(second.summary())), written);
    const QByteArray settled = projectText(rereading);
    if (!load(reading, settled).clean())
        fail("reading back the settled project", settled);
    const QByteArray writtenAgain = projectText(reading);
    if (writtenAgain != settled)
        fail("writing the settled project read back gives another text", settled, writtenAgain);
    return 0;
}
