// The program's entry: decide once whether an open-file dialog is at hand,
// build the application and run its frame loop.
#include <cstdio>
#include <exception>

#include "app/version_changer.h"
#include "platform/dialog.h"

int main(int, char**) {
    DIALOG_PROGRAM = find_dialog_program();
    TK_AVAILABLE = !DIALOG_PROGRAM.empty();
    try {
        VersionChangerApp app;
        return app.run();
    } catch (const std::exception& e) {
        // Only start-up can fail this way (no display, no window): there is
        // no window to show it in, so say why on the terminal and stop.
        std::fprintf(stderr, "version_changer: %s\n", e.what());
        return 1;
    }
}
