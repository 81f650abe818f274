#include "commands/zip_writer.hpp"

#include "shell/util.hpp"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qs::commands {

std::uint32_t dos_date_time(std::time_t utc) {
    std::tm tm{};
    if (!gmtime_r(&utc, &tm)) return (1u << 21) | (1u << 16);
    int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) | (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                         static_cast<std::uint32_t>(tm.tm_mday);
    std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) | (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                         static_cast<std::uint32_t>(tm.tm_sec / 2);
    return (date << 16) | time;
}

// The file under the archive: a write buffer in front of the descriptor, so
// that the many small header fields minizip writes cost no system call each.
// A failure is sticky: after it every operation fails with the first errno.
struct ZipWriter::Stream {
    int fd = -1;
    std::uint64_t pos = 0;  // file offset of buf[0]
    std::vector<unsigned char> buf;
    int err = 0;

    static constexpr std::size_t kCapacity = 256 * 1024;

    bool raw_write(const unsigned char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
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
            pos += static_cast<std::uint64_t>(w);
        }
        return true;
    }
    bool flush() {
        if (err) return false;
        if (buf.empty()) return true;
        bool ok = raw_write(buf.data(), buf.size());
        buf.clear();
        return ok;
    }
    bool put(const void* data, std::size_t n) {
        if (err) return false;
        auto p = static_cast<const unsigned char*>(data);
        if (buf.size() + n > kCapacity) {
            if (!flush()) return false;
            if (n >= kCapacity) return raw_write(p, n);
        }
        buf.insert(buf.end(), p, p + n);
        return true;
    }
    bool seek(std::uint64_t to) {
        if (!flush()) return false;
        if (::lseek(fd, static_cast<off_t>(to), SEEK_SET) < 0) {
            err = errno;
            return false;
        }
        pos = to;
        return true;
    }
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
};

namespace {

using Stream = ZipWriter::Stream;

voidpf cb_open(voidpf opaque, const void*, int) { return opaque; }
uLong cb_read(voidpf, voidpf, void*, uLong) { return 0; }
uLong cb_write(voidpf, voidpf s, const void* buf, uLong size) { return static_cast<Stream*>(s)->put(buf, size) ? size : 0; }
ZPOS64_T cb_tell(voidpf, voidpf s) {
    auto* st = static_cast<Stream*>(s);
    return st->pos + st->buf.size();
}
long cb_seek(voidpf, voidpf s, ZPOS64_T offset, int origin) {
    auto* st = static_cast<Stream*>(s);
    std::uint64_t here = st->pos + st->buf.size();
    std::uint64_t to;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            to = offset;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            to = here + offset;
            break;
        case ZLIB_FILEFUNC_SEEK_END: {
            if (!st->flush()) return -1;
            off_t end = ::lseek(st->fd, 0, SEEK_END);
            if (end < 0) {
                st->err = errno;
                return -1;
            }
            st->pos = static_cast<std::uint64_t>(end);
            to = st->pos + offset;
            break;
        }
        default:
            return -1;
    }
    return st->seek(to) ? 0 : -1;
}
int cb_close(voidpf, voidpf s) { return static_cast<Stream*>(s)->close_fd() ? 0 : -1; }
int cb_error(voidpf, voidpf s) { return static_cast<Stream*>(s)->err != 0; }

bool non_ascii(const std::string& s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return true;
    }
    return false;
}

constexpr uLong kVersionMadeBy = (3u << 8) | 20u;  // Unix, 2.0
constexpr uLong kUtf8Flag = 1u << 11;

}  // namespace

ZipWriter::ZipWriter(int fd) : stream_(std::make_unique<Stream>()) {
    stream_->fd = fd;
    stream_->buf.reserve(Stream::kCapacity);
    zlib_filefunc64_def io{};
    io.zopen64_file = cb_open;
    io.zread_file = cb_read;
    io.zwrite_file = cb_write;
    io.ztell64_file = cb_tell;
    io.zseek64_file = cb_seek;
    io.zclose_file = cb_close;
    io.zerror_file = cb_error;
    io.opaque = stream_.get();
    zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
    if (!zip_) stream_->close_fd();
}

ZipWriter::~ZipWriter() {
    if (zip_) zipClose(zip_, nullptr);  // closes an entry still open, too
    stream_->close_fd();
}

std::string ZipWriter::describe(int code, bool io_prefix) const {
    std::string text;
    switch (code) {
        case ZIP_ERRNO:
            text = os_error_text(stream_->err ? stream_->err : EIO);
            break;
        case ZIP_PARAMERROR:
            return "ZIP 写入参数无效";
        case ZIP_BADZIPFILE:
            return "ZIP 文件无效";
        case ZIP_INTERNALERROR:
            return "ZIP 写入程序内部错误";
        case Z_MEM_ERROR:
            return "压缩出错: 内存不足";
        default:
            return "压缩出错（错误码 " + std::to_string(code) + "）";
    }
    return io_prefix ? "读写出错: " + text : text;
}

std::string ZipWriter::add_folder(const std::string& name, std::uint32_t dos_time, std::uint32_t mode) {
    zip_fileinfo info{};
    info.dosDate = dos_time;
    info.external_fa = static_cast<uLong>(mode) << 16;
    int rc = zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, -MAX_WBITS,
                                     DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy,
                                     non_ascii(name) ? kUtf8Flag : 0, 0);
    if (rc != ZIP_OK) return describe(rc, true);
    rc = zipCloseFileInZip(zip_);
    if (rc != ZIP_OK) return describe(rc, true);
    return {};
}

std::string ZipWriter::begin_file(const std::string& name, std::uint32_t dos_time, std::uint32_t mode, bool zip64) {
    zip_fileinfo info{};
    info.dosDate = dos_time;
    info.external_fa = static_cast<uLong>(mode) << 16;
    int rc = zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                     -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy,
                                     non_ascii(name) ? kUtf8Flag : 0, zip64 ? 1 : 0);
    if (rc != ZIP_OK) return describe(rc, true);
    return {};
}

std::string ZipWriter::write(const void* data, std::size_t size) {
    int rc = zipWriteInFileInZip(zip_, data, static_cast<unsigned>(size));
    return rc == ZIP_OK ? std::string() : describe(rc, false);
}

std::string ZipWriter::end_file() {
    int rc = zipCloseFileInZip(zip_);
    return rc == ZIP_OK ? std::string() : describe(rc, false);
}

std::string ZipWriter::finish() {
    void* z = zip_;
    zip_ = nullptr;
    int rc = zipClose(z, nullptr);
    return rc == ZIP_OK ? std::string() : describe(rc, true);
}

}  // namespace qs::commands
