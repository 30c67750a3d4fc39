#include <QApplication>
#include <QFile>

#include "audioerrordialog.h"
#include "mainwindow.h"
#include "midierrordialog.h"
#include "qtempocore.h"

namespace {

void loadBuiltInStyleSheet(QApplication &app)
{
    if (!app.styleSheet().isEmpty())
        return;
    QFile css(QStringLiteral(":/ticker.css"));
    if (!css.open(QIODevice::ReadOnly))
        return;
    QByteArray text = css.readAll();
    const int end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    app.setStyleSheet(QString::fromLatin1(text));
    css.close();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    loadBuiltInStyleSheet(app);

    auto *bridge = new QTempocore;
    if (bridge->init()) {
        MainWindow window(bridge);  // its destructor deletes the bridge
        window.show();
        return app.exec();
    }

    const bool noMidi = TEMPOCORE_ERROR_STATUS == 3;
    delete bridge;
    if (noMidi) {
        MidiErrorDialog dialog;
        return dialog.exec();
    }
    AudioErrorDialog dialog;
    return dialog.exec();
}
