#include "termination.h"

#include <QApplication>
#include <QWidget>

void closeEverythingForTermination()
{
    // Dialogs nest: each close ends one modal loop. A dialog that refuses to close stays
    // and would come back forever, so the walk is bounded.
    for (int nested = 0; nested < 16; nested++) {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->close())
            break;
    }
    QApplication::closeAllWindows();
    QApplication::quit();
}
