#include "helpwindow.h"

#include <QScrollBar>
#include <QUrl>

namespace {

const char *const troubleshootingPage = "troubleshooting.html";
const char *const guidePage = "user-guide.html";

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

QUrl HelpWindow::pageUrl(const QString &section, const QString &page)
{
    QUrl url(QStringLiteral("qrc:/help/") + page);
    if (!section.isEmpty())
        url.setFragment(section);
    return url;
}

HelpWindow *HelpWindow::showSection(QWidget *owner, const QString &section)
{
    return showPage(owner, QLatin1String(troubleshootingPage), section);
}

HelpWindow *HelpWindow::showGuide(QWidget *owner)
{
    return showPage(owner, QLatin1String(guidePage), QString());
}

HelpWindow *HelpWindow::showPage(QWidget *owner, const QString &page, const QString &section)
{
    auto *window = owner ? owner->findChild<HelpWindow *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!window)
        window = new HelpWindow(owner);
    const QUrl url = pageUrl(section, page);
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
    if (!url.isRelative() || (url.path() != QLatin1String(troubleshootingPage) && url.path() != QLatin1String(guidePage)))
        return false;
    showPage(owner, url.path(), url.fragment());
    return true;
}
