// The user's edits of a project as undo steps, made on the project alone: its views follow
// it. Each step names its efektor by scene and row, which is stable because the steps are
// undone and redone strictly in stack order; an efektor out of the project travels as its
// record (Project::record).
#ifndef EFEKTORCOMMANDS_H
#define EFEKTORCOMMANDS_H

#include "project.h"

#include <QByteArray>
#include <QString>
#include <QUndoCommand>

// An efektor that comes into a scene (added, or copied there by a drop); redo (also the
// first, on push) puts it in, undo takes it out.
class EfektorInsertCommand : public QUndoCommand
{
public:
    EfektorInsertCommand(Project *project, int scene, int row, Project::Model model, const QString &text);
    void undo() override;
    void redo() override;

private:
    Project *project;
    int scene, row;
    // Until the first redo: the efektor itself; after an undo, its record.
    Project::Model model;
    QByteArray record;
};

// An efektor taken out of its scene; redo (also the first, on push) removes it.
class EfektorRemoveCommand : public QUndoCommand
{
public:
    EfektorRemoveCommand(Project *project, int scene, int row);
    void undo() override;
    void redo() override;

private:
    Project *project;
    int scene, row;
    QByteArray record;
};

// A change of an efektor's settings or name, already made when pushed: from one record to
// the other.
class EfektorRecordCommand : public QUndoCommand
{
public:
    EfektorRecordCommand(Project *project, int scene, int row, const QByteArray &before, const QByteArray &after,
                         const QString &text);
    void undo() override;
    void redo() override;

private:
    Project *project;
    int scene, row;
    QByteArray before, after;
    bool done = true;
};

// A new name of a scene; redo (also the first, on push) sets it.
class SceneNameCommand : public QUndoCommand
{
public:
    SceneNameCommand(Project *project, int scene, const QString &before, const QString &after);
    void undo() override;
    void redo() override;

private:
    Project *project;
    int scene;
    QString before, after;
};

#endif
