// The preview reader. An update looks at the file's identity with one stat;
// when it is what the reader has read, that is all. Otherwise the scan starts
// over, and each update reads on from where the last one stopped, a bounded
// number of bytes, in chunks into one buffer kept for the reader's life.
//
// Lines are cut on the raw bytes (CR and LF are never part of a multi-byte
// UTF-8 sequence) and decoded by base/utf8.h. Of each line only the first
// bytes are kept: a character takes at most four bytes, and deciding it
// looks at no byte past its own last one, so the first 4·max_chars bytes
// decode to exactly the first max_chars characters of the whole line. A
// line is shown once it has ended or once that many bytes are kept, so a
// line on screen never changes while the scan goes on. The rest of a long line is only searched for its end,
// and a hole of a sparse file is passed over without being read: it holds
// zero bytes and no line end.
//
// A write to a file changes its modification and change times, but only to
// the kernel's coarse clock: a second write in the same tick of that clock
// can leave the identity as the reader saw it. So a file whose change time
// is within RECENT of the moment its scan started is read again once that
// scan is complete, until its times are older than that.
#include "store/preview.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace {

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::int64_t RECENT_NS = 100'000'000;  // well above any kernel's clock tick

// Whether the file changed so lately that a further change in the same tick
// of the kernel's clock would leave its times as they are.
bool changed_lately(const FileIdentity& id) {
    using namespace std::chrono;
    const auto changed = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(id.ctime.tv_sec) + nanoseconds(id.ctime.tv_nsec)));
    return changed > system_clock::now() - nanoseconds(RECENT_NS);
}

const char* find(const char* p, const char* end, char c) {
    auto hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return hit ? static_cast<const char*>(hit) : end;
}

}  // namespace

PreviewReader::PreviewReader(int max_lines, std::size_t max_chars, std::size_t bytes_per_update)
    : max_lines_(static_cast<std::size_t>(std::max(0, max_lines))),
      max_chars_(max_chars),
      keep_bytes_(max_chars > WHOLE_LINES / 4 ? WHOLE_LINES : 4 * max_chars),
      bytes_per_update_(bytes_per_update),
      buffer_(CHUNK),
      complete_(max_lines_ == 0) {}

void PreviewReader::update(const std::string& path) {
    if (max_lines_ == 0) return;
    const std::optional<FileIdentity> id = regular_file_identity(path);
    if (!id) return show_unreadable(path);
    if (path != path_ || !identity_ || !(*identity_ == *id)) start(path, *id);
    if (!complete_) read_on();
}

void PreviewReader::start(const std::string& path, const FileIdentity& id) {
    path_ = path;
    identity_ = id;
    recent_ = changed_lately(id);
    unreadable_ = false;
    complete_ = false;
    offset_ = 0;
    lines_.clear();
    open_.clear();
    open_started_ = open_shown_ = after_cr_ = false;
}

void PreviewReader::show_unreadable(const std::string& path) {
    if (unreadable_ && path == path_) return;  // shown already
    start(path, FileIdentity{});
    identity_.reset();
    unreadable_ = true;
    lines_.assign(1, PREVIEW_UNREADABLE);
    complete_ = true;
}

// Reads on for at most bytes_per_update_ bytes, passing over holes.
void PreviewReader::read_on() {
    // Never blocks: anything but a regular file put in its place since the
    // update's look at it is refused before it is opened.
    std::error_code ec;
    const OpenedFile file = open_regular_file(path_, ec);
    if (ec) return show_unreadable(path_);
    if (!(identity_of(file.st) == *identity_)) {
        identity_.reset();  // replaced since the look: start over next time
        return;
    }
    const int fd = file.fd.get();
    for (std::size_t budget = bytes_per_update_; !full();) {
        if (budget == 0) return;
        const off_t hole_end = next_data(fd, offset_, file.st.st_size);
        if (hole_end > offset_) {
            feed_zeros(static_cast<std::size_t>(hole_end - offset_));
            offset_ = hole_end;
            continue;
        }
        const std::size_t got = read_at(fd, buffer_.data(), std::min(buffer_.size(), budget), offset_, ec);
        if (ec) return show_unreadable(path_);
        if (got == 0) {
            end_of_file();
            break;
        }
        feed(buffer_.data(), got);
        offset_ += static_cast<off_t>(got);
        budget -= got;
    }
    complete_ = true;
    if (recent_) identity_.reset();  // read it again next time
}

// ---- Line splitting -----------------------------------------------------------

// A CR ends its line at once; an LF right after it (even in the next chunk)
// is then swallowed as part of that line end.
void PreviewReader::feed(const char* p, std::size_t len) {
    const char* end = p + len;
    if (p < end && after_cr_) {
        after_cr_ = false;
        if (*p == '\n') ++p;
    }
    // Next LF and next CR are each searched again only once passed, so a
    // chunk is scanned a bounded number of times whatever its line ends.
    const char* lf = find(p, end, '\n');
    const char* cr = find(p, end, '\r');
    while (p < end && !full()) {
        const char* brk = std::min(lf, cr);
        take(p, static_cast<std::size_t>(brk - p));
        if (brk == end) return;
        end_line();
        p = brk + 1;
        if (*brk == '\r') {
            if (p == end) after_cr_ = true;
            else if (*p == '\n') ++p;
        }
        if (lf < p) lf = find(p, end, '\n');
        if (cr < p) cr = find(p, end, '\r');
    }
}

// The zero bytes of a hole: part of the open line, never a line end.
void PreviewReader::feed_zeros(std::size_t len) {
    if (len == 0) return;
    after_cr_ = false;
    open_started_ = true;
    if (open_shown_) return;
    open_.append(std::min(len, keep_bytes_ - open_.size()), '\0');
    if (open_.size() >= keep_bytes_) settle_open_line();
}

// Bytes of the open line: kept up to keep_bytes_, the rest only passed.
void PreviewReader::take(const char* p, std::size_t len) {
    if (len == 0) return;
    open_started_ = true;
    if (open_shown_) return;
    open_.append(p, std::min(len, keep_bytes_ - open_.size()));
    if (open_.size() >= keep_bytes_) settle_open_line();
}

// The open line's shown part cannot change any more: show it now.
void PreviewReader::settle_open_line() {
    lines_.push_back(utf8_replacing_ill_formed(open_, max_chars_));
    open_shown_ = true;
}

void PreviewReader::end_line() {
    if (!open_shown_) settle_open_line();
    open_.clear();
    open_started_ = open_shown_ = false;
}

// A last line without a line end is a line; a line end at the very end does
// not start an empty one.
void PreviewReader::end_of_file() {
    if (open_started_ && !open_shown_ && !full()) settle_open_line();
    open_.clear();
    open_started_ = open_shown_ = after_cr_ = false;
}

std::vector<std::string> read_preview_lines(const std::string& path, int n, std::size_t max_chars) {
    PreviewReader reader(n, max_chars, NO_READ_BOUND);
    // A file replaced between the look at its identity and the read is read again.
    for (int attempt = 0; attempt < 3 && !reader.complete(); ++attempt) reader.update(path);
    return reader.lines();
}
