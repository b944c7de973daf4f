/*
 * Finds a file chooser program on PATH and runs it as a child whose standard output goes into a
 * pipe. run_open_file_dialog builds the arguments, spawns the program with its errors sent to
 * /dev/null, reads the pipe until the child closes it, then reaps the child. Both loops call
 * while_open between short waits, so the caller keeps running while the dialog is open. The exit
 * status then decides between a chosen path, a cancel and a failure.
 */
#include "platform/dialog.h"

#include "base/paths.h"
#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

extern char** environ;

namespace {

// Only a regular file the caller may execute counts; stat follows symlinks, so a link to a program
// also qualifies.
bool is_executable(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string find_on_path(const std::string& name) {
    const char* path_env = std::getenv("PATH");
    std::stringstream dirs(path_env ? path_env : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the working directory, e.g. "/usr/bin::/bin" tries
        // "./zenity" second.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (is_executable(candidate)) return candidate;
    }
    return {};
}

std::vector<std::string> dialog_arguments(const std::string& program, const std::string& title,
                                          const std::string& start_dir) {
    std::string dir = start_dir.empty() ? "." : start_dir;
    // The start folder always ends in '/', e.g. an empty start_dir becomes "./".
    if (dir.back() != '/') dir += '/';
    // kdialog gets the title and a newline-separated filter list as separate arguments; every
    // other program gets zenity-style options.
    if (base_name(program) == "kdialog")
        return {program, "--title", title, "--getopenfilename", dir,
                "Python files (*.pyw *.py)\nAll files (*.*)"};
    return {program,
            "--file-selection",
            "--title=" + title,
            "--filename=" + dir,
            "--file-filter=Python files | *.pyw *.py",
            "--file-filter=All files | *.*"};
}

// Reads everything the child writes until it closes its output, running
// while_open between waits.
std::string read_all(int fd, const std::function<void()>& while_open) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each wait lasts at most DIALOG_PUMP_MS, so while_open runs at least that often even when
        // the child prints nothing.
        int ready = poll(&p, 1, DIALOG_PUMP_MS);
        while_open();
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return out;
}

// The child's status once it has ended; a program may close its output a
// little before it exits, so the wait goes on running while_open.
int wait_for(pid_t pid, const std::function<void()>& while_open) {
    int status = 0;
    for (;;) {
        // WNOHANG keeps this from blocking, so while_open goes on running; a wait error other than
        // EINTR gives -1.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
        while_open();
        poll(nullptr, 0, DIALOG_PUMP_MS);
    }
}

}  // namespace

std::string find_dialog_program() {
    // zenity is preferred over kdialog; an empty string means neither was found.
    for (const char* name : {"zenity", "kdialog"}) {
        std::string found = find_on_path(name);
        if (!found.empty()) return found;
    }
    return {};
}

DialogResult run_open_file_dialog(const std::string& program, const std::string& title,
                                  const std::string& start_dir,
                                  const std::function<void()>& while_open) {
    std::vector<std::string> args = dialog_arguments(program, title, start_dir);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int ends[2];
    // If the pipe or the spawn fails, a default-constructed DialogResult is returned.
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    UniqueFd from_child(ends[0]), to_parent(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_parent.get(), STDOUT_FILENO);
    // The tool has no console output; the dialog's warnings go nowhere.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child writes: its end closes here, so the read sees the end.
    to_parent.close();
    if (rc != 0) return {};
    std::string printed = read_all(from_child.get(), while_open);
    from_child.close();
    int status = wait_for(pid, while_open);

    DialogResult result;
    // A child killed by a signal, or one that could not be waited for, also gives the default
    // result.
    if (status < 0 || !WIFEXITED(status)) return result;
    // Exit 1 with nothing printed is a cancel; anything else non-zero is a failure.
    int code = WEXITSTATUS(status);
    // Exit 1 with nothing printed counts as started with an empty path; exit 1 with output, or
    // exit 2, leaves started false.
    result.started = code == 0 || (code == 1 && printed.empty());
    if (code == 0) {
        // Trailing line ends are dropped, e.g. "/home/a.pyw\n" becomes "/home/a.pyw".
        while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r'))
            printed.pop_back();
        result.path = printed;
    }
    return result;
}
