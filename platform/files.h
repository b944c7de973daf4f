// File operations the operating system provides: copying a file with its
// metadata through the kernel, and where the running executable lives.
#pragma once

#include <string>
#include <system_error>

// Copies src's content into the open descriptor dst_fd (at its start), then
// gives dst_fd src's permission bits and access and modification times.
std::error_code copy_into_fd_with_metadata(const std::string& src, int dst_fd);

// Copies src to dst (created or truncated) with permission bits and times.
std::error_code copy_file_with_metadata(const std::string& src, const std::string& dst);
