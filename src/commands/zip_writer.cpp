/*
 * Writes a ZIP archive to a file descriptor as data arrives, one entry after another, so no file
 * has to be held in memory whole. Each entry gets a local header with blank CRC and sizes, then
 * its deflated data; when it ends, those fields are patched in place and a central record is kept
 * in memory. finish() writes the collected records and the end records and closes the descriptor.
 * An open entry is ended by the next one or by finish(). The calls answer an empty string on
 * success and an error text otherwise.
 */
#include "commands/zip_writer.hpp"

#include "shell/util.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace qs::commands {

// Packs local time with the date in the high half and the time in the low half, seconds in steps
// of two. 2024-03-15 13:45:30 gives date 44<<9 | 3<<5 | 15 = 22639 and time 13<<11 | 45<<5 | 15 =
// 28079. The year has seven bits, hence the range 1980 to 2107; any other year, or a failed
// conversion, gives the earliest date.
std::uint32_t dos_date_time(std::time_t when) {
    std::tm tm{};
    if (!localtime_r(&when, &tm)) return (1u << 21) | (1u << 16);
    int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) | (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                         static_cast<std::uint32_t>(tm.tm_mday);
    std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) | (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                         static_cast<std::uint32_t>(tm.tm_sec / 2);
    return (date << 16) | time;
}

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnix = 3;
constexpr std::uint16_t kVersion20 = 20;  // Deflate, folders
constexpr std::uint16_t kVersion45 = 45;  // ZIP64
constexpr std::uint16_t kUtf8Flag = 1u << 11;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;  // also the mark of a value in the ZIP64 field
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::size_t kBufferCapacity = 256 * 1024;

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & kMax32));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
void set32(char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void set64(char* at, std::uint64_t v) {
    set32(at, static_cast<std::uint32_t>(v & kMax32));
    set32(at + 4, static_cast<std::uint32_t>(v >> 32));
}

bool non_ascii(const std::string& s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return true;
    }
    return false;
}

}  // namespace

// The file under the archive: a write buffer in front of the descriptor, so
// that the many small header fields cost no system call each. A failure is
// sticky: after it every operation fails with the first errno.
struct ZipWriter::State {
    int fd = -1;
    std::uint64_t pos = 0;  // file offset of buf[0]
    std::string buf;
    int err = 0;

    z_stream z{};
    bool z_ready = false;
    std::vector<unsigned char> zout = std::vector<unsigned char>(64 * 1024);

    // The entry being written.
    bool in_entry = false;
    std::string name;
    std::uint32_t dos_time = 0, mode = 0;
    std::uint16_t flags = 0, needed = kVersion20;
    bool zip64_local = false;
    std::uint64_t offset = 0;  // of its local header
    std::uint32_t crc = 0;
    std::uint64_t usize = 0, csize = 0;

    std::string central;  // the central directory's records so far
    std::uint64_t entries = 0;

    std::uint64_t here() const { return pos + buf.size(); }

    // Writes all `n` bytes at the file's offset, or at `at` when given;
    // false with `err` set when the system refuses.
    bool write_all(const char* p, std::size_t n, std::optional<std::uint64_t> at = std::nullopt) {
        while (n > 0) {
            // pwrite leaves the descriptor's position alone, so a patch does not disturb the
            // sequential writes, and pos does not move for it.
            ssize_t w = at ? ::pwrite(fd, p, n, static_cast<off_t>(*at)) : ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                err = errno;
                return false;
            }
            if (w == 0) {
                err = EIO;
                return false;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
            if (at)
                *at += static_cast<std::uint64_t>(w);
            else
                pos += static_cast<std::uint64_t>(w);
        }
        return true;
    }
    bool flush() {
        if (err) return false;
        if (buf.empty()) return true;
        bool ok = write_all(buf.data(), buf.size());
        buf.clear();
        return ok;
    }
    bool put(const void* data, std::size_t n) {
        if (err) return false;
        auto p = static_cast<const char*>(data);
        // The buffer never grows past its capacity: it is emptied first if the new bytes do not
        // fit, and a block as big as the whole buffer goes straight to the file. The bytes of one
        // call thus stay together, all in the buffer or all in the file, which patch() relies on.
        if (buf.size() + n > kBufferCapacity) {
            if (!flush()) return false;
            if (n >= kBufferCapacity) return write_all(p, n);
        }
        buf.append(p, n);
        return true;
    }
    // Writes `n` bytes at the file offset `at`, already written or still in
    // the buffer.
    bool patch(std::uint64_t at, const char* data, std::size_t n) {
        if (err) return false;
        // The range must lie within the bytes of one earlier put(), so testing its start is
        // enough. With pos 1000, offset 1014 is buf[14], while offset 900 is already in the file
        // and is rewritten there.
        if (at >= pos) {
            std::memcpy(buf.data() + (at - pos), data, n);
            return true;
        }
        return write_all(data, n, at);
    }
    // Flushes, then closes even when the flush failed. fd becomes -1 whatever close answers, so it
    // is not closed twice.
    bool close_fd() {
        bool ok = flush();
        if (fd >= 0) {
            if (::close(fd) != 0 && ok) {
                err = errno;
                ok = false;
            }
            fd = -1;
        }
        return ok;
    }

