// File operations of import and export: scanning a folder tree for PDF
// files, writing bytes to a file, testing paths, creating folders and packing
// a folder into a ZIP archive.
#include "commands/commands.hpp"
#include "commands/dir_walk.hpp"
#include "commands/fs_paths.hpp"
#include "commands/unicode_text.hpp"
#include "commands/zip_writer.hpp"

#include "shell/fs_scope.hpp"
#include "shell/path_text.hpp"
#include "shell/util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qs::commands {

namespace {

// The extension is what follows the name's last "."; a name whose only "."
// leads it (".pdf") has none, while "..pdf" has "pdf".
bool has_pdf_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(ext[0]) == 'p' && lower(ext[1]) == 'd' && lower(ext[2]) == 'f';
}

struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr std::uint32_t kFolderMode = S_IFDIR | 0755;
constexpr std::uint32_t kFileMode = S_IFREG | 0644;
constexpr std::uint64_t kMaxEntryBytes = 0xFFFFFFFFull;
// Deflate may grow incompressible data by up to about 0.031% (zlib's bound:
// n/4096 + n/16384 + n/2^25 + a few bytes), so from here on the compressed
// size of an entry may pass 4 GiB - 1 and its local header needs ZIP64
// fields; the plain 32-bit fields cannot hold 0xFFFFFFFF either, which marks
// a ZIP64 value. Below it an entry fits the plain header.
constexpr std::uint64_t kZip64From = kMaxEntryBytes - (kMaxEntryBytes >> 11);
constexpr std::size_t kCopyPiece = 8192;
// A file that grows past the reach of its entry's header while it is packed.
constexpr const char* kLargeFile = "写入ZIP数据失败: 文件过大，超出 ZIP 条目的大小上限";

// The entry names of one archive: within each folder, a name already taken
// (letter case ignored) gets " (2)", " (3)" … before its extension, as the
// files of an export do, so that two names that clean alike ("a\nb.pdf"
// and "a_b.pdf") stay two entries an unpacking keeps apart. A folder's name
// takes its number at the end.
class EntryNames {
public:
    // The name under which `name` is packed in the folder entry `parent`.
    std::string place(const std::string& parent, const std::string& name, bool folder) {
        auto& taken = taken_[parent];
        auto dot = folder ? std::string::npos : name.rfind('.');
        if (dot == 0) dot = std::string::npos;
        const std::string stem = name.substr(0, dot);
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
        std::string candidate = name;
        for (int n = 2; !taken.insert(unicode_lower(candidate)).second; ++n)
            candidate = stem + " (" + std::to_string(n) + ")" + ext;
        return candidate;
    }

private:
    std::unordered_map<std::string, std::unordered_set<std::string>> taken_;
};

// What an item of the walk is called in the archive: its own name as text,
// without control characters.
// A name as an entry shows it: the bytes of the file system decoded as the
// user sees them (UTF-8, else GBK), control characters replaced.
std::string entry_part(std::string_view name) { return replace_control_characters(paths::shown_path(name)); }

// The folder part of a relative path of the walk ("" at the top).
std::string_view rel_folder(const WalkItem& item) {
    std::string_view rel = item.rel.substr(0, item.rel.size() - item.name.size());
    if (!rel.empty()) rel.remove_suffix(1);
    return rel;
}

