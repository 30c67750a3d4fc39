// The user's edits of a project as undo steps. Each names its efektor by scene and row,
// which is stable because the steps are undone and redone strictly in stack order; an
// efektor's settings travel as text (see EfektorModel::settings and EfektorList::efektorRecord).
#ifndef EFEKTORCOMMANDS_H
#define EFEKTORCOMMANDS_H

#include <QByteArray>
#include <QString>
#include <QUndoCommand>

class EfektorList;

// An efektor that came into a scene (added, or copied there by a drop). It exists already
// when the step is pushed; undo takes it out, redo puts it back.
class EfektorInsertCommand : public QUndoCommand
{
public:
    EfektorInsertCommand(EfektorList *list, int scene, int row, const QString &text);
    void undo() override;
    void redo() override;

private:
    EfektorList *list;
    int scene, row;
    QByteArray record;
    bool done = true;
};

// An efektor taken out of its scene; redo (also the first, on push) removes it.
class EfektorRemoveCommand : public QUndoCommand
{
public:
    EfektorRemoveCommand(EfektorList *list, int scene, int row);
    void undo() override;
    void redo() override;

private:
    EfektorList *list;
    int scene, row;
    QByteArray record;
};

// A change of an efektor's settings or name, already made when pushed: from one record to
// the other.
class EfektorRecordCommand : public QUndoCommand
{
public:
    EfektorRecordCommand(EfektorList *list, int scene, int row, const QByteArray &before, const QByteArray &after,
                         const QString &text);
    void undo() override;
    void redo() override;

private:
    EfektorList *list;
    int scene, row;
    QByteArray before, after;
    bool done = true;
};

// A new name of a scene; redo (also the first, on push) sets it.
class SceneNameCommand : public QUndoCommand
{
public:
    SceneNameCommand(EfektorList *list, int scene, const QString &before, const QString &after);
    void undo() override;
    void redo() override;

private:
    EfektorList *list;
    int scene;
    QString before, after;
};

#endif
