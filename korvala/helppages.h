// Where Korvala's own help pages are: the installed documentation, or the source tree
// when Korvala runs from its build directory.
#ifndef HELPPAGES_H
#define HELPPAGES_H

#include <QString>
#include <QUrl>

// The troubleshooting page, scrolled to `section` (an anchor such as "no-midi").
QUrl troubleshootingPage(const QString &section);

// Rewrites every link of a label text of the form "troubleshooting.html#section" to the
// page's real location.
QString withTroubleshootingLinks(QString richText);

#endif
