#ifndef CFG_FILE_IO_H
#define CFG_FILE_IO_H

#include <cstddef>
#include <string>

// Whole-file helpers for the configuration files we own ("*.power",
// "resource.ini").  Writes go to a temporary file in the target's folder,
// are flushed to disk and then renamed over the target, so a crash or a
// full disk leaves either the old file or the new one, never a torn one.

// Writes `content` to `path` atomically.  Returns false (and leaves any
// existing file untouched) when any step fails.
bool cfg_write_file_atomic(const std::string& path, const std::string& content);

// Reads at most `max_bytes` of `path` into `out`.  Returns false when the
// file cannot be opened, is not a regular file or is larger than
// `max_bytes`; `out` is then empty.
bool cfg_read_file_limited(const std::string& path, std::size_t max_bytes, std::string& out);

#endif
