#include "efektorcommands.h"

#include <utility>

EfektorInsertCommand::EfektorInsertCommand(Project *project, int scene, int row, Project::Model model,
                                           const QString &text)
    : QUndoCommand(text), project(project), scene(scene), row(row), model(std::move(model))
{
}

void EfektorInsertCommand::undo()
{
    // The record, not the model: what is out of the project keeps nothing registered.
    record = project->record(scene, row);
    project->take(scene, row);
}

void EfektorInsertCommand::redo()
{
    if (!model)
        model = project->fromRecord(record);
    project->insert(scene, row, std::move(model));
    model.reset();
}

EfektorRemoveCommand::EfektorRemoveCommand(Project *project, int scene, int row)
    : QUndoCommand(), project(project), scene(scene), row(row), record(project->record(scene, row))
{
    // After the record: making it takes the window's title into the model.
    if (scene >= 0 && scene < Project::SceneCount && row >= 0 && row < int(project->scene(scene).size()))
        setText(QStringLiteral("Remove %1").arg(project->scene(scene)[row]->title));
}

void EfektorRemoveCommand::undo()
{
    project->insert(scene, row, project->fromRecord(record));
}

void EfektorRemoveCommand::redo()
{
    project->take(scene, row);
}

EfektorRecordCommand::EfektorRecordCommand(Project *project, int scene, int row, const QByteArray &before,
                                           const QByteArray &after, const QString &text)
    : QUndoCommand(text), project(project), scene(scene), row(row), before(before), after(after)
{
}

void EfektorRecordCommand::undo()
{
    project->applySettings(scene, row, before);
}

void EfektorRecordCommand::redo()
{
    if (done) {
        done = false;
        return;
    }
    project->applySettings(scene, row, after);
}

SceneNameCommand::SceneNameCommand(Project *project, int scene, const QString &before, const QString &after)
    : QUndoCommand(QStringLiteral("Name scene %1").arg(scene + 1)), project(project), scene(scene), before(before),
      after(after)
{
}

void SceneNameCommand::undo()
{
    project->setSceneName(scene, before);
}

void SceneNameCommand::redo()
{
    project->setSceneName(scene, after);
}