    std::string io_text(bool prefix) const {
        std::string text = os_error_text(err ? err : EIO);
        return prefix ? "读写出错: " + text : text;
    }

    // The local header of the entry just started; its CRC and sizes are
    // filled in by finish_entry().
    bool put_local_header() {
        std::string h;
        put32(h, kLocalSig);
        put16(h, needed);
        put16(h, flags);
        put16(h, method());
        put16(h, static_cast<std::uint16_t>(dos_time & 0xFFFF));
        put16(h, static_cast<std::uint16_t>(dos_time >> 16));
        put32(h, 0);  // CRC
        // The mark sends the reader to the ZIP64 field, whose 20 bytes are a 4-byte head and two
        // 8-byte sizes. ZIP64 has to be chosen now, as the header cannot grow once data follows
        // it.
        put32(h, zip64_local ? kMax32 : 0);
        put32(h, zip64_local ? kMax32 : 0);
        put16(h, static_cast<std::uint16_t>(name.size()));
        put16(h, zip64_local ? 20 : 0);
        h += name;
        if (zip64_local) {
            put16(h, kZip64Extra);
            put16(h, 16);
            put64(h, 0);  // uncompressed size
            put64(h, 0);  // compressed size
        }
        return put(h.data(), h.size());
    }
    std::uint16_t method() const { return is_folder ? 0 : 8; }
    bool is_folder = false;

    std::string start_entry(const std::string& entry_name, std::uint32_t when, std::uint32_t entry_mode, bool folder,
                            bool zip64) {
        if (err) return io_text(true);
        if (entry_name.size() > kMax16) return "ZIP 写入参数无效";
        in_entry = true;
        name = entry_name;
        dos_time = when;
        mode = entry_mode;
        is_folder = folder;
        flags = non_ascii(name) ? kUtf8Flag : 0;
        offset = here();
        zip64_local = zip64 && !folder;
        // ZIP64 fields in the local header or an offset beyond the plain
        // field's reach: the version that reads them, alike in both headers.
        needed = zip64_local || offset >= kMax32 ? kVersion45 : kVersion20;
        crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
        usize = csize = 0;
        // One deflate stream serves the whole archive. The reset starts each file with an empty
        // history, so that it can be unpacked by itself.
        if (!folder && deflateReset(&z) != Z_OK) return "ZIP 写入程序内部错误";
        if (!put_local_header()) return io_text(true);
        return {};
    }

    // Runs deflate until it leaves room in zout, which means the input is used up, or with
    // Z_FINISH until the stream's end is out. A full zout may hide more output, so the loop goes
    // round again. On false, err tells the cases apart: nonzero is a failed write, zero a zlib
    // error.
    bool put_deflated(int flush_mode) {
        int rc;
        do {
            z.next_out = zout.data();
            z.avail_out = static_cast<uInt>(zout.size());
            rc = deflate(&z, flush_mode);
            if (rc == Z_STREAM_ERROR) return false;
            std::size_t n = zout.size() - z.avail_out;
            csize += n;
            if (n && !put(zout.data(), n)) return false;
        } while (z.avail_out == 0 || (flush_mode == Z_FINISH && rc != Z_STREAM_END));
        return true;
    }

