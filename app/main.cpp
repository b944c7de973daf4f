// The program's entry: decide once whether an open-file dialog is at hand,
// build the application and run its frame loop.
#include <cstdio>
#include <exception>

#include "app/version_changer.h"
#include "platform/dialog.h"
#include "platform/process.h"

int main(int, char** argv) {
    DIALOG_PROGRAM = find_dialog_program();
    TK_AVAILABLE = !DIALOG_PROGRAM.empty();
    try {
        // The start path, not the resolved executable: a link to an
        // installed binary in a project folder works there as a copy would.
        VersionChangerApp app(executable_dir(argv[0]));
        return app.run();
    } catch (const WindowError& e) {
        // No window to show it in: one line on the terminal, and stop.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        // The rest of start-up (text rendering, fonts) fails the same way.
        std::fprintf(stderr, "version_changer: %s\n", e.what());
        return 1;
    }
}
