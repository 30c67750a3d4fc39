/*
 * Points help links in label text at the troubleshooting page on disk. For each link,
 * withTroubleshootingLinks asks troubleshootingPage for a file URL carrying the section, and that
 * relies on troubleshootingFile to pick the path.
 */
#include "helppages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString troubleshootingFile()
{
    const QString name = QStringLiteral("troubleshooting.html");
    // Order matters, as the first existing file wins: documentation beside the running program
    // comes before the two directories fixed at build time.
    const QStringList candidates = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/korvala/") + name,
        QStringLiteral(KORVALA_DOC_INSTALL_DIR "/") + name,
        QStringLiteral(KORVALA_DOC_SOURCE_DIR "/") + name,
    };
    for (const QString &path : candidates)
        if (QFileInfo::exists(path))
            return QFileInfo(path).canonicalFilePath();
    // Reached when no candidate exists; canonicalFilePath would give an empty string for a missing
    // file, so the source path is only tidied.
    return QDir::cleanPath(candidates.last());
}

} // namespace

QUrl troubleshootingPage(const QString &section)
{
    QUrl url = QUrl::fromLocalFile(troubleshootingFile());
    url.setFragment(section);
    return url;
}

QString withTroubleshootingLinks(QString richText)
{
    static const QRegularExpression link(QStringLiteral("href=\"troubleshooting\\.html#([A-Za-z0-9-]+)\""));
    QRegularExpressionMatch match = link.match(richText);
    while (match.hasMatch()) {
        const QString replacement =
            QStringLiteral("href=\"%1\"").arg(troubleshootingPage(match.captured(1)).toString(QUrl::FullyEncoded));
        richText.replace(match.capturedStart(), match.capturedLength(), replacement);
        // Offsets refer to the changed text: a link at 10 replaced by 60 characters resumes the
        // search at 70.
        match = link.match(richText, match.capturedStart() + replacement.size());
    }
    return richText;
}
