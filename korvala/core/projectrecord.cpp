/*
 * Reads and writes the single values of a project record, one word a line. RecordReader's first
 * failure sticks in the stream's status: later reads return their lower bound, or an empty title,
 * without consuming anything until beginRecord or resetStatus clears it. Several readers may
 * therefore work on one stream in turn and see the same failure. Values out of range do not fail;
 * they are bounded and noted.
 */
#include "projectrecord.h"

#include <QChar>
#include <QIODevice>

#include <cmath>
#include <limits>

ProjectStream::ProjectStream(QIODevice *device) : QTextStream(device)
{
    setEncoding(QStringConverter::System);
    // Keeps the chosen encoding even when the first bytes look like a Unicode byte order mark.
    setAutoDetectUnicode(false);
}

ProjectStream::ProjectStream(const QByteArray &text) : QTextStream(text, QIODevice::ReadOnly)
{
    setEncoding(QStringConverter::System);
    setAutoDetectUnicode(false);
}

void ProjectStream::beginRecord()
{
    // Corrections are kept, as they are gathered over the whole file.
    resetStatus();
    failure.clear();
    markerConsumed = false;
}

void RecordWriter::title(const QString &title)
{
    line(encodeTitle(title));
}

void RecordWriter::integer(int value)
{
    line(QString::number(value));
}

void RecordWriter::flag(bool value)
{
    line(value ? QStringLiteral("1") : QStringLiteral("0"));
}

void RecordWriter::real(double value)
{
    // Six significant digits: 0.123456789 is written as 0.123457.
    line(QString::number(value, 'g', 6));
}

void RecordWriter::line(const QString &text)
{
    *out << text << '\n';
}

QString RecordWriter::encodeTitle(const QString &title)
{
    // An empty line would be skipped as white space and the next value taken for the title. The
    // placeholder decodes to a single space.
    if (title.isEmpty())
        return QStringLiteral("_");
    QString word = title;
    for (QChar &c : word) {
        // Tabs and line breaks count as well, so "Bass line" becomes the one word "Bass_line" and
        // the reader gets the title in one piece.
        if (c.isSpace())
            c = QLatin1Char('_');
    }
    return word;
}

QString RecordWriter::decodeTitle(const QString &word)
{
    QString title = word;
    title.replace(QLatin1Char('_'), QLatin1Char(' '));
    return title;
}

RecordReader::RecordReader(QTextStream *stream)
    : in(stream), project(dynamic_cast<ProjectStream *>(stream))
{
}

bool RecordReader::ok() const
{
    return in->status() == QTextStream::Ok;
}

QString RecordReader::title()
{
    // Any word is a title, even one that looks like the end marker: a user may
    // have named an efektor "END EFEKTOR".
    return RecordWriter::decodeTitle(nextToken("title"));
}

int RecordReader::integer(int minimum, int maximum, const char *what)
{
    const QString token = nextToken(what);
    if (!ok())
        return minimum;
    if (token == QLatin1String(EndOfEfektorMarker)) {
        // Tells the caller that the marker is gone from the stream, so it must not search for it
        // again.
        if (project)
            project->markerConsumed = true;
        fail(QTextStream::ReadCorruptData,
             QStringLiteral("the record ends before its %1").arg(QLatin1String(what)));
        return minimum;
    }
    bool isNumber = false;
    // Read as 64 bits so that 3000000000 is still a number and gets bounded; one too long even for
    // that fails as no whole number. For 0..127, a 200 gives 127 and a correction.
    const qlonglong value = token.toLongLong(&isNumber);
    if (!isNumber) {
        fail(QTextStream::ReadCorruptData,
             QStringLiteral("\"%1\" is not a whole number (%2)").arg(token.left(40), QLatin1String(what)));
        return minimum;
    }
    if (value < minimum || value > maximum) {
        const int bounded = value < minimum ? minimum : maximum;
        correct(QStringLiteral("%1 %2 outside %3..%4, set to %5")
                    .arg(QLatin1String(what)).arg(value).arg(minimum).arg(maximum).arg(bounded));
        return bounded;
    }
    return int(value);
}

bool RecordReader::flag(const char *what)
{
    // The full range lets any number but 0 count as true without a correction. The ok test is
    // needed because a failed read returns the lowest int, which is not 0.
    return integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), what) != 0
           && ok();
}

double RecordReader::real(double minimum, double maximum, const char *what)
{
    const QString token = nextToken(what);
    if (!ok())
        return minimum;
    bool isNumber = false;
    const double value = token.toDouble(&isNumber);
    if (!isNumber || !std::isfinite(value)) {
        if (token == QLatin1String(EndOfEfektorMarker) && project)
            project->markerConsumed = true;
        fail(QTextStream::ReadCorruptData,
             QStringLiteral("\"%1\" is not a number (%2)").arg(token.left(40), QLatin1String(what)));
        return minimum;
    }
    if (value < minimum || value > maximum) {
        const double bounded = value < minimum ? minimum : maximum;
        correct(QStringLiteral("%1 %2 outside %3..%4, set to %5")
                    .arg(QLatin1String(what)).arg(value).arg(minimum).arg(maximum).arg(bounded));
        return bounded;
    }
    return value;
}

int RecordReader::coordinate(const char *what)
{
    return integer(-MaxWindowCoordinate, MaxWindowCoordinate, what);
}

QString RecordReader::nextToken(const char *what)
{
    if (!ok())
        return QString();
    QString token;
    *in >> token;
    // Reading a word skips leading white space, so an empty one means the stream has ended.
    if (token.isEmpty())
        fail(QTextStream::ReadPastEnd,
             QStringLiteral("the file ends before the %1").arg(QLatin1String(what)));
    return token;
}

void RecordReader::fail(QTextStream::Status status, const QString &why)
{
    // setStatus keeps an earlier error, and the text likewise is only set once, so both describe
    // the first failure.
    in->setStatus(status);
    if (project && project->failure.isEmpty())
        project->failure = why;
}

void RecordReader::correct(const QString &note)
{
    if (project)
        project->corrections << note;
}
