#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace analyzer {

const char* const standardOutputName = "-";
const int fifoReaderWaitSeconds = 10;

namespace {

const int maxLinkHops = 40;  // as the kernel's own limit before ELOOP
const int fifoPollMs = 50;

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string reason(const std::string& given, const char* what, int error)
{
    return given + ": " + what + " (" + std::strerror(error) + ")";
}

// Follows symbolic links from path; the result may not exist yet (a link
// to a file still to be made).
bool followLinks(const std::string& path, std::string& resolved, int& error)
{
    resolved = path;
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat st;
        // lstat looks at the link itself, where stat would look through it. A failure also ends
        // the search: the path may not exist yet, and other errors come up again at the stat in
        // resolve.
        if (lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::vector<char> link(PATH_MAX + 1);
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t length = readlink(resolved.c_str(), link.data(), PATH_MAX);
        if (length < 0) {
            error = errno;
            return false;
        }
        const std::string next(link.data(), static_cast<std::size_t>(length));
        // A relative link counts from the folder that holds it, not from the working directory:
        // out/a.json pointing to ../b.json resolves to out/../b.json.
        resolved = next[0] == '/' ? next : directoryOf(resolved) + next;
    }
    // Reached when every hop led to another link, as with a link that points to itself.
    error = ELOOP;
    return false;
}

}  // namespace

OutputFile::OutputFile(std::string givenPath) : given(std::move(givenPath)) {}

OutputFile::~OutputFile()
{
    // stdout belongs to the process and must stay open for other output.
    if (file && kind != Kind::standardOutput)
        std::fclose(file);
    if (!temporary.empty() && !committed)
        std::remove(temporary.c_str());
}

bool OutputFile::resolve(std::string& error)
{
    if (given == standardOutputName) {
        kind = Kind::standardOutput;
        return true;
    }
    int linkError = 0;
    if (!followLinks(given, target, linkError)) {
        error = reason(given, "cannot follow the link", linkError);
        return false;
    }
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = reason(given, "cannot create", errno);
            return false;
        }
        kind = Kind::replace;
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        // The rename would replace it whatever its mode: a write-protected file
        // is the owner saying no, which root would otherwise override too.
        if ((st.st_mode & S_IWUSR) == 0) {
            error = given + ": is read-only (its owner may not write it)";
            return false;
        }
        kind = Kind::replace;
        replacedMode = st.st_mode & 07777;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        kind = Kind::device;
        isFifo = S_ISFIFO(st.st_mode);
    } else {
        error = given + (S_ISDIR(st.st_mode) ? ": is a directory"
                                             : ": not a file, FIFO or character device");
        return false;
    }
    return true;
}

bool OutputFile::open(std::string& error)
{
    if (!resolve(error))
        return false;
    if (kind == Kind::standardOutput) {
        file = stdout;
        return true;
    }
    int fd = -1;
    if (isFifo) {
        fd = openFifo(error);
        if (fd < 0)
            return false;
    } else if (kind == Kind::device) {
        fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else {
        std::string name = target + ".XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            temporary = name;
    }
    if (fd < 0) {
        error = reason(given, "cannot create", errno);
        return false;
    }
    file = fdopen(fd, "w");
    if (!file) {
        error = reason(given, "cannot write", errno);
        ::close(fd);
        return false;
    }
    return true;
}

bool OutputFile::close(std::string& error)
{
    const bool failed = std::ferror(file) != 0;
    const int closed = kind == Kind::standardOutput ? std::fflush(file) : std::fclose(file);
    const int closeErrno = errno;
    file = nullptr;
    if (failed || closed != 0) {
        error = reason(given, "write failed", closeErrno);
        return false;
    }
    if (kind == Kind::replace) {
        // mkstemp creates the file private; a new output gets the usual
        // permissions, a replaced one keeps its own.
        mode_t mode = replacedMode;
        if (mode == 0) {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        chmod(temporary.c_str(), mode);
    }
    return true;
}

// A FIFO opened for writing without a reader fails with ENXIO instead of
// waiting; it is tried again until a reader comes (or the wait ends), then
// made blocking, as writes to it should be.
int OutputFile::openFifo(std::string& error)
{
    const bool onTerminal = isatty(STDERR_FILENO) != 0;
    bool told = false;
    for (int waitedMs = 0;; waitedMs += fifoPollMs) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                error = reason(given, "cannot write", errno);
                ::close(fd);
                return -1;
            }
            return fd;
        }
        if (errno != ENXIO) {
            error = reason(given, "cannot create", errno);
            return -1;
        }
        if (!told) {
            std::fprintf(stderr, "korvala-analyze: waiting for a reader of %s\n", given.c_str());
            told = true;
        }
        if (!onTerminal && waitedMs >= fifoReaderWaitSeconds * 1000) {
            error = given + ": nobody opened the FIFO for reading within " + std::to_string(fifoReaderWaitSeconds) + " s";
            return -1;
        }
        usleep(fifoPollMs * 1000);
    }
}

bool OutputFile::commit(std::string& error)
{
    if (kind != Kind::replace)
        return true;
    // rename swaps the file in as one step, so a reader opening the target gets either the old
    // content or the new.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = reason(given, "cannot rename into place", errno);
        return false;
    }
    committed = true;
    return true;
}

bool OutputFile::check(std::string& error)
{
    if (!resolve(error))
        return false;
    if (kind == Kind::standardOutput)
        return true;
    if (kind == Kind::device) {
        // Opening a FIFO would wait for its reader; permission is what can fail.
        if (access(target.c_str(), W_OK) != 0) {
            error = reason(given, "cannot write", errno);
            return false;
        }
        return true;
    }
    // Creating the temporary file proves that the folder exists and can be written to; the target
    // itself is not touched.
    return open(error);  // the destructor removes the temporary file
}

bool checkOutput(const std::string& givenPath, std::string& error)
{
    OutputFile probe(givenPath);
    return probe.check(error);
}

}  // namespace analyzer
