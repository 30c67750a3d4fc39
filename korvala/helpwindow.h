// HelpWindow: Korvala's user guide and troubleshooting page, built into the program and
// shown in a window of its own, so that help works on a machine without a web browser.
#ifndef HELPWINDOW_H
#define HELPWINDOW_H

#include <QTextBrowser>

class HelpWindow : public QTextBrowser
{
    Q_OBJECT

public:
    // The page at `section` (an anchor such as "no-midi"; empty for the top), in the help
    // window of `owner`, made the first time. The window is a child of `owner` so that it
    // takes input while `owner` runs modally, and it never keeps the program running.
    static HelpWindow *showSection(QWidget *owner, const QString &section);
    // The user guide, at its top.
    static HelpWindow *showGuide(QWidget *owner);
    // Same for a link of the form "troubleshooting.html#section" (or "user-guide.html#...")
    // as the dialogs' labels carry; false (and no window) for a link to anything else.
    static bool showLink(QWidget *owner, const QString &link);

    static QUrl pageUrl(const QString &section, const QString &page = QStringLiteral("troubleshooting.html"));

private:
    explicit HelpWindow(QWidget *owner);
    static HelpWindow *showPage(QWidget *owner, const QString &page, const QString &section);
};

#endif
