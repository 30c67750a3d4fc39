// The tempo outputs from the window and the settings dialog over a real engine on the rig: the
// Link switch (never switched on here: its discovery would leave the machine), the JACK
// transport switch and the OSC target, and what of them comes back after a restart and at the
// next start.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "session.h"
#include "settingsdialog.h"
#include "windowrig.h"

using apptest::WindowTest;

namespace {

template <class T> T *childOf(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

class TempoOutputsTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openWindow());
    }
};

TEST_F(TempoOutputsTest, LinkIsOffUntilSwitchedOnAndSaysSo)
{
    QCheckBox *link = child<QCheckBox>("linkEnable");
    ASSERT_NE(nullptr, link);
    EXPECT_FALSE(link->isChecked());
    EXPECT_EQ(QString("Link"), link->text());
    EXPECT_FALSE(session->getLinkEnabled());
    EXPECT_EQ(0, tc_get_link_enabled(session->getEngine()));
    window->close();
    closeWindow();
    EXPECT_FALSE(apptest::korvalaSettings().value("Korvala/Link", true).toBool());
}

// A bad target is shown while typed and OK stays off; a good one is taken with OK, goes to
// the engine, and stays through a restart of the engine and into the next start.
TEST_F(TempoOutputsTest, OscTargetIsCheckedInTheDialogAndKept)
{
    struct Case {
        const char *typed;
        const char *problem; // part of the message shown, or null for a usable target
    };
    const Case cases[] = {
        {"127.0.0.1", "port is missing"},
        {"127.0.0.1:99999", "port must be"},
        {":9000", "host is missing"},
        {"", nullptr},
        {"127.0.0.1:9000", nullptr},
    };
    auto *dialog = new SettingsDialog(session, window.get());
    QLineEdit *edit = childOf<QLineEdit>(dialog, "oscTargetEdit");
    QLabel *problem = childOf<QLabel>(dialog, "oscTargetProblem");
    QPushButton *ok = childOf<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
    ASSERT_NE(nullptr, edit);
    ASSERT_NE(nullptr, problem);
    for (const Case &c : cases) {
        edit->clear();
        QTest::keyClicks(edit, c.typed);
        if (c.problem) {
            EXPECT_TRUE(problem->text().contains(c.problem)) << c.typed << ": " << problem->text().toStdString();
            EXPECT_FALSE(ok->isEnabled()) << c.typed;
        } else {
            EXPECT_TRUE(problem->text().isEmpty()) << c.typed << ": " << problem->text().toStdString();
            EXPECT_TRUE(ok->isEnabled()) << c.typed;
        }
    }
    ok->click();
    delete dialog;
    EXPECT_EQ(QString("127.0.0.1:9000"), session->getOscTarget());
    EXPECT_STREQ("127.0.0.1:9000", tc_get_osc_target(session->getEngine()));

    QString why;
    EXPECT_FALSE(session->setOscTarget("127.0.0.1:0", &why));
    EXPECT_TRUE(why.contains("port must be")) << why.toStdString();
    EXPECT_EQ(QString("127.0.0.1:9000"), session->getOscTarget()) << "a refused target replaced the one in use";

    session->stopEngine();
    session->runEngine();
    EXPECT_STREQ("127.0.0.1:9000", tc_get_osc_target(session->getEngine()));
    window->close();
    closeWindow();
    EXPECT_EQ(QString("127.0.0.1:9000"), apptest::korvalaSettings().value("Korvala/OscTarget").toString());
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_EQ(QString("127.0.0.1:9000"), session->getOscTarget());
}

class SavedOscTarget : public WindowTest
{
};

// A saved target that cannot be used sends nothing and says so in the window; it stays in
// the settings file through a quit, and the dialog shows it with its problem, until the user
// sets another.
TEST_F(SavedOscTarget, ThatCannotBeUsedIsReportedAndKeptUntilChanged)
{
    for (const char *saved : {"nonsense", "127.0.0.1:99999"}) {
        SCOPED_TRACE(saved);
        apptest::korvalaSettings().setValue("Korvala/OscTarget", QString::fromLatin1(saved));
        ASSERT_NO_FATAL_FAILURE(openWindow());
        auto *notice = child<QMessageBox>("engineErrorBox");
        ASSERT_NE(nullptr, notice) << "no notice in the window";
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(notice->text().startsWith("The saved OSC target could not be used: ")) << notice->text().toStdString();
        EXPECT_TRUE(notice->text().contains(QString::fromLatin1(saved))) << notice->text().toStdString();
        EXPECT_EQ(QString(), session->getOscTarget());
        const char *inUse = tc_get_osc_target(session->getEngine());
        EXPECT_STREQ("", inUse ? inUse : "");
        {
            SettingsDialog dialog(session, window.get());
            EXPECT_EQ(QString::fromLatin1(saved), childOf<QLineEdit>(&dialog, "oscTargetEdit")->text());
            EXPECT_FALSE(childOf<QLabel>(&dialog, "oscTargetProblem")->text().isEmpty());
            EXPECT_FALSE(childOf<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->isEnabled());
        }
        window->close();
        closeWindow();
        EXPECT_EQ(QString::fromLatin1(saved), apptest::korvalaSettings().value("Korvala/OscTarget").toString());
    }

    ASSERT_NO_FATAL_FAILURE(openWindow());
    auto *dialog = new SettingsDialog(session, window.get());
    QLineEdit *edit = childOf<QLineEdit>(dialog, "oscTargetEdit");
    edit->clear();
    QTest::keyClicks(edit, "127.0.0.1:9000");
    childOf<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    delete dialog;
    window->close();
    closeWindow();
    EXPECT_EQ(QString("127.0.0.1:9000"), apptest::korvalaSettings().value("Korvala/OscTarget").toString());
}

TEST_F(TempoOutputsTest, JackTransportSwitchLeadsTheTransportAndCancelTakesItBack)
{
    {
        SettingsDialog dialog(session, window.get());
        QCheckBox *jack = childOf<QCheckBox>(&dialog, "jackTransportCheck");
        ASSERT_NE(nullptr, jack);
        ASSERT_TRUE(jack->isEnabled()) << "the rig's JACK server runs";
        jack->setChecked(true);
        childOf<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    }
    EXPECT_TRUE(session->getJackTransportEnabled());
    EXPECT_EQ(1, tc_get_jack_transport_enabled(session->getEngine()));
    session->stopEngine();
    session->runEngine();
    EXPECT_EQ(1, tc_get_jack_transport_enabled(session->getEngine())) << "after an engine restart";
    {
        SettingsDialog dialog(session, window.get());
        childOf<QCheckBox>(&dialog, "jackTransportCheck")->setChecked(false);
        dialog.reject();
    }
    EXPECT_EQ(1, tc_get_jack_transport_enabled(session->getEngine())) << "Cancel keeps what was in force";
    window->close();
    closeWindow();
    EXPECT_TRUE(apptest::korvalaSettings().value("Korvala/JackTransport").toBool());
}

}  // namespace
