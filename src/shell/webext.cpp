// Loaded into the web view's process. Gives the app's own page two native
// functions for bulk bytes, which the message bridge and the scheme handler
// move far more slowly:
//   __quillstoneNative.readFile(path) -> Uint8Array    (the file-system
//       plugin's whole-file read, same scope: below the user's home folder)
//   __quillstoneNative.stageBytes(u8) -> token         (writes the bytes to
//       the window's private staging folder; a call argument {"$staged":
//       token} then stands for them)
// Nothing is exposed to any other page.
#include "shell/fs_scope.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string g_home;
std::string g_stage_dir;

constexpr const char* kOrigin = "app://localhost/";

std::string errno_text(int err) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return std::string(c_locale ? strerror_l(err, c_locale) : "error") + " (os error " + std::to_string(err) + ")";
}

// The fresh array of a large file is faulted in 2 MiB pages where the
// system allows them: a fault per 4 KiB page costs more than the read itself.
void advise_huge_pages(char* data, std::size_t size) {
    constexpr std::uintptr_t huge = 2u << 20;
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

JSCValue* read_file(const char* path, gpointer user_data) {
    auto* js = static_cast<JSCContext*>(user_data);
    std::string shown = path ? path : "";
    std::string refused;
    int fd = qs::shell::open_in_scope(g_home, shown, refused);
    if (fd < 0) {
        jsc_context_throw(js, refused.c_str());
        return jsc_value_new_undefined(js);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A regular file: read straight into an array that JavaScriptCore
        // allocates itself (it refuses foreign memory in the web process).
        auto expected = static_cast<std::size_t>(st.st_size);
        JSCValue* array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, expected);
        gsize size = 0;
        auto* data = static_cast<char*>(array ? jsc_value_typed_array_get_data(array, &size) : nullptr);
        if (array && (data || expected == 0) && size == expected) {
            advise_huge_pages(data, expected);
            std::size_t used = 0;
            int err = 0;
            while (used < expected) {
                ssize_t n = ::read(fd, data + used, expected - used);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) err = errno;
                if (n <= 0) break;
                used += static_cast<std::size_t>(n);
            }
            char extra;
            bool grew = used == expected && ::read(fd, &extra, 1) > 0;
            if (!err && used == expected && !grew) {
                ::close(fd);
                return array;
            }
            g_object_unref(array);
            if (err) {
                ::close(fd);
                jsc_context_throw(js, ("failed to read file at path: " + shown + " with error: " + errno_text(err)).c_str());
                return jsc_value_new_undefined(js);
            }
            ::lseek(fd, 0, SEEK_SET);  // the file changed size while read: read it as a stream
        } else if (array) {
            g_object_unref(array);
        }
    }
    // Read into a buffer, then into an array that JavaScriptCore allocates
    // itself (it refuses foreign memory in the web process).
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            jsc_context_throw(js, ("failed to read file at path: " + shown + " with error: " + errno_text(err)).c_str());
            return jsc_value_new_undefined(js);
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    JSCValue* array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, bytes.size());
    gsize size = 0;
    void* data = array ? jsc_value_typed_array_get_data(array, &size) : nullptr;
    if (!data && !bytes.empty()) {
        if (array) g_object_unref(array);
        jsc_context_throw(js, ("not enough memory to read " + shown).c_str());
        return jsc_value_new_undefined(js);
    }
    if (size == bytes.size() && size > 0) std::memcpy(data, bytes.data(), size);
    return array;
}

char* stage_bytes(JSCValue* value, gpointer user_data) {
    auto* js = static_cast<JSCContext*>(user_data);
    if (!jsc_value_is_typed_array(value)) {
        jsc_context_throw(js, "stageBytes expects a Uint8Array");
        return nullptr;
    }
    gsize length = 0;
    auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(value, &length));
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::string token = std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd());
    std::string file = g_stage_dir + "/" + token;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        jsc_context_throw(js, ("failed to stage bytes: " + errno_text(errno)).c_str());
        return nullptr;
    }
    gsize done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            ::unlink(file.c_str());
            jsc_context_throw(js, ("failed to stage bytes: " + errno_text(err)).c_str());
            return nullptr;
        }
        done += static_cast<gsize>(n);
    }
    ::close(fd);
    return g_strdup(token.c_str());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || std::strncmp(uri, kOrigin, std::strlen(kOrigin)) != 0) return;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* native = jsc_value_new_object(js, nullptr, nullptr);
    JSCValue* read = jsc_value_new_function(js, "readFile", G_CALLBACK(read_file), g_object_ref(js), g_object_unref, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
    JSCValue* stage = jsc_value_new_function(js, "stageBytes", G_CALLBACK(stage_bytes), g_object_ref(js), g_object_unref, G_TYPE_STRING, 1, JSC_TYPE_VALUE);
    jsc_value_object_set_property(native, "readFile", read);
    jsc_value_object_set_property(native, "stageBytes", stage);
    jsc_context_set_value(js, "__quillstoneNative", native);
    g_object_unref(read);
    g_object_unref(stage);
    g_object_unref(native);
    g_object_unref(js);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, const GVariant* data) {
    const char* home = nullptr;
    const char* stage = nullptr;
    g_variant_get(const_cast<GVariant*>(data), "(&s&s)", &home, &stage);
    g_home = home ? home : "";
    g_stage_dir = stage ? stage : "";
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
