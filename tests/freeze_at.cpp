// Preloaded into a program (LD_PRELOAD), stops the whole process with
// SIGSTOP at an exact point of what it writes, so that a test can signal
// a run there instead of racing it. PGG_FREEZE_AT="NAME COUNT" names the
// point: right after the call that brings the events on files called NAME
// (any directory) to COUNT, an event being a line written to such a file
// or such a file replaced by a rename onto it. So "realisations.csv 3" is
// just after the second row (the header is line 1) and "sweep.checkpoint 4"
// just after the fourth checkpoint is in place. The point is passed once:
// a process continued with SIGCONT runs on untouched. A test waits for the
// stop (waitpid with WUNTRACED, or every thread's state T in /proc), then
// sends its signal, and SIGCONT for one that the process must handle.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Point {
    char name[256] = {};
    long count = 0;
};

// The point asked for, or null when PGG_FREEZE_AT is unset or malformed.
const Point* Wanted() {
    static const Point point = [] {
        Point p;
        const char* text = std::getenv("PGG_FREEZE_AT");
        if (text == nullptr || std::sscanf(text, "%255s %ld", p.name, &p.count) != 2) p.count = 0;
        return p;
    }();
    return point.count > 0 ? &point : nullptr;
}

std::atomic<long> seen{0};
std::atomic<bool> passed{false};

bool Called(const char* path, const Point& point) {
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, point.name) == 0;
}

bool OpenOn(int fd, const Point& point) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t size = ::readlink(link, path, sizeof path - 1);
    if (size <= 0) return false;
    path[size] = '\0';
    return Called(path, point);
}

// Adds events; stops the process when they reach the point's count.
void Count(long events, const Point& point) {
    if (events <= 0) return;
    if (seen.fetch_add(events) + events >= point.count && !passed.exchange(true)) ::kill(::getpid(), SIGSTOP);
}

template <class Function>
Function* Next(const char* symbol) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    static auto* const real = Next<ssize_t(int, const void*, size_t)>("write");
    const ssize_t written = real(fd, data, size);
    const Point* point = Wanted();
    if (written > 0 && point != nullptr && !passed.load()) {
        const int saved = errno;
        if (OpenOn(fd, *point)) {
            const char* text = static_cast<const char*>(data);
            Count(std::count(text, text + written, '\n'), *point);
        }
        errno = saved;
    }
    return written;
}

extern "C" int rename(const char* from, const char* to) {
    static auto* const real = Next<int(const char*, const char*)>("rename");
    const int result = real(from, to);
    const Point* point = Wanted();
    if (result == 0 && point != nullptr && !passed.load() && Called(to, *point)) Count(1, *point);
    return result;
}
