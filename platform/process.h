// What the running process learns from the operating system about itself:
// the folder it was started from, and a guard that keeps other libraries'
// chatter off the terminal for a moment.
#pragma once

#include <string>

// The folder of the path the program was started by (argv[0]), made absolute
// against the current directory with links left unresolved: a link to the
// executable placed in a project folder makes that folder the base, as a
// copy there would. When the start path has no folder part (the program was
// found on PATH) or names no file, the folder of the executable file itself
// (/proc/self/exe, links resolved). "" when neither is known.
std::string executable_dir(const char* start_path);

// While it lives, the standard error stream goes to /dev/null; the old one
// comes back when it ends. Used around probes whose libraries print their
// own failures, when the program reports the outcome itself.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};