    // Ends the entry in progress: fills in its local header and adds its
    // central record.
    std::string finish_entry(bool io_prefix) {
        in_entry = false;
        if (!is_folder) {
            z.next_in = nullptr;
            z.avail_in = 0;
            if (!put_deflated(Z_FINISH)) return err ? io_text(io_prefix) : "压缩出错";
            // Without the reserved ZIP64 field, sizes from 0xFFFFFFFF up cannot be recorded. The
            // entry fails and gets no central record, so the directory does not list it although
            // its bytes are in the file.
            if (!zip64_local && (csize >= kMax32 || usize >= kMax32)) return kLargeFile;
        }
        char fields[12];
        set32(fields, crc);
        set32(fields + 4, zip64_local ? kMax32 : static_cast<std::uint32_t>(csize));
        set32(fields + 8, zip64_local ? kMax32 : static_cast<std::uint32_t>(usize));
        // Offset 14 is past the signature (4 bytes) and version, flags, method, time and date (2
        // each). These plain fields hold the compressed size before the uncompressed one.
        if (!patch(offset + 14, fields, sizeof fields)) return io_text(io_prefix);
        if (zip64_local) {
            char sizes[16];
            set64(sizes, usize);
            set64(sizes + 8, csize);
            // Skips 30 bytes of fixed header, the name, and 4 bytes of field id and length. Here
            // the uncompressed size comes first.
            if (!patch(offset + 30 + name.size() + 4, sizes, sizeof sizes)) return io_text(io_prefix);
        }

        // The central record: a ZIP64 field for each value the plain field
        // cannot hold, in the order the format gives them.
        std::string extra;
        // Decided by the actual values, not by zip64_local: an entry of 1 MiB at offset 5 GiB
        // stores just the offset, 8 bytes, and has an extra length of 12.
        if (usize >= kMax32) put64(extra, usize);
        if (csize >= kMax32) put64(extra, csize);
        if (offset >= kMax32) put64(extra, offset);
        std::string& c = central;
        put32(c, kCentralSig);
        put16(c, static_cast<std::uint16_t>((kUnix << 8) | needed));
        put16(c, needed);
        put16(c, flags);
        put16(c, method());
        put16(c, static_cast<std::uint16_t>(dos_time & 0xFFFF));
        put16(c, static_cast<std::uint16_t>(dos_time >> 16));
        put32(c, crc);
        put32(c, csize >= kMax32 ? kMax32 : static_cast<std::uint32_t>(csize));
        put32(c, usize >= kMax32 ? kMax32 : static_cast<std::uint32_t>(usize));
        put16(c, static_cast<std::uint16_t>(name.size()));
        put16(c, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
        put16(c, 0);  // comment
        put16(c, 0);  // disk
        put16(c, 0);  // internal attributes
        // The upper half of this field carries the Unix mode; kUnix in the version field above
        // tells readers to take it so.
        put32(c, mode << 16);
        put32(c, offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(offset));
        c += name;
        if (!extra.empty()) {
            put16(c, kZip64Extra);
            put16(c, static_cast<std::uint16_t>(extra.size()));
            c += extra;
        }
        ++entries;
        return {};
    }

    std::string finish_archive() {
        std::string failure;
        // An entry that fails here does not stop the directory, the end records or the close. Its
        // text is kept and reported in preference to a later I/O error.
        if (in_entry) failure = finish_entry(true);
        const std::uint64_t cd_offset = here();
        const std::uint64_t cd_size = central.size();
        bool ok = put(central.data(), central.size());
        std::string().swap(central);
        // The comparisons include the maximum because it is itself the mark: 65535 entries already
        // need ZIP64.
        const bool zip64 = entries >= kMax16 || cd_offset >= kMax32 || cd_size >= kMax32;
        std::string end;
        if (zip64) {
            const std::uint64_t end64 = here();
            put32(end, kZip64EndSig);
            put64(end, 44);  // what follows this field
            put16(end, static_cast<std::uint16_t>((kUnix << 8) | kVersion45));
            put16(end, kVersion45);
            put32(end, 0);  // this disk
            put32(end, 0);  // the central directory's disk
            put64(end, entries);
            put64(end, entries);
            put64(end, cd_size);
            put64(end, cd_offset);
            put32(end, kZip64LocatorSig);
            put32(end, 0);
            put64(end, end64);
            put32(end, 1);  // disks
        }
        put32(end, kEndSig);
        put16(end, 0);
        put16(end, 0);
        const std::uint16_t count = entries >= kMax16 ? kMax16 : static_cast<std::uint16_t>(entries);
        put16(end, count);
        put16(end, count);
        put32(end, cd_size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cd_size));
        put32(end, cd_offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cd_offset));
        put16(end, 0);  // comment
        ok = put(end.data(), end.size()) && ok;
        // The call stands left of && so that it runs after an earlier failure too; otherwise the
        // descriptor would stay open.
        ok = close_fd() && ok;
        if (failure.empty() && !ok) failure = io_text(true);
        return failure;
    }
};

