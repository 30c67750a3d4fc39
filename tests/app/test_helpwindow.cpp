// The help page inside Korvala: F1 in the main window and the error dialogs' links open
// the built-in troubleshooting page in a window of its own, scrolled to their section.
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "audioerrordialog.h"
#include "helpwindow.h"
#include "mainwindow.h"
#include "midierrordialog.h"
#include "windowrig.h"

namespace {

// Searches direct children alone, so a help window is found when `owner` itself is its parent and
// missed when a widget inside `owner` holds it. Gives null when there is none, which the
// refused-link checks rely on.
HelpWindow *helpOf(QWidget *owner)
{
    return owner->findChild<HelpWindow *>(QString(), Qt::FindDirectChildrenOnly);
}

// The text at the top of the visible part of the page.
QString topVisibleText(QTextBrowser *browser)
{
    QTest::qWait(0);  // lets a queued scroll happen
    // cursorForPosition takes viewport coordinates, so a point just inside the top left corner
    // lands in the first visible block however far the page is scrolled.
    return browser->cursorForPosition(QPoint(4, 4)).block().text().trimmed();
}

// Whether the block that reads `text` lies within the visible part of the page (near the
// end of the page the scroll stops before a heading reaches the top).
bool isShown(QTextBrowser *browser, const QString &text)
{
    QTest::qWait(0);
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().trimmed() != text)
            continue;
        // The block's box and the scroll bar value are both in document pixels, so they compare
        // directly. With value 300 and a viewport 400 high, a block from 320 to 340 is shown,
        // while one from 690 to 710 is cut off at 700 and counts as not shown.
        const QRectF box = browser->document()->documentLayout()->blockBoundingRect(block);
        const int top = browser->verticalScrollBar()->value();
        return box.top() >= top && box.bottom() <= top + browser->viewport()->height();
    }
    // A text that is nowhere in the page also ends here, so a false result alone does not prove
    // that the page scrolled away from it.
    return false;
}

struct LinkCase
{
    const char *dialog;
    const char *section;
    const char *heading;
};

// Any kind other than "midi" gives the audio dialog, so a new kind needs its own branch here.
std::unique_ptr<QDialog> makeDialog(const std::string &kind)
{
    if (kind == "midi")
        return std::make_unique<MidiErrorDialog>();
    return std::make_unique<AudioErrorDialog>();
}

TEST(HelpWindowTest, ErrorDialogLinksOpenTheirSectionInside)
{
    const LinkCase cases[] = {
        {"midi", "no-midi", "Enabling software or network MIDI"},
        {"audio", "report-a-problem", "Report a problem to Lindqvo"},
    };
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.dialog);
        // The dialog dies at the end of the pass and takes its child help window along, so the
        // next case starts without one.
        std::unique_ptr<QDialog> dialog = makeDialog(c.dialog);
        dialog->show();
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("linkToHowto"));
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->openExternalLinks()) << "would need a web browser";
        const QString href = QStringLiteral("troubleshooting.html#") + QLatin1String(c.section);
        ASSERT_TRUE(label->text().contains(href)) << label->text().toStdString();
        // Stands in for the mouse click. The check above has made sure that this link is really in
        // the label's text.
        emit label->linkActivated(href);

        HelpWindow *help = helpOf(dialog.get());
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        // The help window has a parent, so without the window flag it would be drawn inside the
        // dialog.
        EXPECT_TRUE(help->isWindow());
        EXPECT_EQ(help->source().fragment().toStdString(), c.section);
        EXPECT_TRUE(isShown(help, QLatin1String(c.heading)));
        // Rules out a page left at its top where the heading happens to be in view already.
        EXPECT_GT(help->verticalScrollBar()->value(), 0);
    }
}

TEST(HelpWindowTest, AnotherSectionReusesTheWindowAndLinksElsewhereAreRefused)
{
    QWidget owner;
    HelpWindow *first = HelpWindow::showSection(&owner, QStringLiteral("report-a-problem"));
    HelpWindow *second = HelpWindow::showSection(&owner, QStringLiteral("no-lock"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(owner.findChildren<HelpWindow *>().size(), 1);
    EXPECT_TRUE(isShown(second, QStringLiteral("Korvala does not lock to the music")));
    // This heading belongs to another section. Its absence from view shows that the second call
    // moved the page.
    EXPECT_FALSE(isShown(second, QStringLiteral("Enabling software or network MIDI")));

    QWidget other;
    EXPECT_FALSE(HelpWindow::showLink(&other, QStringLiteral("https://example.invalid/help.html")));
    // A known section name does not help when the page name is a different one.
    EXPECT_FALSE(HelpWindow::showLink(&other, QStringLiteral("other.html#no-midi")));
    EXPECT_EQ(helpOf(&other), nullptr);
}

class HelpFromMainWindow : public apptest::WindowTest {};

// F1 opens the user guide, a section on each thing a performer sets, with the
// troubleshooting page a link away (and in the Help menu beside it).
TEST_F(HelpFromMainWindow, F1OpensTheUserGuideBesideTheTroubleshootingPage)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F1);

    HelpWindow *help = helpOf(window.get());
    ASSERT_NE(help, nullptr) << "F1 opened no help window";
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(topVisibleText(help).toStdString(), "Korvala user guide");
    EXPECT_FALSE(help->testAttribute(Qt::WA_QuitOnClose));
    QStringList headings;
    for (QTextBlock block = help->document()->begin(); block.isValid(); block = block.next())
        if (block.blockFormat().headingLevel() == 2)
            headings << block.text().trimmed();
    EXPECT_EQ(headings, QStringList({"Hold", "Tempo ranges", "Half-life", "Anti-latency", "Stop on silence",
                                     "Scenes and efektors", "The footswitch", "Link, JACK transport and OSC"}));

    // Its link leads to the troubleshooting page, which the window finds inside the program.
    ASSERT_TRUE(help->toHtml().contains("href=\"troubleshooting.html\""));
    help->setSource(help->source().resolved(QUrl(QStringLiteral("troubleshooting.html"))));
    EXPECT_TRUE(help->document()->toPlainText().contains("Enabling software or network MIDI"));
    auto *troubleshooting = window->findChild<QAction *>(QStringLiteral("helpAction"));
    ASSERT_NE(troubleshooting, nullptr);
    help->hide();
    troubleshooting->trigger();
    EXPECT_EQ(topVisibleText(help).toStdString(), "Korvala troubleshooting");
}

} // namespace
