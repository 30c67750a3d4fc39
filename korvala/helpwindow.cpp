/*
 * Shows the built-in help page in a text browser window kept per owner. A clicked link enters
 * through showLink, which filters it and hands its fragment to showSection; that finds or creates
 * the window, then loads the page or just scrolls it.
 */
#include "helpwindow.h"

#include <QScrollBar>
#include <QUrl>

namespace {

const char *const pageName = "troubleshooting.html";

} // namespace

HelpWindow::HelpWindow(QWidget *owner) : QTextBrowser(owner)
{
    setWindowFlags(Qt::Window);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(tr("Korvala help"));
    setOpenExternalLinks(false);
    setOpenLinks(true);
    resize(620, 520);
}

QUrl HelpWindow::pageUrl(const QString &section)
{
    QUrl url(QStringLiteral("qrc:/help/") + QLatin1String(pageName));
    if (!section.isEmpty())
        url.setFragment(section);
    return url;
}

HelpWindow *HelpWindow::showSection(QWidget *owner, const QString &section)
{
    // Direct children only, so a help window belonging to a nested dialog is not taken. Without an
    // owner there is nothing to search, and each call makes a new window.
    auto *window = owner ? owner->findChild<HelpWindow *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!window)
        window = new HelpWindow(owner);
    const QUrl url = pageUrl(section);
    // With the page already loaded, a section needs only a scroll, not a reload.
    if (window->source().matches(url, QUrl::RemoveFragment) && !section.isEmpty())
        window->scrollToAnchor(section);
    else
        window->setSource(url);
    if (section.isEmpty())
        window->verticalScrollBar()->setValue(0);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

bool HelpWindow::showLink(QWidget *owner, const QString &link)
{
    const QUrl url(link);
    // For "troubleshooting.html#no-midi" the path is the page name and the fragment "no-midi"; a
    // link with a scheme is not relative and is refused.
    if (!url.isRelative() || url.path() != QLatin1String(pageName))
        return false;
    showSection(owner, url.fragment());
    return true;
}
