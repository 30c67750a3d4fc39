// Where one output goes and how it gets there. A regular file (or a path that
// does not exist yet) is written to a temporary name beside it and renamed
// into place, so a reader never sees half a file; a symbolic link is followed
// and its target replaced that way. A FIFO or a character device is written
// directly (replacing one with a regular file breaks whatever reads it, and
// for device nodes like /dev/null the whole machine), and "-" is standard
// output. A directory, or anything else, is refused, and so is a file its
// owner may not write (even for root, who could). A replaced file keeps its
// permissions.
//
// A FIFO nobody reads yet would block the open for ever: it is opened without
// waiting, and until a reader comes the run says that it waits for one; on a
// terminal it waits as long as it takes (Ctrl-C ends it), otherwise for
// fifoReaderWaitSeconds before it gives up.
#ifndef KORVALA_ANALYZER_OUTPUT_FILE_H
#define KORVALA_ANALYZER_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace analyzer {

extern const char* const standardOutputName;  // "-"
extern const int fifoReaderWaitSeconds;

class OutputFile {
public:
    explicit OutputFile(std::string givenPath);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Resolves the path and opens the stream: creates the temporary file, or
    // opens the FIFO or device for writing (a FIFO waits for its reader).
    bool open(std::string& error);
    // What checkOutput does, on this path.
    bool check(std::string& error);
    std::FILE* stream() { return file; }
    bool direct() const { return kind != Kind::replace; }
    // Flushes and checks for write errors; standard output stays open.
    bool close(std::string& error);
    // Renames the temporary file onto the target; nothing for direct outputs.
    bool commit(std::string& error);

private:
    enum class Kind { replace, device, standardOutput };
    bool resolve(std::string& error);
    int openFifo(std::string& error);

    std::string given;      // as on the command line, for messages
    std::string target;     // after following symbolic links
    std::string temporary;  // replace only
    Kind kind = Kind::replace;
    bool isFifo = false;
    mode_t replacedMode = 0;  // of the file replaced; 0 when there was none
    std::FILE* file = nullptr;
    bool committed = false;
};

// Whether the output could be opened, checked before any audio is read:
// resolves it and, for a file to replace, creates and removes a temporary
// file beside it.
bool checkOutput(const std::string& givenPath, std::string& error);

}  // namespace analyzer

#endif
