// A main window over a real engine on the rig, with the application's settings cleared
// first (the test main keeps them in a private folder).
#ifndef KORVALA_TESTS_WINDOWRIG_H
#define KORVALA_TESTS_WINDOWRIG_H

#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

#include "apprig.h"
#include "mainwindow.h"

namespace apptest {

inline QSettings korvalaSettings()
{
    return QSettings(QStringLiteral("Lindqvo"), QStringLiteral("Korvala"));
}

inline void clearKorvalaSettings()
{
    QSettings settings = korvalaSettings();
    settings.clear();
    settings.sync();
}

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override { clearKorvalaSettings(); }
    void TearDown() override { closeWindow(); }

    // Players made before this call appear as audio devices.
    void openWindow()
    {
        if (!rig.core) {
            ASSERT_TRUE(rig.start());
        }
        session = rig.core.get();
        window.reset(new MainWindow(rig.releaseBridge()));
    }
    // Deletes the window and with it the session, as at the end of the program.
    void closeWindow()
    {
        window.reset();
        session = nullptr;
    }
    template <class T> T *child(const char *name) const { return window->findChild<T *>(QString::fromLatin1(name)); }

    EngineRig rig;
    std::unique_ptr<MainWindow> window;
    Session *session = nullptr;
};

} // namespace apptest

#endif
