// Feeds arbitrary bytes to the efektor list's project reader, on real widgets
// (offscreen). Beyond not crashing, what the reader keeps must be a project the
// writer and reader agree on: writing it and reading it back is clean, and
// after that round the text stays the same.
#include "efektorlist.h"
#include "projectrecord.h"
#include "qtempocore.h"

#include <QApplication>
#include <QByteArray>
#include <QIODevice>
#include <QTextStream>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QApplication *application = nullptr;
QTempocore *bridge = nullptr;
EfektorList *reading = nullptr;
EfektorList *rereading = nullptr;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QByteArray projectText(EfektorList &list)
{
    QByteArray text;
    QTextStream out(&text, QIODevice::WriteOnly);
    list.writeProject(out);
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    static int argc = 1;
    static char name[] = "fuzz_project_reader";
    static char *argv[] = {name, nullptr};
    application = new QApplication(argc, argv);
    bridge = new QTempocore;
    reading = new EfektorList(bridge, nullptr);
    rereading = new EfektorList(bridge, nullptr);
    // The reader's progress lines would drown libFuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ProjectStream input(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    const ProjectLoadReport report = reading->readProject(input);
    int efektors = 0;
    for (int s = 0; s < EfektorList::SceneCount; ++s)
        efektors += int(reading->sceneEfektors(s).size());
    if (efektors != report.loaded)
        fail("the report's count differs from the efektors loaded", QByteArray());

    // What the program wrote it must read back in full. A curve node created
    // while its editor awaits its first resize lies a few pixels beyond the
    // right edge and is written back at the edge, so the text settles after one
    // round and only then must stay the same.
    const QByteArray written = projectText(*reading);
    ProjectStream again(written);
    const ProjectLoadReport second = rereading->readProject(again);
    if (!second.clean() || second.loaded != report.loaded)
        fail(qPrintable(QStringLiteral("reading back what was written: %1").arg(second.summary())), written);
    const QByteArray settled = projectText(*rereading);
    ProjectStream third(settled);
    if (!reading->readProject(third).clean())
        fail("reading back the settled project", settled);
    const QByteArray writtenAgain = projectText(*reading);
    if (writtenAgain != settled)
        fail("writing the settled project read back gives another text", settled, writtenAgain);

    reading->DeleteAllEfektors();
    rereading->DeleteAllEfektors();
    // No event loop runs here: hand Qt the events of the windows just made and
    // destroyed, as the application's loop would, or they pile up.
    QCoreApplication::processEvents();
    return 0;
}
