// A preload library for scripts/idle-cost.sh: it wraps SDL_UpdateWindowSurface
// and, when the first call has returned (the frame is shown: SDL's X11 back
// end waits for the server with XSync), writes the wall-clock time to the
// file named by FIRST_FRAME_FILE, as seconds with nine decimals. It measures
// the tool and the minimal program alike without a change to either.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

struct SDL_Window;

extern "C" int SDL_UpdateWindowSurface(SDL_Window* window) {
    using Update = int (*)(SDL_Window*);
    static const Update real = reinterpret_cast<Update>(dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface"));
    static bool reported = false;
    const int result = real ? real(window) : -1;
    if (!reported) {
        reported = true;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (const char* path = std::getenv("FIRST_FRAME_FILE")) {
            char text[64];
            const int len = std::snprintf(text, sizeof text, "%lld.%09ld\n",
                                          static_cast<long long>(now.tv_sec), now.tv_nsec);
            const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                if (write(fd, text, static_cast<std::size_t>(len)) != len) {}
                close(fd);
            }
        }
    }
    return result;
}