// Takes ownership of fd, which is closed here if the setup fails; state_ is then null, and the
// other methods need it set. Writing begins at the descriptor's current position, and recorded
// offsets count from the start of the file. The file must be seekable for patch() to reach flushed
// headers.
ZipWriter::ZipWriter(int fd) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.fd = fd;
    s.buf.reserve(kBufferCapacity);
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    s.pos = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    // Negative window bits give raw deflate without the zlib header and trailer, as ZIP stores it.
    if (fd < 0 || deflateInit2(&s.z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        if (fd >= 0) ::close(fd);
        state_.reset();
        return;
    }
    s.z_ready = true;
}

// An archive not finished yet is finished here, but its error text is dropped; call finish() to
// learn the result.
ZipWriter::~ZipWriter() {
    if (!state_) return;
    if (state_->fd >= 0) state_->finish_archive();
    if (state_->z_ready) deflateEnd(&state_->z);
}

std::string ZipWriter::add_folder(const std::string& name, std::uint32_t dos_time, std::uint32_t mode) {
    if (state_->in_entry) {
        if (auto e = state_->finish_entry(true); !e.empty()) return e;
    }
    // A folder has no data, so it is started and finished at once, with CRC and sizes zero.
    if (auto e = state_->start_entry(name, dos_time, mode, true, false); !e.empty()) return e;
    return state_->finish_entry(true);
}

// zip64 must be true if the file may reach 4 GiB, plain or compressed. If ending the previous
// entry fails, its error is answered here and the new entry does not start.
std::string ZipWriter::begin_file(const std::string& name, std::uint32_t dos_time, std::uint32_t mode, bool zip64) {
    if (state_->in_entry) {
        if (auto e = state_->finish_entry(true); !e.empty()) return e;
    }
    return state_->start_entry(name, dos_time, mode, false, zip64);
}

std::string ZipWriter::write(const void* data, std::size_t size) {
    State& s = *state_;
    if (!s.in_entry || s.is_folder) return "ZIP 写入参数无效";
    auto p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // avail_in is a uInt, so large blocks go in pieces of at most 1 GiB: 2.5 GiB makes three
        // rounds. CRC and usize cover the bytes before compression.
        uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        s.crc = static_cast<std::uint32_t>(crc32(s.crc, p, n));
        s.usize += n;
        s.z.next_in = const_cast<unsigned char*>(p);
        s.z.avail_in = n;
        if (!s.put_deflated(Z_NO_FLUSH)) return s.err ? s.io_text(false) : "压缩出错";
        p += n;
        size -= n;
    }
    return {};
}

std::string ZipWriter::end_file() {
    if (!state_->in_entry) return {};
    return state_->finish_entry(false);
}

std::string ZipWriter::finish() {
    // fd is -1 after the first call, so a second one answers an error and writes nothing.
    if (state_->fd < 0) return "ZIP 写入参数无效";
    return state_->finish_archive();
}

}  // namespace qs::commands
