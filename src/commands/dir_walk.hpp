// A depth-first walk of a folder tree in listing order, without recursion.
// Links to folders are entered, except a link that leads back to a folder
// the walk is inside (one being walked, or the root or a folder above it:
// "..", "/", the home folder): that is a loop, handed to the caller as an
// item of its own and not entered, so the walk always ends. Listings are
// opened relative to their parent's descriptor, so the depth is bounded by
// the open-file limit, not by the path length.
#pragma once

#include "commands/common.hpp"
#include "commands/fs_paths.hpp"
#include "shell/util.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qs::commands {

enum class ItemKind {
    Folder,   // a folder, or a link to one
    File,     // a regular file, or a link to one
    Missing,  // a link whose target cannot be reached (or an item whose type cannot be read)
    Loop,     // a link that leads back to a folder the walk is inside, or one the system finds looping
    Other,    // FIFOs, sockets, devices
};

struct WalkItem {
    int dir_fd;             // descriptor of the listing holding the item
    std::string_view name;  // the item's own name (bytes)
    std::string_view rel;   // path below the root: names joined by "/" (bytes)
    ItemKind kind;
    bool link = false;  // the item is a symbolic link (its kind is its target's)
};

// Failure texts of a walk; "{}" receives the system's text.
struct WalkTexts {
    std::string_view listing;  // a listing cannot be opened
    std::string_view item;     // an item of a listing cannot be read
};

// Calls `on_folder(item)` for a folder item before entering it (answering
// false skips it) and `on_item(item)` for every other item. A failure of the
// walk throws CommandError with the filled text; so may the callbacks.
template <class OnFolder, class OnItem>
void walk_tree(const std::string& root, const WalkTexts& texts, OnFolder&& on_folder, OnItem&& on_item) {
    struct Frame {
        DIR* dir;
        std::size_t rel_len;
        dev_t dev;
        ino_t ino;
    };
    struct Stack {
        std::vector<Frame> frames;
        ~Stack() {
            for (auto& f : frames) closedir(f.dir);
        }
    } stack;

    auto open_listing = [&](int at, const char* name, std::size_t rel_len) {
        int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) fail(fill(texts.listing, os_error_text(errno)));
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            int e = errno;
            ::close(fd);
            fail(fill(texts.listing, os_error_text(e)));
        }
        for (const auto& f : stack.frames) {
            if (f.dev == st.st_dev && f.ino == st.st_ino) {
                ::close(fd);
                fail(fill(texts.listing, os_error_text(ELOOP)));
            }
        }
        DIR* d = ::fdopendir(fd);
        if (!d) {
            int e = errno;
            ::close(fd);
            fail(fill(texts.listing, os_error_text(e)));
        }
        stack.frames.push_back(Frame{d, rel_len, st.st_dev, st.st_ino});
    };

    if (fsx::has_nul(root)) fail(fill(texts.listing, os_error_text(EINVAL)));
    open_listing(AT_FDCWD, root.c_str(), 0);

    // The root's real folder and every folder above it: a link to one of
    // them leads back into the walk.
    struct Id {
        dev_t dev;
        ino_t ino;
    };
    std::vector<Id> above;
    if (char* real = ::realpath(root.c_str(), nullptr)) {
        std::string r = real;
        std::free(real);
        for (std::size_t end = 1;; end = r.find('/', end + 1)) {
            struct stat st;
            if (::stat(r.substr(0, end == std::string::npos ? r.size() : end).c_str(), &st) == 0)
                above.push_back(Id{st.st_dev, st.st_ino});
            if (end == std::string::npos) break;
        }
    }
    auto leads_back = [&](const struct stat& st) {
        for (const auto& a : above) {
            if (a.dev == st.st_dev && a.ino == st.st_ino) return true;
        }
        for (const auto& f : stack.frames) {
            if (f.dev == st.st_dev && f.ino == st.st_ino) return true;
        }
        return false;
    };

    std::string rel;
    while (!stack.frames.empty()) {
        Frame& top = stack.frames.back();
        errno = 0;
        dirent* d = ::readdir(top.dir);
        if (!d) {
            if (errno != 0) fail(fill(texts.item, os_error_text(errno)));
            closedir(top.dir);
            stack.frames.pop_back();
            continue;
        }
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        std::size_t name_len = std::strlen(name);
        rel.resize(top.rel_len);
        if (!rel.empty()) rel += '/';
        rel.append(name, name_len);

        int dfd = ::dirfd(top.dir);
        ItemKind kind;
        bool link = d->d_type == DT_LNK;
        switch (d->d_type) {
            case DT_DIR:
                kind = ItemKind::Folder;
                break;
            case DT_REG:
                kind = ItemKind::File;
                break;
            case DT_LNK:
            case DT_UNKNOWN: {
                struct stat st;
                if (d->d_type == DT_UNKNOWN) {
                    struct stat own;
                    link = ::fstatat(dfd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
                }
                if (::fstatat(dfd, name, &st, 0) != 0) {
                    kind = errno == ELOOP ? ItemKind::Loop : ItemKind::Missing;
                } else if (S_ISDIR(st.st_mode)) {
                    kind = link && leads_back(st) ? ItemKind::Loop : ItemKind::Folder;
                } else if (S_ISREG(st.st_mode)) {
                    kind = ItemKind::File;
                } else {
                    kind = ItemKind::Other;
                }
                break;
            }
            default:
                kind = ItemKind::Other;
                break;
        }

        WalkItem item{dfd, std::string_view(name, name_len), rel, kind, link};
        if (kind == ItemKind::Folder) {
            if (on_folder(item)) open_listing(dfd, name, rel.size());
        } else {
            on_item(item);
        }
    }
}

}  // namespace qs::commands
