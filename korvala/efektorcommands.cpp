#include "efektorcommands.h"

#include "efektorlist.h"

EfektorInsertCommand::EfektorInsertCommand(EfektorList *list, int scene, int row, const QString &text)
    : QUndoCommand(text), list(list), scene(scene), row(row), record(list->efektorRecord(scene, row))
{
}

void EfektorInsertCommand::undo()
{
    list->takeEfektor(scene, row);
}

void EfektorInsertCommand::redo()
{
    // The efektor is there already when the step is pushed.
    if (done) {
        done = false;
        return;
    }
    list->insertEfektor(scene, row, record);
}

EfektorRemoveCommand::EfektorRemoveCommand(EfektorList *list, int scene, int row)
    : QUndoCommand(QStringLiteral("Remove %1").arg(list->efektorTitle(scene, row))), list(list), scene(scene),
      row(row), record(list->efektorRecord(scene, row))
{
}

void EfektorRemoveCommand::undo()
{
    list->insertEfektor(scene, row, record);
}

void EfektorRemoveCommand::redo()
{
    list->takeEfektor(scene, row);
}

EfektorRecordCommand::EfektorRecordCommand(EfektorList *list, int scene, int row, const QByteArray &before,
                                           const QByteArray &after, const QString &text)
    : QUndoCommand(text), list(list), scene(scene), row(row), before(before), after(after)
{
}

void EfektorRecordCommand::undo()
{
    list->applyEfektorSettings(scene, row, before);
}

void EfektorRecordCommand::redo()
{
    if (done) {
        done = false;
        return;
    }
    list->applyEfektorSettings(scene, row, after);
}

SceneNameCommand::SceneNameCommand(EfektorList *list, int scene, const QString &before, const QString &after)
    : QUndoCommand(QStringLiteral("Name scene %1").arg(scene + 1)), list(list), scene(scene), before(before),
      after(after)
{
}

void SceneNameCommand::undo()
{
    list->applySceneName(scene, before);
}

void SceneNameCommand::redo()
{
    list->applySceneName(scene, after);
}
