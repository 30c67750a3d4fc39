#include "projecthistory.h"

#include "efektorcommands.h"

#include <utility>

ProjectHistory::ProjectHistory(Project *project, QObject *parent) : QUndoStack(parent), project(project)
{
}

void ProjectHistory::insert(int scene, int row, Project::Model model, const QString &text)
{
    push(new EfektorInsertCommand(project, scene, row, std::move(model), text));
}

void ProjectHistory::remove(int scene, int row)
{
    push(new EfektorRemoveCommand(project, scene, row));
}

void ProjectHistory::change(int scene, int row, const QByteArray &before, const QByteArray &after,
                            const QString &text)
{
    push(new EfektorRecordCommand(project, scene, row, before, after, text));
}

void ProjectHistory::nameScene(int scene, const QString &before, const QString &after)
{
    push(new SceneNameCommand(project, scene, before, after));
}
