// Preloaded into nullrich-batch by the publishing tests: hard links are
// refused, as on a file system that takes none or under
// fs.protected_hardlinks, when NULLRICH_SHIM_REFUSE_LINK is set; and every
// rename takes NULLRICH_SHIM_RENAME_MS milliseconds, so that a test can act
// while the outputs are being renamed into place.
#include <dlfcn.h>
#include <errno.h>
#include <time.h>

#include <cstdlib>

namespace {

using RenameFunction = int (*)(const char*, const char*);
using LinkFunction = int (*)(const char*, const char*);

long setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::strtol(value, nullptr, 10);
}

}  // namespace

extern "C" int link(const char* from, const char* to) {
    if (setting("NULLRICH_SHIM_REFUSE_LINK") != 0) {
        errno = EPERM;
        return -1;
    }
    static const auto real = reinterpret_cast<LinkFunction>(dlsym(RTLD_NEXT, "link"));
    return real(from, to);
}

extern "C" int rename(const char* from, const char* to) {
    const long milliseconds = setting("NULLRICH_SHIM_RENAME_MS");
    const timespec pause{milliseconds / 1000, milliseconds % 1000 * 1000000};
    nanosleep(&pause, nullptr);
    static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}
