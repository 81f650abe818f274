// A streaming ZIP writer over an open file descriptor (zlib's raw Deflate
// underneath). Entries are written one after another; whatever happens,
// closing the writer leaves a readable archive of the entries written so far.
// ZIP64 records are written wherever the plain fields cannot hold a value:
// more than 65,535 entries, an offset or a size of 4 GiB - 1 and beyond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace qs::commands {

// MS-DOS date (high 16 bits) and time (low 16 bits) of a clock reading, in
// local time as ZIP readers show them; 1980-01-01 00:00:00 outside the
// years 1980..2107.
std::uint32_t dos_date_time(std::time_t when);

class ZipWriter {
public:
    // Takes ownership of `fd`, a file opened for writing; the archive starts
    // at the descriptor's current offset (the offsets it records count from
    // the file's start).
    explicit ZipWriter(int fd);
    ~ZipWriter();  // finishes the archive if finish() was not called
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool opened() const { return state_ != nullptr; }

    // Each call answers an empty text on success, else the writer's text
    // ("读写出错: ..." around the system's text for a file-system failure).
    // A folder entry is a stored entry without data (its name ends in "/").
    std::string add_folder(const std::string& name, std::uint32_t dos_time, std::uint32_t mode);
    // Starts a Deflate entry (level 6) that write() fills and end_file() closes.
    // `zip64` gives the local header ZIP64 size fields, needed once the
    // compressed or the uncompressed size may reach 4 GiB - 1 bytes; without
    // them end_file() refuses an entry that grew that far.
    std::string begin_file(const std::string& name, std::uint32_t dos_time, std::uint32_t mode, bool zip64);
    // For the data of an entry: the system's text of a write failure, bare.
    std::string write(const void* data, std::size_t size);
    std::string end_file();
    // Writes the central directory and the end records and closes the file.
    std::string finish();

    // The writer's text for an entry too large for its local header.
    static constexpr const char* kLargeFile = "文件过大，超出 ZIP 条目的大小上限";

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace qs::commands