// The path with its folder resolved and its own name kept, so that a file
// that does not exist yet has one form however it is reached.
std::optional<std::string> resolved_beside(const std::string& path) {
    auto parent = fsx::parent_part(path);
    auto name = fsx::last_name(path);
    if (!parent || !name || fsx::has_nul(path)) return std::nullopt;
    char* real = ::realpath(parent->empty() ? "." : parent->c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out = real;
    std::free(real);
    if (out.back() != '/') out += '/';
    return out + *name;
}

// Whether a link of the walk leads to `archive` (in resolved_beside form):
// the archive being built does not exist under its name until it is done,
// so a link to it dangles meanwhile.
bool link_leads_to(const std::string& root, const WalkItem& item, const std::string& archive) {
    std::string text(4096, '\0');
    ssize_t n = ::readlinkat(item.dir_fd, std::string(item.name).c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return false;
    text.resize(static_cast<std::size_t>(n));
    if (text.front() != '/') {
        std::string_view rel = item.rel.substr(0, item.rel.size() - item.name.size());
        text = root + "/" + std::string(rel) + text;
    }
    return resolved_beside(text) == archive;
}

// The archives this process is writing. A folder walk passes over every
// archive that was being written at any moment since the walk began, so two
// archives made at once into one folder never pack each other, however
// their steps interleave; an archive finished before the walk began is an
// ordinary file of the folder.
class ArchivesInProgress {
public:
    // Records the archive open on `fd` and starts its walk.
    std::uint64_t begin(const struct stat& archive) {
        std::lock_guard g(mutex_);
        entries_.push_back(Entry{archive.st_dev, archive.st_ino, 0});
        walks_.insert(++clock_);
        return clock_;
    }
    void end(const struct stat& archive, std::uint64_t walk) {
        std::lock_guard g(mutex_);
        for (Entry& e : entries_) {
            if (e.dev == archive.st_dev && e.ino == archive.st_ino && e.ended == 0) {
                e.ended = ++clock_;
                break;
            }
        }
        walks_.erase(walks_.find(walk));
        // Nothing that ended before the oldest walk still running matters.
        std::erase_if(entries_,
                      [&](const Entry& e) { return e.ended != 0 && (walks_.empty() || e.ended < *walks_.begin()); });
    }
    bool passes_over(std::uint64_t walk, const struct stat& file) {
        std::lock_guard g(mutex_);
        for (const Entry& e : entries_) {
            if (e.dev == file.st_dev && e.ino == file.st_ino && (e.ended == 0 || e.ended > walk)) return true;
        }
        return false;
    }

private:
    struct Entry {
        dev_t dev;
        ino_t ino;
        std::uint64_t ended;  // 0 while being written
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::multiset<std::uint64_t> walks_;
    std::uint64_t clock_ = 0;
};

ArchivesInProgress g_archives;

// The links a walk passed over, named by their path below its root as the
// user reads it, with why: "loop" (back into the walk, or looping), "dangling"
// (the target is missing) or "outside" (the target lies outside what may be
// read).
class SkippedLinks {
public:
    void add(std::string_view rel, const char* reason) { list_.push_back({paths::shown_path(rel), reason}); }
    // In the order of their paths, as the scan's files are.
    ojson reply() {
        std::stable_sort(list_.begin(), list_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        ojson out = ojson::array();
        for (const auto& [rel, reason] : list_) {
            ojson one = ojson::object();
            one["relative_path"] = rel;
            one["reason"] = reason;
            out.push_back(std::move(one));
        }
        return out;
    }

private:
    std::vector<std::pair<std::string, const char*>> list_;
};

struct ArchiveWalk {
    struct stat archive;
    std::uint64_t walk;
    explicit ArchiveWalk(const struct stat& st) : archive(st), walk(g_archives.begin(st)) {}
    ~ArchiveWalk() { g_archives.end(archive, walk); }
    bool passes_over(const struct stat& file) const { return g_archives.passes_over(walk, file); }
};

}  // namespace

ojson list_pdfs_in_folder(AppHandle& app, Args& args) {
    auto folder = os_path(args.text("folderPath"));
    if (!fsx::is_directory(folder)) fail("路径不是文件夹");

    std::string base = folder;
    if (base.back() != '/') base += '/';
    const std::string home = app.dirs.home.string();

    // Each record goes straight into its reply object; the sort then orders
    // views of the relative paths, which stay where they are in the objects.
    std::vector<ojson> found;
    struct Key {
        std::string_view relative_path;
        std::size_t index;
    };
    std::vector<Key> keys;
    SkippedLinks skipped;
    // A link is followed only to what the import may read: a target below
    // the scanned folder itself, or in the read scope (below the home
    // folder, or picked in the open dialog).
    std::string real_root;
    if (char* r = ::realpath(folder.c_str(), nullptr)) {
        real_root = r;
        std::free(r);
    }
    auto outside = [&](const WalkItem& item) {
        if (!item.link) return false;
        std::string target = base + std::string(item.rel);
        if (char* r = ::realpath(target.c_str(), nullptr)) {
            std::string real = r;
            std::free(r);
            if (!real_root.empty() && real.size() > real_root.size() && real.compare(0, real_root.size(), real_root) == 0 &&
                (real_root == "/" || real[real_root.size()] == '/'))
                return false;
        }
        return !shell::in_read_scope(home, target);
    };
    walk_tree(
        folder, WalkTexts{"读取文件夹失败: {}", "读取目录项失败: {}"},
        [&](const WalkItem& item) {
            if (!outside(item)) return true;
            skipped.add(item.rel, "outside");
            return false;
        },
        [&](const WalkItem& item) {
            if (item.link && (item.kind == ItemKind::Loop || item.kind == ItemKind::Missing)) {
                skipped.add(item.rel, item.kind == ItemKind::Loop ? "loop" : "dangling");
                return;
            }
            if (item.kind == ItemKind::Loop) skipped.add(item.rel, "loop");
            if (item.kind != ItemKind::File || !has_pdf_extension(item.name)) return;
            if (outside(item)) {
                skipped.add(item.rel, "outside");
                return;
            }
            struct stat st;
            std::int64_t size = ::fstatat(item.dir_fd, item.name.data(), &st, 0) == 0 ? st.st_size : 0;
            ojson j(ojson::value_t::object);
            auto& fields = j.get_ref<ojson::object_t&>();
            fields.reserve(4);
            // The path as the page carries it (the bytes kept); the name and
            // the relative path as the user reads them.
            fields.emplace("path", paths::to_carried(base + std::string(item.rel)));
            fields.emplace("name", paths::shown_path(item.name));
            auto& stored = fields.emplace("relative_path", paths::shown_path(item.rel)).first->second;
            fields.emplace("size", size);
            keys.push_back(Key{stored.get_ref<const std::string&>(), found.size()});
            found.push_back(std::move(j));
        });

    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.relative_path < b.relative_path; });
    ojson files = ojson::array();
    auto& items = files.get_ref<ojson::array_t&>();
    items.reserve(found.size());
    for (const auto& k : keys) items.push_back(std::move(found[k.index]));
    ojson out = ojson::object();
    out["files"] = std::move(files);
    out["skipped"] = skipped.reply();
    return out;
}

ojson save_pdf_bytes(AppHandle&, Args& args) {
    auto file_path = args.text("filePath");
    // Bytes the page staged stay in their file and are copied kernel-side.
    ByteArg data = args.byte_arg("data");
    file_path = os_path(file_path);
    auto parent = fsx::parent_part(file_path);
    if (!parent) fail("无法确定父目录");
    if (int e = fsx::make_dirs(*parent)) fail(fsx::path_failure("创建目录失败: {}", *parent, e));
    bool refused = false;
    int e = data.in_file() ? fsx::replace_file_from(file_path, data.fd(), &refused)
                           : fsx::replace_file(file_path, data.bytes().data(), data.bytes().size(), &refused);
    if (e) fail(fsx::write_failure("写入文件失败: {}", file_path, e, refused));
    return nullptr;
}

// A whole document is exported as an exact copy of its file, copied here so
// that its bytes never pass through the page. The source is opened as the
// page's own reads are (a regular file below the home folder). With
// checkOnly it is opened and nothing is written: a package checks every
// entry before it writes its first file.
ojson copy_document_file(AppHandle& app, Args& args) {
    auto source = args.text("sourcePath");
    auto target = args.text("targetPath");
    bool check_only = args.boolean("checkOnly");
    source = os_path(source);
    target = os_path(target);
    const std::string name = paths::shown_path(fsx::last_name(source).value_or(source));
    std::string refused;
    FdGuard in{shell::open_in_scope(app.dirs.home.string(), source, refused)};
    if (in.fd < 0) fail("源文件无法读取: " + name + ": " + refused);
    if (check_only) return nullptr;
    auto parent = fsx::parent_part(target);
    if (!parent) fail("无法确定父目录");
    if (int e = fsx::make_dirs(*parent)) fail(fsx::path_failure("创建目录失败: {}", *parent, e));
    bool temp_refused = false;
    if (int e = fsx::replace_file_from(target, in.fd, &temp_refused))
        fail(fsx::write_failure("写入文件失败: {}", target, e, temp_refused));
    return nullptr;
}

ojson check_path_exists(AppHandle&, Args& args) {
    auto path = os_path(args.text("path"));
    return fsx::path_exists(path);
}

ojson create_directory(AppHandle&, Args& args) {
    auto path = os_path(args.text("path"));
    if (int e = fsx::make_dirs(path)) fail(fsx::path_failure("创建目录失败: {}", path, e));
    return nullptr;
}

ojson export_zip(AppHandle&, Args& args) {
    auto source = args.text("sourceDir");
    auto zip_path = args.text("zipPath");
    source = os_path(source);
    zip_path = os_path(zip_path);

    // The archive is built beside its target and renamed over it only once
    // complete: a failure leaves neither a partial archive nor the temporary
    // file, and an older archive of that name stays as it was. A target that
    // is a FIFO, socket or device is refused before anything is opened.
    fsx::ReplacementFile out;
    if (int e = out.open(zip_path)) fail(fsx::write_failure("创建ZIP文件失败: {}", zip_path, e, out.temp_refused()));
    // The archive itself is never packed, even when it lies inside the
    // folder: neither the file being built, nor the older archive it will
    // replace, nor a link to its name, nor another archive this process
    // writes at the same time.
    struct stat self, old_archive;
    std::optional<ArchiveWalk> in_progress;
    if (::fstat(out.fd(), &self) == 0) in_progress.emplace(self);
    bool know_old = ::stat(out.target().c_str(), &old_archive) == 0;
    const std::string archive_name = resolved_beside(out.target()).value_or(std::string());

    ZipWriter zip(out.release_fd());
    if (!zip.opened()) fail(fill("创建ZIP文件失败: {}", "读写出错: " + os_error_text(ENOMEM)));
    const std::uint32_t when = dos_date_time(std::time(nullptr));

    auto root = fsx::last_name(source);
    if (!root) fail("无法确定目录名");
    // Entry names carry no control characters, whatever the files are called.
    const std::string root_name = entry_part(*root);
    EntryNames entry_names;
    // The entry name of each folder walked, by its path below the source.
    std::unordered_map<std::string, std::string> folders{{std::string(), root_name}};
    auto entry_name = [&](const WalkItem& item, bool folder) {
        const std::string& parent = folders.at(std::string(rel_folder(item)));
        return parent + "/" + entry_names.place(parent, entry_part(item.name), folder);
    };
    SkippedLinks skipped;

    std::vector<unsigned char> piece(kCopyPiece);
    walk_tree(
        source, WalkTexts{"读取目录失败: {}", "读取目录项失败: {}"},
        [&](const WalkItem& item) {
            std::string name = entry_name(item, true);
            std::string err = zip.add_folder(name + "/", when, kFolderMode);
            if (!err.empty()) fail("写入ZIP目录失败: " + err);
            folders.emplace(std::string(item.rel), std::move(name));
            return true;
        },
        [&](const WalkItem& item) {
            if (item.kind == ItemKind::Other) return;  // FIFOs, sockets and devices have no bytes to pack
            if (item.kind == ItemKind::Missing && !archive_name.empty() && link_leads_to(source, item, archive_name)) return;
            if (fsx::is_temp_name(item.name)) return;  // the app's own files being written, or a crash's leftovers
            // A link that dangles or loops has nothing to pack: it is named
            // in the reply and the archive goes on.
            if (item.kind == ItemKind::Loop || (item.link && item.kind == ItemKind::Missing)) {
                skipped.add(item.rel, item.kind == ItemKind::Loop ? "loop" : "dangling");
                return;
            }
            FdGuard in{::openat(item.dir_fd, item.name.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
            if (in.fd < 0) {
                int e = errno;
                std::string err = zip.begin_file(entry_name(item, false), when, kFileMode, false);
                if (!err.empty()) fail("写入ZIP文件失败: " + err);
                fail(fill("打开文件失败: {}", os_error_text(e)));
            }
            struct stat st;
            bool zip64 = false;
            if (::fstat(in.fd, &st) == 0) {
                if (!S_ISREG(st.st_mode)) return;
                if (know_old && st.st_dev == old_archive.st_dev && st.st_ino == old_archive.st_ino) return;
                if (in_progress && in_progress->passes_over(st)) return;
                zip64 = static_cast<std::uint64_t>(st.st_size) >= kZip64From;
            }
            std::string err = zip.begin_file(entry_name(item, false), when, kFileMode, zip64);
            if (!err.empty()) fail("写入ZIP文件失败: " + err);
            // A file that grows while it is packed stops at the limit of its header.
            const std::uint64_t limit = zip64 ? UINT64_MAX : kZip64From - 1;
            std::uint64_t total = 0;
            for (;;) {
                ssize_t n = ::read(in.fd, piece.data(), piece.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail(fill("写入ZIP数据失败: {}", os_error_text(errno)));
                }
                if (n == 0) break;
                total += static_cast<std::uint64_t>(n);
                if (total > limit) fail(kLargeFile);
                err = zip.write(piece.data(), static_cast<std::size_t>(n));
                if (!err.empty()) fail("写入ZIP数据失败: " + err);
            }
            err = zip.end_file();
            if (!err.empty()) fail("写入ZIP数据失败: " + err);
        });

    std::string err = zip.finish();
    if (!err.empty()) fail("完成ZIP写入失败: " + err);
    if (int e = out.commit()) fail(fill("完成ZIP写入失败: {}", os_error_text(e)));
    return skipped.reply();
}

}  // namespace qs::commands
