// A streaming ZIP writer over an open file descriptor (minizip underneath).
// Entries are written one after another; whatever happens, closing the
// writer leaves a readable archive of the entries written so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace qs::commands {

// MS-DOS date (high 16 bits) and time (low 16 bits) of a UTC clock reading;
// 1980-01-01 00:00:00 outside the years 1980..2107.
std::uint32_t dos_date_time(std::time_t utc);

class ZipWriter {
public:
    // Takes ownership of `fd`, a file opened for writing at offset 0.
    explicit ZipWriter(int fd);
    ~ZipWriter();  // finishes the archive if finish() was not called
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool opened() const { return zip_ != nullptr; }

    // Each call answers an empty text on success, else the writer's text
    // ("i/o error: ..." around the system's text for a file-system failure).
    // A folder entry is a stored entry without data (its name ends in "/").
    std::string add_folder(const std::string& name, std::uint32_t dos_time, std::uint32_t mode);
    // Starts a Deflate entry (level 6) that write() fills and end_file() closes.
    // `zip64` reserves ZIP64 size fields in the local header, needed once the
    // compressed data may pass 4 GiB - 1 bytes.
    std::string begin_file(const std::string& name, std::uint32_t dos_time, std::uint32_t mode, bool zip64);
    // For the data of an entry: the system's text of a write failure, bare.
    std::string write(const void* data, std::size_t size);
    std::string end_file();
    // Writes the central directory and the end records and closes the file.
    std::string finish();

    struct Stream;

private:
    std::string describe(int code, bool io_prefix) const;

    std::unique_ptr<Stream> stream_;
    void* zip_ = nullptr;
};

}  // namespace qs::commands
