// The open-file dialog, provided by an outside program (zenity or kdialog)
// that is started directly, without a shell, and waited for. While it is
// open the caller's "while open" step runs every few hundredths of a second,
// so the window keeps answering the desktop without handling its input.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The dialog program found on PATH, or "" when there is none.
std::string find_dialog_program();

struct DialogResult {
    bool started = false;  // false: the program could not be run or failed
    std::string path;      // the chosen path; empty when cancelled
};

// Shows the modal dialog and blocks until it closes, calling while_open
// about every DIALOG_PUMP_MS milliseconds meanwhile.
inline constexpr int DIALOG_PUMP_MS = 20;
DialogResult run_open_file_dialog(const std::string& program, const std::string& title,
                                  const std::string& start_dir,
                                  const std::function<void()>& while_open);
