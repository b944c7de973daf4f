// A stand-in for zenity in the real-window tests: shows a small window in
// the screen's top-left corner, titled after its --title= argument, takes
// the keyboard focus and, like a dialog cancelled with Escape, ends at the
// first key press with status 1 and nothing printed.
#include <X11/Xlib.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string title = "dialog";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--title=", 8) == 0) title = argv[i] + 8;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    int screen = DefaultScreen(d);
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 200, 120, 0,
                                   BlackPixel(d, screen), WhitePixel(d, screen));
    XStoreName(d, w, title.c_str());
    XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        // Without a window manager nobody else hands it the keyboard.
        if (e.type == MapNotify) XSetInputFocus(d, w, RevertToParent, CurrentTime);
        if (e.type == KeyPress) break;
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return 1;
}
