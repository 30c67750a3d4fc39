// Preloaded into the rig's jackd. On exit, jackd deletes libjack's metadata database
// (/dev/shm/jack_db-<uid>: Berkeley DB region files), which every JACK server and client of the
// user shares, not only its own. With many private servers coming and going in parallel, the
// database is then re-created over and over while other processes attach to it: a process that
// maps a region file another one is still sizing dies with SIGBUS, and client opens fail. This
// library keeps the rig's servers from deleting it; everything else passes through.
#include <dlfcn.h>

#include <cstring>

namespace {

bool isSharedMetadata(const char *path)
{
    static const char prefix[] = "/dev/shm/jack_db-";
    return path && std::strncmp(path, prefix, sizeof prefix - 1) == 0;
}

using PathCall = int (*)(const char *);

int forward(const char *name, const char *path)
{
    auto next = reinterpret_cast<PathCall>(dlsym(RTLD_NEXT, name));
    return next ? next(path) : -1;
}

} // namespace

extern "C" {

int unlink(const char *path)
{
    return isSharedMetadata(path) ? 0 : forward("unlink", path);
}

int remove(const char *path)
{
    return isSharedMetadata(path) ? 0 : forward("remove", path);
}

int rmdir(const char *path)
{
    return isSharedMetadata(path) ? 0 : forward("rmdir", path);
}

} // extern "C"
