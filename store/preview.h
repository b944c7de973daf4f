// The preview of a version file: its first lines, decoded as UTF-8 with
// U+FFFD for each maximal ill-formed sequence, line ends (LF, CR LF, CR)
// removed, each line cut to the characters the details panel can show.
//
// The details panel asks for the preview on every frame, so PreviewReader
// keeps what it found and reads a file again only when the file's identity
// (device, inode, size, modification and change times) is not what it read.
// A scan that needs more than one update's share of bytes goes on over the
// following updates, and its lines appear as they are found. A source that
// is not a regular file (a device or FIFO reached through a link, a folder)
// is never opened: reading a FIFO would take another program's data and a
// device is a stream with no first lines to show.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

inline constexpr const char* PREVIEW_UNREADABLE = "<could not read file>";
// For max_chars: every line whole, however long (tests and fuzzing).
inline constexpr std::size_t WHOLE_LINES = std::numeric_limits<std::size_t>::max();
// For bytes_per_update: read each scan to its end in one update.
inline constexpr std::size_t NO_READ_BOUND = std::numeric_limits<std::size_t>::max();

class PreviewReader {
public:
    // At most max_lines lines of at most max_chars characters each; one
    // update reads at most bytes_per_update bytes of the file.
    PreviewReader(int max_lines, std::size_t max_chars, std::size_t bytes_per_update);

    // Brings the preview up to date with the file at path (links followed):
    // starts over when the path or the file's identity changed, then reads
    // on where the last update stopped. Never blocks on a FIFO or device.
    void update(const std::string& path);

    // The lines found so far, in order; each line here is final for the file
    // as it is. The single line "<could not read file>" when the file is
    // missing, not a regular file or cannot be read.
    const std::vector<std::string>& lines() const { return lines_; }
    // Whether lines() holds all the preview lines the file has.
    bool complete() const { return complete_; }

private:
    void start(const std::string& path, const FileIdentity& id);
    void read_on();
    void show_unreadable(const std::string& path);
    // Line splitting on raw bytes (defined in store/preview.cpp).
    void feed(const char* p, std::size_t len);
    void feed_zeros(std::size_t len);
    void take(const char* p, std::size_t len);
    void end_line();
    void settle_open_line();
    void end_of_file();
    bool full() const { return lines_.size() >= max_lines_; }

    std::size_t max_lines_;
    std::size_t max_chars_;
    std::size_t keep_bytes_;  // raw bytes that decode to at least max_chars characters
    std::size_t bytes_per_update_;
    std::vector<char> buffer_;

    std::string path_;
    std::optional<FileIdentity> identity_;  // of the file being read; none: unreadable
    bool recent_ = false;    // changed too lately for its times to show the next change
    bool unreadable_ = false;  // lines_ is the one line PREVIEW_UNREADABLE
    bool complete_ = false;
    off_t offset_ = 0;       // how far the scan has read
    std::vector<std::string> lines_;

    std::string open_;           // raw bytes kept of the line not yet ended
    bool open_started_ = false;  // that line has at least one byte
    bool open_shown_ = false;    // its kept part is already the last of lines_
    bool after_cr_ = false;      // the bytes so far end with CR
};

// The lines PreviewReader shows of the file once its scan is complete,
// read in one go: at most n lines of at most max_chars characters.
std::vector<std::string> read_preview_lines(const std::string& path, int n = 20,
                                            std::size_t max_chars = WHOLE_LINES);
