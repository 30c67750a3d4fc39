// The undo history of a project: each edit the user makes is a step on this stack, made,
// undone and redone on the project alone (efektorcommands.h); the project's views follow.
#ifndef PROJECTHISTORY_H
#define PROJECTHISTORY_H

#include "project.h"

#include <QByteArray>
#include <QString>
#include <QUndoStack>

class ProjectHistory : public QUndoStack
{
    Q_OBJECT

public:
    ProjectHistory(Project *project, QObject *parent);

    // Puts model into scene at row.
    void insert(int scene, int row, Project::Model model, const QString &text);
    // Takes the efektor at row out of scene.
    void remove(int scene, int row);
    // Records a change of an efektor's settings that is made already.
    void change(int scene, int row, const QByteArray &before, const QByteArray &after, const QString &text);
    // Names a scene.
    void nameScene(int scene, const QString &before, const QString &after);

private:
    Project *project;
};

#endif
