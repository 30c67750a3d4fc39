#ifndef PROJECTRECORD_H
#define PROJECTRECORD_H

#include <QString>
#include <QStringList>
#include <QTextStream>

// The marker that ends every efektor block of a project file.
inline constexpr const char *EndOfEfektorMarker = "END_EFEKTOR";

// Window coordinates read from a project file are kept within this range, so a
// damaged file cannot move a window to coordinates that overflow its geometry.
inline constexpr int MaxWindowCoordinate = 32767;

// The stream the efektor list reads a project through. Besides the stream's
// own status (ReadPastEnd, ReadCorruptData) it collects why the record being
// read cannot be used and which of its values had to be brought into range.
// Kinds read their records through RecordReader, which finds this stream
// behind the plain QTextStream* their loading constructors receive.
class ProjectStream : public QTextStream
{
public:
    // Text in the encoding of the system locale, whatever its first bytes
    // look like: a stray byte-order mark must not turn the file into UTF-16.
    explicit ProjectStream(QIODevice *device);
    explicit ProjectStream(const QByteArray &text);

    // Starts a new record: forgets the previous record's failure.
    void beginRecord();

    QString failure;          // why the current record is unusable; empty while usable
    bool markerConsumed = false; // the record ran into the end marker of its block
    QStringList corrections;  // every value brought into range, whole file
};

// Writes one value per line, as every record of a project file has it.
class RecordWriter
{
public:
    explicit RecordWriter(QTextStream *stream) : out(stream) {}

    void title(const QString &title);   // see encodeTitle
    void integer(int value);
    void flag(bool value);              // 0 or 1
    void real(double value);            // shortest form, at most six significant digits
    void line(const QString &text);     // written as it is

    // A title is one word in the file: every kind of white space becomes "_",
    // and an empty title is written as a single "_".
    static QString encodeTitle(const QString &title);
    static QString decodeTitle(const QString &word);

private:
    QTextStream *out;
};

// Reads the values of one record. Every whole number is range-checked: a value
// outside its range is brought to the nearest bound and noted as a correction.
// A token that is not a number, the end of the file, or the block's end marker
// where a value should be make the record unusable: the stream's status is set
// to ReadCorruptData or ReadPastEnd, and from then on nothing more is consumed
// and every read returns its lower bound, so a failed record never eats into
// the next block. Check ok() to stop early, e.g. in a loop over a count.
class RecordReader
{
public:
    explicit RecordReader(QTextStream *stream);

    QString title();
    int integer(int minimum, int maximum, const char *what = "value");
    bool flag(const char *what = "flag");
    double real(double minimum, double maximum, const char *what = "value");
    int coordinate(const char *what = "window position");

    bool ok() const;
    // Notes a value the reader replaced, for the load report.
    void correct(const QString &note);

private:
    QString nextToken(const char *what);
    void fail(QTextStream::Status status, const QString &why);

    QTextStream *in;
    ProjectStream *project; // null when reading from a plain stream
};

#endif // PROJECTRECORD_H
