// The window: a GTK 3 window hosting a WebKitGTK web view. The front end is
// served from memory on the app:// scheme (one origin, app://localhost);
// calls from the page arrive through a script message handler with reply
// (JSON) or as a framed POST to app://localhost/__ipc/invoke (binary).
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/frames.hpp"
#include "shell/fs_scope.hpp"
#include "shell/ipc.hpp"
#include "shell/limits.hpp"
#include "shell/log.hpp"
#include "shell/path_text.hpp"
#include "shell/stage.hpp"
#include "shell/window_hooks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <future>
#include <map>
#include <memory>
#include <string>

namespace qs::shell {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kHandler = "quillstone";

struct WindowState {
    std::string stage_dir;  // private folder for bytes staged by the page
    // The folder last chosen in a save dialog, by the lower-cased extension
    // of the file chosen ("zip", "pdf").
    std::map<std::string, std::string> last_folders;
    AppHandle* app = nullptr;
    SetupFn setup = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int status = 0;
    bool setup_done = false;
    // What the page reports it is doing that a close would cut short ("导出文件包",
    // …), empty when nothing; cleared when its process ends.
    std::string work;
    bool asking_close = false;
    // The web process's ends that loaded the page again, within the last minute.
    std::deque<std::chrono::steady_clock::time_point> restarts;
    bool restarted = false;
};

WindowState* g_state = nullptr;

// The heading scan's own web process (see "the scan's process" below).
struct ScanProcess {
    std::string id;       // the window page's name for the scan running, empty when none
    std::string pending;  // the scan handed to the page once it is ready: {"id", "request"}
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* holder = nullptr;  // the off-screen window the view is drawn in
    std::string handed;           // the scan the page was handed and is still busy with
    bool waiting = false;         // the page waits for a scan to be handed to it
    bool ending = false;
    guint idle_timer = 0;
};
ScanProcess* g_scan = nullptr;
// The drafting panel is open in the window's page (it keeps the scan's
// process).
bool g_drafting_open = false;
void end_scan();
// Where the web process module is, and its initialisation data but for the
// direct channel (empty without the module).
std::string g_ext_dir;

// Owns one reference of a GObject, where a g_autoptr local cannot hold it (a
// member).
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Owns one reference of a script message's reply (WebKit declares no
// g_autoptr for it).
struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

bool from_app_origin(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return false;
    std::string_view u(uri);
    return u.rfind(std::string(kOrigin) + "/", 0) == 0;
}

// Runs `fn` on the main thread (the GTK thread).
void on_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs `fn` on the main thread and waits for its result (called from workers).
template <class T>
T on_main_wait(std::function<T()> fn) {
    auto done = std::make_shared<std::promise<T>>();
    auto fut = done->get_future();
    on_main([fn = std::move(fn), done] {
        try {
            done->set_value(fn());
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    return fut.get();
}

const char* mime_type(std::string_view path) {
    auto ends = [&](std::string_view s) { return path.size() >= s.size() && path.substr(path.size() - s.size()) == s; };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".ico")) return "image/x-icon";
    if (ends(".json")) return "application/json";
    if (ends(".wasm")) return "application/wasm";
    if (ends(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

// Takes the bytes.
void finish(WebKitURISchemeRequest* req, int status, const char* mime, GBytes* taken, const char* reply_kind,
            std::string_view error_kind = {}) {
    g_autoptr(GBytes) bytes = taken;
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse)
        resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (reply_kind) soup_message_headers_append(headers, std::string(kReplyHeader).c_str(), reply_kind);
    if (!error_kind.empty())
        soup_message_headers_append(headers, std::string(kErrorKindHeader).c_str(), std::string(error_kind).c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, resp);
}

void finish_text(WebKitURISchemeRequest* req, int status, const std::string& text, const char* reply_kind = nullptr,
                 std::string_view error_kind = {}) {
    finish(req, status, "text/plain; charset=utf-8", g_bytes_new(text.data(), text.size()), reply_kind, error_kind);
}

// ---- writes running when the window closes
// The commands that write files or records. Each one running is counted
// until it answers; once the window is gone no new one starts, and the
// process waits for the running ones before it exits, so that a close
// never leaves a file half-written (the page's run stops between files).

constexpr std::string_view kWritingCommands[] = {
    "save_pdf_bytes",     "copy_document_file", "export_zip",          "extract_pdf_pages", "extract_pdf_chapters",
    "trash_folder_files", "import_pdf",         "save_section_drafts", "relink_document",   "create_directory",
};
constexpr auto kCloseWriteWait = std::chrono::minutes(10);

std::mutex g_write_lock;
std::condition_variable g_write_done;
std::size_t g_writes = 0;
bool g_writes_closed = false;

// Counts a writing call until it answers; false (the call answered with a
// refusal) once the window has closed.
bool admit_write(Invocation& inv) {
    bool writing = false;
    for (auto name : kWritingCommands) writing = writing || inv.name == name;
    if (!writing) return true;
    {
        std::lock_guard g(g_write_lock);
        if (!g_writes_closed) {
            ++g_writes;
            writing = true;
        } else {
            writing = false;
        }
    }
    if (!writing) {
        Reply r;
        r.ok = false;
        r.kind = ErrorKind::Internal;
        r.body = "窗口已关闭，未开始写入";
        inv.reply(std::move(r));
        return false;
    }
    inv.reply = [next = std::move(inv.reply)](Reply r) {
        next(std::move(r));
        std::lock_guard g(g_write_lock);
        --g_writes;
        g_write_done.notify_all();
    };
    return true;
}

// Refuses new writes and waits (bounded) for the running ones to answer.
void finish_writes() {
    std::unique_lock lk(g_write_lock);
    g_writes_closed = true;
    if (g_writes == 0) return;
    log::info("quillstone_lib", "window closed: waiting for " + std::to_string(g_writes) + " running write(s)");
    if (g_write_done.wait_for(lk, kCloseWriteWait, [] { return g_writes == 0; })) {
        log::info("quillstone_lib", "window closed: the running writes have ended");
    } else {
        log::warn("quillstone_lib", "window closed: " + std::to_string(g_writes) + " write(s) still running after " +
                                        std::to_string(kCloseWriteWait.count()) + " min; not waited for");
    }
}

void answer_call(WebKitURISchemeRequest* req, std::vector<std::uint8_t>&& body);

// The request body arrives from the web process through the main loop, so
// it is read asynchronously; the call is made once the whole body is in.
struct BodyRead {
    GObjectPtr<WebKitURISchemeRequest> req;
    GObjectPtr<GInputStream> in;
    std::vector<std::uint8_t> body;
    std::size_t chunk = 1 << 20;
};

void read_more(BodyRead* r);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead> r(static_cast<BodyRead*>(data));
    g_autoptr(GError) err = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &err);
    if (n < 0) {
        finish_text(r->req.get(), 400, err ? err->message : "failed to read the request body", "error",
                    error_kind_name(ErrorKind::Internal));
        return;
    }
    std::size_t want = r->body.size();
    r->body.resize(want - r->chunk + static_cast<std::size_t>(n));
    if (n == 0) {
        r->in.reset();
        answer_call(r->req.get(), std::move(r->body));
        return;
    }
    if (r->chunk < (8u << 20)) r->chunk *= 2;
    read_more(r.release());
}

void read_more(BodyRead* r) {
    std::size_t old = r->body.size();
    r->body.resize(old + r->chunk);
    g_input_stream_read_async(r->in.get(), r->body.data() + old, r->chunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, r);
}

void on_ipc_post(WebKitURISchemeRequest* req) {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    if (!in) {
        answer_call(req, {});
        return;
    }
    read_more(new BodyRead{GObjectPtr<WebKitURISchemeRequest>(g_object_ref(req)), GObjectPtr<GInputStream>(in), {}});
}

void answer_call(WebKitURISchemeRequest* req, std::vector<std::uint8_t>&& body) {
    Invocation inv;
    try {
        inv = decode_ipc_frame(std::move(body));
    } catch (const std::exception& e) {
        finish_text(req, 400, std::string("invalid request: ") + e.what(), "error", error_kind_name(ErrorKind::Argument));
        return;
    }
    g_object_ref(req);
    inv.reply = [req](Reply r) {
        auto shared = std::make_shared<Reply>(std::move(r));
        on_main([req, shared] {
            g_autoptr(WebKitURISchemeRequest) taken = req;  // the reference taken above
            Reply& r = *shared;
            const char* kind = reply_kind(r);
            if (r.binary) {
                auto* vec = new std::vector<std::uint8_t>(std::move(r.bytes));
                GBytes* b = g_bytes_new_with_free_func(
                    vec->data(), vec->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, vec);
                finish(req, 200, "application/octet-stream", b, kind);
            } else if (r.ok) {
                auto* s = new std::string(std::move(r.body));
                GBytes* b = g_bytes_new_with_free_func(
                    s->data(), s->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, s);
                finish(req, 200, "application/json", b, kind);
            } else {
                finish_text(req, 200, r.body, kind, error_kind_name(r.kind));
            }
        });
    };
    if (!admit_write(inv)) return;
    dispatch(*g_state->app, std::move(inv));
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    bool scan = g_scan && view == g_scan->view;
    if (view != g_state->view && !scan) {
        finish_text(req, 403, "forbidden");
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    if (path == kIpcPath) {
        // The scan's page reads files only: it calls no command.
        if (scan || !method || std::string_view(method) != "POST" || !from_app_origin(view)) {
            finish_text(req, 403, "forbidden");
            return;
        }
        on_ipc_post(req);
        return;
    }
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& a : g_state->app->context.assets) {
        if (a.path == path) {
            finish(req, 200, mime_type(path), g_bytes_new_static(a.data, a.size), nullptr);
            return;
        }
    }
    finish_text(req, 404, "not found: " + path);
}

// Replaces each {"$staged": token} with a node naming the file the page
// staged under that token (kStagedFileSubtype); the command reads or copies
// it on its worker thread, so nothing of the bytes passes the main thread.
// The files named are collected in `taken`, to be removed once answered.
void take_staged(json& v, std::vector<std::string>& taken) {
    if (v.is_object()) {
        if (v.size() == 1 && v.contains("$staged") && v["$staged"].is_string()) {
            std::string token = v["$staged"].get<std::string>();
            bool clean = !token.empty() && token.size() < 128;
            for (char c : token) clean = clean && (std::isalnum(static_cast<unsigned char>(c)) || c == '-');
            if (!clean || g_state->stage_dir.empty()) throw std::invalid_argument("invalid staged bytes token");
            std::string file = g_state->stage_dir + "/" + token;
            taken.push_back(file);
            v = json::binary(std::vector<std::uint8_t>(file.begin(), file.end()), kStagedFileSubtype);
            return;
        }
        for (auto& [k, e] : v.items()) take_staged(e, taken);
    } else if (v.is_array()) {
        for (auto& e : v) take_staged(e, taken);
    }
}

void remove_staged(const std::vector<std::string>& taken) {
    for (const auto& f : taken) ::unlink(f.c_str());
}

// The text of an error reply on the message bridge and the direct channel,
// which carry text only: for a call whose envelope asks for the kind
// ("errorKind", as the page's client sends), the kind's name and a line
// break before the unchanged text; the text alone otherwise.
std::string error_text(std::string text, ErrorKind kind, bool with_kind) {
    if (!with_kind) return text;
    std::string_view name = error_kind_name(kind);
    std::string out;
    out.reserve(name.size() + 1 + text.size());
    out.append(name).append(1, '\n').append(text);
    return out;
}

// Turns one message of the page (the JSON text of {cmd, args}) into a call,
// its staged bytes taken; answers the refusal text when it is not one.
// `with_kind` tells whether the envelope asks for error kinds.
std::optional<std::string> prepare_call(std::string_view text, Invocation& inv, std::vector<std::string>& staged,
                                        bool& with_kind) {
    with_kind = false;
    ParsedCall call;
    try {
        call = parse_call(text);
    } catch (const std::exception& e) {
        return std::string("invalid request: ") + e.what();
    }
    json& msg = call.root;
    with_kind = msg.is_object() && msg.contains("errorKind");
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
        return error_text("invalid call: expected {cmd, args}", ErrorKind::Argument, with_kind);
    inv = invocation_from(call);
    try {
        take_staged(inv.args, staged);
    } catch (const std::exception& e) {
        remove_staged(staged);
        return error_text(e.what(), ErrorKind::Argument, with_kind);
    }
    return std::nullopt;
}

// The text of a successful reply as the page receives it: the JSON text, or
// bytes as a string of code points 0..255 (one per byte) that the page turns
// back into a Uint8Array.
std::string reply_value_text(Reply& r) {
    if (!r.binary) return std::move(r.body);
    std::string utf8;
    utf8.reserve(r.bytes.size() + r.bytes.size() / 2);
    for (std::uint8_t b : r.bytes) {
        if (b < 0x80) {
            utf8 += static_cast<char>(b);
        } else {
            utf8 += static_cast<char>(0xC0 | (b >> 6));
            utf8 += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return utf8;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    if (!from_app_origin(g_state->view)) {
        webkit_script_message_reply_return_error_message(reply, "forbidden origin");
        return TRUE;
    }
    g_autofree char* text = jsc_value_to_json(value, 0);
    Invocation inv;
    std::vector<std::string> staged;
    bool with_kind = false;
    std::optional<std::string> refused = prepare_call(text ? text : "null", inv, staged, with_kind);
    if (refused) {
        webkit_script_message_reply_return_error_message(reply, refused->c_str());
        return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    inv.reply = [reply, js, with_kind, staged = std::move(staged)](Reply r) {
        remove_staged(staged);
        auto shared = std::make_shared<Reply>(std::move(r));
        on_main([reply, js, with_kind, shared] {
            // The references taken above.
            g_autoptr(JSCContext) taken_js = js;
            ScriptReplyPtr taken_reply(reply);
            if (shared->ok) {
                std::string out = reply_value_text(*shared);
                g_autoptr(GBytes) bytes = g_bytes_new(out.data(), out.size());
                g_autoptr(JSCValue) v = jsc_value_new_string_from_bytes(js, bytes);  // copies the bytes
                webkit_script_message_reply_return_value(reply, v);
            } else {
                std::string text = error_text(std::move(shared->body), shared->kind, with_kind);
                webkit_script_message_reply_return_error_message(reply, text.c_str());
            }
        });
    };
    if (!admit_write(inv)) return TRUE;
    dispatch(*g_state->app, std::move(inv));
    return TRUE;
}

// ---- the direct channel
// The page's calls through the web process's helper, without this process's
// main loop: a Unix socket in the window's private (0700) staging folder.
// One thread accepts connections and reads their first frame, which must be
// the random token handed to the helper at start (in the extension's
// initialisation data, which only the web process receives): a connection
// whose first length is not the token's, or which is silent past a short
// deadline, is closed without anything of it being kept. At most
// kMaxDirectLinks connections are served at once (a web process of the
// window, and room for its reload), each by a reader thread and a sender
// thread of its own. The reader only reads and hands calls on: the short
// read-only commands of the quick list run on it, every other call on a
// worker, and no reply is ever sent from it. Replies are written without
// waiting where the socket takes them at once and otherwise queued for the
// sender, so a page that is slow to read its replies never stops the reader
// (nor a worker). A call is refused, as on the bridge, while the view shows
// a page of another origin.
// Frames, both ways: u32 LE length of what follows, u32 LE call number,
// then for a call its JSON text {cmd, args}, for a reply one byte (0 value,
// 1 error text) and the text; a call frame longer than kMaxCallFrame ends
// the connection before any of it is read.

using frames::get_u32;
using frames::put_u32;
using frames::send_all;

using limits::kMaxDirectLinks;
using limits::kMaxPendingLinks;  // connections that have not sent the token yet
using limits::kTokenDeadline;

std::atomic<bool> g_own_origin{false};
std::string g_direct_token;
std::atomic<std::size_t> g_direct_links{0};

struct DirectLink {
    explicit DirectLink(int f) : fd(f) {}
    ~DirectLink() { ::close(fd); }
    int fd;
    std::mutex lock;
    std::condition_variable wake;
    // The pieces of whole frames not yet written, in order (a frame's head
    // and its text are pieces of their own, so a long reply is queued by
    // moving its text, never by copying it); the first piece from
    // `queued_at` on.
    std::deque<std::string> queued;
    std::size_t queued_at = 0;
    bool sending = false;  // the sender is writing pieces taken from `queued`
    bool closed = false;

    // Writes one frame (its head, then its text), or the part the socket
    // does not take at once is queued for the sender. Never blocks on the
    // peer.
    void push(std::string head, std::string text) {
        std::lock_guard g(lock);
        if (closed) return;
        if (!sending && queued.empty()) {
            std::size_t done = 0;
            // 0 the head taken in part, 1 the text in part, 2 the whole frame.
            int piece = 0;
            while (piece < 2) {
                const std::string& p = piece == 0 ? head : text;
                if (done == p.size()) {
                    ++piece;
                    done = 0;
                    continue;
                }
                ssize_t w = ::send(fd, p.data() + done, p.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0) {
                    done += static_cast<std::size_t>(w);
                } else if (w < 0 && errno == EINTR) {
                    continue;
                } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                } else {
                    closed = true;  // a page gone away reads nothing more
                    wake.notify_all();
                    return;
                }
            }
            if (piece == 2) return;
            if (piece == 0) queued.push_back(std::move(head));
            queued.push_back(std::move(text));
            queued_at = done;
        } else {
            queued.push_back(std::move(head));
            queued.push_back(std::move(text));
        }
        wake.notify_all();
    }

    void run_sender() {
        for (;;) {
            std::deque<std::string> out;
            std::size_t at = 0;
            {
                std::unique_lock lk(lock);
                wake.wait(lk, [&] { return closed || !queued.empty(); });
                if (closed) return;
                out.swap(queued);
                at = queued_at;
                queued_at = 0;
                sending = true;
            }
            bool ok = true;
            for (const std::string& p : out) {
                if (ok && at < p.size()) ok = send_all(fd, p.data() + at, p.size() - at);
                at = 0;
            }
            std::lock_guard g(lock);
            sending = false;
            if (!ok) {
                closed = true;
                return;
            }
        }
    }

    void close_link() {
        ::shutdown(fd, SHUT_RDWR);  // wakes a sender blocked in a write
        std::lock_guard g(lock);
        closed = true;
        wake.notify_all();
    }
};

void send_direct_reply(DirectLink& link, std::uint32_t id, bool ok, std::string text) {
    std::string head;
    put_u32(head, static_cast<std::uint32_t>(5 + text.size()));
    put_u32(head, id);
    head += static_cast<char>(ok ? 0 : 1);
    link.push(std::move(head), std::move(text));
}

bool read_all_fd(int fd, char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// One call frame; false at the end of the connection or for a frame that is
// too short to hold a call number or longer than any call.
bool read_call_frame(int fd, std::string& out) {
    char head[4];
    if (!read_all_fd(fd, head, 4)) return false;
    std::uint32_t n = get_u32(head);
    if (n < 4 || n > frames::kMaxCallFrame) return false;
    out.resize(n);
    return read_all_fd(fd, out.data(), n);
}

void serve_direct(std::shared_ptr<DirectLink> link) {
    std::string frame;
    while (read_call_frame(link->fd, frame)) {
        std::uint32_t id = get_u32(frame.data());
        if (!g_own_origin.load()) {
            send_direct_reply(*link, id, false, "forbidden origin");
            continue;
        }
        Invocation inv;
        std::vector<std::string> staged;
        bool with_kind = false;
        if (auto refused = prepare_call(std::string_view(frame).substr(4), inv, staged, with_kind)) {
            send_direct_reply(*link, id, false, *refused);
            continue;
        }
        inv.reply = [link, id, with_kind, staged = std::move(staged)](Reply r) {
            remove_staged(staged);
            bool ok = r.ok;
            send_direct_reply(*link, id, ok, ok ? reply_value_text(r) : error_text(std::move(r.body), r.kind, with_kind));
        };
        if (!admit_write(inv)) continue;
        dispatch_quick(*g_state->app, std::move(inv));
    }
    link->close_link();
}

// Serves a connection that has shown the token, when there is room for it.
void start_link(int fd) {
    if (g_direct_links.fetch_add(1) >= kMaxDirectLinks) {
        g_direct_links.fetch_sub(1);
        ::close(fd);
        return;
    }
    auto link = std::make_shared<DirectLink>(fd);
    try {
        std::thread([link] { link->run_sender(); }).detach();
    } catch (const std::system_error&) {
        g_direct_links.fetch_sub(1);
        return;  // no thread to be had: the page's calls take the bridge
    }
    try {
        std::thread([link] {
            serve_direct(link);
            g_direct_links.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        link->close_link();
        g_direct_links.fetch_sub(1);
    }
}

// A connection that has not shown the token yet: what it sent so far.
struct Newcomer {
    int fd;
    std::string got;
    std::chrono::steady_clock::time_point deadline;
};

// Reads what a newcomer sent; true while it may still show the token, false
// once it is settled (served or closed).
bool read_token(Newcomer& n) {
    const std::size_t need = 4 + g_direct_token.size();
    char buf[128];
    for (;;) {
        ssize_t r = ::recv(n.fd, buf, std::min(sizeof buf, need - n.got.size()), MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (r <= 0) break;
        n.got.append(buf, static_cast<std::size_t>(r));
        if (n.got.size() >= 4 && get_u32(n.got.data()) != g_direct_token.size()) break;
        if (n.got.size() < need) continue;
        unsigned char diff = 0;
        for (std::size_t i = 0; i < g_direct_token.size(); ++i)
            diff |= static_cast<unsigned char>(n.got[4 + i] ^ g_direct_token[i]);
        if (diff != 0) break;
        int flags = ::fcntl(n.fd, F_GETFL);
        ::fcntl(n.fd, F_SETFL, flags & ~O_NONBLOCK);
        start_link(n.fd);
        return false;
    }
    ::close(n.fd);
    return false;
}

void accept_direct(int lfd) {
    std::vector<Newcomer> newcomers;
    std::vector<pollfd> fds;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        std::erase_if(newcomers, [&](const Newcomer& n) {
            if (n.deadline > now) return false;
            ::close(n.fd);
            return true;
        });
        fds.assign(1, pollfd{lfd, POLLIN, 0});
        int timeout = -1;
        for (const auto& n : newcomers) {
            fds.push_back(pollfd{n.fd, POLLIN, 0});
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(n.deadline - now).count() + 1;
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Newcomers first: their entries in `fds` follow the order of `newcomers`.
        std::vector<Newcomer> kept;
        for (std::size_t i = 0; i < newcomers.size(); ++i) {
            if (fds[i + 1].revents == 0 || read_token(newcomers[i])) kept.push_back(std::move(newcomers[i]));
        }
        newcomers.swap(kept);
        if (fds[0].revents == 0) continue;
        for (;;) {
            int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // out of descriptors: no busy loop
                    break;
                }
                return;
            }
            if (newcomers.size() >= kMaxPendingLinks) {
                ::close(fd);
                continue;
            }
            newcomers.push_back(Newcomer{fd, {}, std::chrono::steady_clock::now() + kTokenDeadline});
        }
    }
}

// Listens on `path`; answers false when the socket cannot be made.
bool start_direct_channel(const std::string& path) {
    int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lfd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        ::close(lfd);
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 16) != 0) {
        ::close(lfd);
        return false;
    }
    unsigned char raw[24];
    std::random_device rd;
    for (auto& b : raw) b = static_cast<unsigned char>(rd());
    static const char digits[] = "0123456789abcdef";
    g_direct_token.clear();
    for (unsigned char b : raw) {
        g_direct_token += digits[b >> 4];
        g_direct_token += digits[b & 15];
    }
    try {
        std::thread(accept_direct, lfd).detach();
    } catch (const std::system_error&) {
        ::close(lfd);
        return false;
    }
    return true;
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) { g_own_origin.store(from_app_origin(view)); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string u = uri ? uri : "";
    bool own = u.rfind(std::string(kOrigin) + "/", 0) == 0;
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // Everything else leaves the app: web and mail links go to the system's
    // default program, the rest is refused.
    open_external(u);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// ---- the page's own menu and keys
//
// A desktop application has no page to go back, forward or reload: in
// release builds the web view's menu keeps only the editing entries (cut,
// copy, paste, select all, in a text field or on a selection) and the keys
// that reload a page do nothing, so no unsaved draft is thrown away. Debug
// builds (developer extras on) keep WebKit's whole menu with the inspector.

bool editing_action(WebKitContextMenuAction a) {
    switch (a) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

std::vector<std::string> menu_labels(WebKitContextMenu* menu) {
    std::vector<std::string> out;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) continue;
        // The item's label is only reachable through its GtkAction.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* action = webkit_context_menu_item_get_action(item);
        const char* text = action ? gtk_action_get_label(action) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        std::string label = text ? text : "";
        std::erase(label, '_');
        out.push_back(label);
    }
    return out;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    if (!g_state->app->context.window.devtools) {
        bool editing = webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
        std::vector<WebKitContextMenuItem*> drop;
        bool last_kept_separator = true;  // no separator first
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
            bool separator = webkit_context_menu_item_is_separator(item);
            bool keep = editing &&
                        (separator ? !last_kept_separator : editing_action(webkit_context_menu_item_get_stock_action(item)));
            if (keep)
                last_kept_separator = separator;
            else
                drop.push_back(item);
        }
        for (auto* item : drop) webkit_context_menu_remove(menu, item);
        guint n = webkit_context_menu_get_n_items(menu);
        if (n > 0) {
            WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
            if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
        }
        if (webkit_context_menu_get_n_items(menu) == 0) {
            if (window_hooks().on_context_menu) window_hooks().on_context_menu({});
            return TRUE;
        }
    }
    if (window_hooks().on_context_menu) window_hooks().on_context_menu(menu_labels(menu));
    return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    if (g_state->app->context.window.devtools) return FALSE;
    guint key = gdk_keyval_to_lower(event->keyval);
    bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
    bool reload = key == GDK_KEY_F5 || (ctrl && key == GDK_KEY_r);
    return reload ? TRUE : FALSE;
}

// ---- GTK dialogs (run on the main thread on behalf of a worker)

std::string opt_string(const json& o, const char* key) {
    return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}
bool opt_bool(const json& o, const char* key) {
    return o.is_object() && o.contains(key) && o[key].is_boolean() && o[key].get<bool>();
}

void add_filters(GtkFileChooser* chooser, const json& options) {
    if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return;
    for (const auto& f : options["filters"]) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, opt_string(f, "name").c_str());
        if (f.contains("extensions") && f["extensions"].is_array()) {
            for (const auto& e : f["extensions"]) {
                if (!e.is_string()) continue;
                std::string ext = e.get<std::string>();
                if (ext == "*") {
                    gtk_file_filter_add_pattern(filter, "*");
                    continue;
                }
                std::string pat = "*.";
                for (char c : ext) {
                    // Case-insensitive pattern: [pP][dD][fF].
                    if (std::isalpha(static_cast<unsigned char>(c))) {
                        pat += '[';
                        pat += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        pat += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                        pat += ']';
                    } else {
                        pat += c;
                    }
                }
                gtk_file_filter_add_pattern(filter, pat.c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

std::string extension_of(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// The folder a dialog opens in: the one its default path names, else (a bare
// file name, a folder that is gone) the folder last chosen for that kind of
// file, else the home folder. Never the process's working folder.
std::string dialog_folder(const std::filesystem::path& def, bool save) {
    std::filesystem::path named = save ? def.parent_path() : def;
    if (named.is_absolute() && is_folder(named)) return named.string();
    if (save) {
        auto it = g_state->last_folders.find(extension_of(def));
        if (it != g_state->last_folders.end() && is_folder(it->second)) return it->second;
    }
    return g_state->app->dirs.home.string();
}

json run_file_dialog(const json& options, bool save) {
    bool directory = opt_bool(options, "directory");
    bool multiple = opt_bool(options, "multiple");
    auto& answers = window_hooks().open_answers;
    if (!save && !answers.empty()) {
        std::string picked = paths::to_carried(answers.front());
        answers.erase(answers.begin());
        return multiple ? json::array({picked}) : json(picked);
    }
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    std::string title = opt_string(options, "title");
    if (title.empty()) title = g_state->app->context.product_name;
    // One chooser per kind, hidden between uses: a chooser destroyed after
    // use leaves the accessible objects of its parts behind in the
    // accessibility bridge, and every later read of the accessibility tree
    // (a screen reader's) then meets them broken, with a flood of GTK/ATK
    // critical warnings.
    static std::map<int, GtkWidget*> kept;
    GtkWidget*& slot = kept[static_cast<int>(action)];
    if (!slot) {
        slot = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(g_state->window), action, "_Cancel",
                                           GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    }
    GtkWidget* dialog = slot;
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GSList* old = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = old; f; f = f->next) gtk_file_chooser_remove_filter(chooser, GTK_FILE_FILTER(f->data));
    g_slist_free(old);
    gtk_file_chooser_unselect_all(chooser);
    gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options);
    std::filesystem::path def(paths::to_os(opt_string(options, "defaultPath")));
    gtk_file_chooser_set_current_folder(chooser, dialog_folder(def, save).c_str());
    // Set each time, empty too: the chooser is kept between uses.
    if (save) gtk_file_chooser_set_current_name(chooser, paths::shown_path(def.filename().string()).c_str());
    json result = nullptr;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (multiple && !save) {
            result = json::array();
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next) result.push_back(paths::to_carried(static_cast<char*>(f->data)));
            g_slist_free_full(files, g_free);
        } else {
            g_autofree char* f = gtk_file_chooser_get_filename(chooser);
            if (f) result = paths::to_carried(f);
            if (f && save) {
                std::filesystem::path chosen(f);
                g_state->last_folders[extension_of(chosen)] = chosen.parent_path().string();
            }
        }
    }
    gtk_widget_hide(dialog);
    return result;
}

json run_message_dialog(const std::string& message, const json& options) {
    std::string kind = opt_string(options, "kind");
    bool confirm = kind == "confirm" || opt_string(options, "buttons") == "OkCancel";
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                          : confirm           ? GTK_MESSAGE_QUESTION
                                              : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(g_state->window), GTK_DIALOG_MODAL, type,
                                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
    std::string title = opt_string(options, "title");
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? g_state->app->context.product_name.c_str() : title.c_str());
    // A test build may answer a question itself, through the shown dialog.
    std::optional<bool> answer;
    if (confirm && window_hooks().on_question) answer = window_hooks().on_question(message);
    if (answer) {
        struct Pending {
            GtkWidget* dialog;
            bool yes;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer p) -> gboolean {
                auto* a = static_cast<Pending*>(p);
                gtk_dialog_response(GTK_DIALOG(a->dialog), a->yes ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
                return G_SOURCE_REMOVE;
            },
            new Pending{dialog, *answer}, [](gpointer p) { delete static_cast<Pending*>(p); });
    }
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return confirm ? json(response == GTK_RESPONSE_OK) : json(true);
}

// ---- closing the window while the page's work runs

std::string close_question(const std::string& work) {
    return "正在" + work + "，确定关闭窗口吗？\n已开始写入的文件会先写完，其余的不再处理。";
}

// A close while the page reports work asks first (as the page's own
// questions do); a no keeps the window and the work goes on.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
    if (g_state->asking_close) return TRUE;
    if (g_state->work.empty()) return FALSE;
    g_state->asking_close = true;
    std::string work = g_state->work;
    bool yes = run_message_dialog(close_question(work), json{{"kind", "confirm"}}).get<bool>();
    g_state->asking_close = false;
    if (!yes) return TRUE;
    log::info("quillstone_lib", "window closed while the page's work ran: " + work);
    return FALSE;
}

// The page's reports of its work: a short text naming it, or null at its end.
void on_work_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    if (!from_app_origin(g_state->view)) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::string work;
    if (jsc_value_is_string(value)) {
        g_autofree char* text = jsc_value_to_string(value);
        work = text ? text : "";
    }
    if (work.size() > 64 || !g_utf8_validate(work.data(), static_cast<gssize>(work.size()), nullptr)) work = "工作";
    g_state->work = work;
}

// ---- the web process's end
// Its page is loaded again (with a mark the page reads to say so once), up
// to a few times a minute; a page that keeps ending is left, with a message.

constexpr std::size_t kRestartsPerMinute = 3;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    g_state->work.clear();
    g_drafting_open = false;
    end_scan();  // nobody waits for it any more
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended by the window";
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        log::info("quillstone_lib", std::string("the web process ") + why);
        return;
    }
    auto now = std::chrono::steady_clock::now();
    auto& times = g_state->restarts;
    while (!times.empty() && now - times.front() > std::chrono::minutes(1)) times.pop_front();
    if (times.size() >= kRestartsPerMinute) {
        log::error("quillstone_lib", std::string("the web process ") + why + " again; the page is not loaded again");
        run_message_dialog("页面在一分钟内多次意外结束，未再重新载入。请关闭并重新启动程序。", json{{"kind", "error"}});
        return;
    }
    times.push_back(now);
    log::warn("quillstone_lib", std::string("the web process ") + why + "; loading the page again");
    g_state->restarted = true;
    std::string url = std::string(kOrigin) + "/" + g_state->app->context.window.url + "?restarted=1";
    webkit_web_view_load_uri(view, url.c_str());
}

void install_gtk_dialogs(AppHandle& app) {
    if (!app.dialogs.open)
        app.dialogs.open = [](const json& o) { return on_main_wait<json>([o] { return run_file_dialog(o, false); }); };
    if (!app.dialogs.save)
        app.dialogs.save = [](const json& o) { return on_main_wait<json>([o] { return run_file_dialog(o, true); }); };
    if (!app.dialogs.message) {
        app.dialogs.message = [](const std::string& m, const json& o) {
            return on_main_wait<json>([m, o] { return run_message_dialog(m, o); });
        };
    }
}

// ---- the scan's process
// The drafting panel's heading scan reads every page of a document with
// pdf.js, which leaves the process that ran it with a large heap of many
// mappings (the whole file held by each reading handle, the allocator's
// released runs), and WebKit's memory poll then walks them on that
// process's main thread. The window's page therefore has it run by a page
// of its own (scan.html) in a web process of its own: a separate web
// context with the same module (file reads only, no direct channel), a view
// in an off-screen window.
// The process is kept from one scan to the next: starting it, loading
// pdf.js and starting its workers takes seconds, and its workers' code is
// compiled afresh in each new one (a busy machine makes that much slower),
// while the page drops each scan's documents at its end. It is started
// when the drafting panel opens ({kind: "warm"}) or at the first scan, and
// ended kScanIdleSeconds after the last scan once the panel is closed
// ({kind: "cool"}), when the window's page goes and when it dies.
// The window's page starts a scan ({kind: "start", id, request}) and stops
// it ({kind: "stop", id}); it gets the scan page's messages back through
// __quillstoneScanEvent(id, event). The scan page asks for its scan
// ({kind: "ready"}: the reply is the scan waiting, or null and it is handed
// one later through __quillstoneScanRun(scan)), and is told to stop one
// through __quillstoneScanStop(id). A process that dies during a scan ends
// it with {kind: "crashed"}.

// An idle scan process holds a few hundred MB (pdf.js, its workers' heaps):
// kept for a few minutes after the panel closed, for a panel opened again.
constexpr guint kScanIdleSeconds = 180;

void send_scan_event(const std::string& id, const std::string& event_json) {
    if (!g_state->view) return;
    std::string script = "globalThis.__quillstoneScanEvent?.(" + json(id).dump() + ", " + event_json + ")";
    webkit_web_view_evaluate_javascript(
        g_state->view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            g_autoptr(GError) err = nullptr;
            g_autoptr(JSCValue) v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
            if (err) log::warn("quillstone_lib", std::string("a scan event did not reach the page: ") + err->message);
        },
        nullptr);
}

// Runs `script` in the scan's page.
void tell_scan_page(const std::string& script) {
    if (!g_scan) return;
    webkit_web_view_evaluate_javascript(g_scan->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void stop_idle_timer() {
    if (g_scan && g_scan->idle_timer) g_source_remove(g_scan->idle_timer);
    if (g_scan) g_scan->idle_timer = 0;
}

// Ends the scan's process and drops its view (from an idle callback: never
// inside one of the view's own handlers).
void end_scan() {
    ScanProcess* scan = g_scan;
    if (!scan) return;
    stop_idle_timer();
    g_scan = nullptr;
    scan->ending = true;
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* scan = static_cast<ScanProcess*>(p);
            webkit_web_view_terminate_web_process(scan->view);
            gtk_widget_destroy(scan->holder);
            g_object_unref(scan->view);
            g_object_unref(scan->context);
            delete scan;
            return G_SOURCE_REMOVE;
        },
        scan);
}

// Ends the process kScanIdleSeconds from now unless a scan runs or the
// panel is open by then.
void start_idle_timer() {
    stop_idle_timer();
    if (!g_scan || !g_scan->id.empty() || g_drafting_open) return;
    unsigned seconds = window_hooks().scan_idle_seconds;
    g_scan->idle_timer = g_timeout_add_seconds(
        seconds ? seconds : kScanIdleSeconds,
        [](gpointer) -> gboolean {
            g_scan->idle_timer = 0;
            end_scan();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void on_scan_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    if (!g_scan || view != g_scan->view || g_scan->ending) return;
    log::warn("quillstone_lib", reason == WEBKIT_WEB_PROCESS_CRASHED ? "the heading scan's process crashed"
                                                                     : "the heading scan's process ended");
    std::string id = g_scan->id;
    end_scan();
    if (!id.empty()) send_scan_event(id, R"({"kind":"crashed"})");
}

// A message of the window's page or of the scan's page about the scan: its
// JSON text, and its text fields (empty where missing or not a text).
struct ScanMessage {
    explicit ScanMessage(JSCValue* value) : text(jsc_value_to_json(value, 0)) {
        msg = json::parse(text ? text : "null", nullptr, false);
    }
    ~ScanMessage() { g_free(text); }
    ScanMessage(const ScanMessage&) = delete;
    ScanMessage& operator=(const ScanMessage&) = delete;
    std::string str(const char* key) const {
        return msg.is_object() && msg.contains(key) && msg[key].is_string() ? msg[key].get<std::string>() : std::string();
    }
    char* text;
    json msg;
};

gboolean on_scan_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    if (!g_scan || g_scan->ending || !from_app_origin(g_scan->view)) {
        webkit_script_message_reply_return_error_message(reply, "forbidden origin");
        return TRUE;
    }
    ScanMessage msg(value);
    std::string kind = msg.str("kind");
    JSCContext* js = jsc_value_get_context(value);
    if (kind == "ready") {
        g_scan->handed = g_scan->pending.empty() ? "" : g_scan->id;
        g_scan->waiting = g_scan->pending.empty();
        g_autoptr(JSCValue) v = g_scan->waiting ? jsc_value_new_null(js) : jsc_value_new_string(js, g_scan->pending.c_str());
        g_scan->pending.clear();
        webkit_script_message_reply_return_value(reply, v);
        if (!g_scan->waiting && window_hooks().on_scan_handed) window_hooks().on_scan_handed();
        return TRUE;
    }
    if (kind != "pages" && kind != "done" && kind != "error") {
        webkit_script_message_reply_return_error_message(reply, "unknown message");
        return TRUE;
    }
    g_autoptr(JSCValue) none = jsc_value_new_null(js);
    webkit_script_message_reply_return_value(reply, none);
    // The messages of a scan stopped meanwhile are dropped.
    std::string id = msg.str("id");
    if (kind != "pages" && id == g_scan->handed) g_scan->handed.clear();
    if (id.empty() || id != g_scan->id) return TRUE;
    if (kind != "pages") {
        g_scan->id.clear();
        start_idle_timer();
    }
    send_scan_event(id, msg.text);
    return TRUE;
}

// Starts the scan's process and loads its page.
bool start_scan_process() {
    if (g_scan) return true;
    if (g_ext_dir.empty()) return false;
    auto* scan = new ScanProcess{};
    g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new_ephemeral();
    scan->context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_web_context_set_cache_model(scan->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(scan->context, kScheme, on_scheme_request, nullptr, nullptr);
    webkit_web_context_set_web_extensions_directory(scan->context, g_ext_dir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        scan->context,
        g_variant_new("(sssss)", g_state->app->dirs.home.c_str(), g_state->stage_dir.c_str(), "", "", "scan"));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(scan->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::scan", G_CALLBACK(on_scan_page_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "scan", nullptr);
    scan->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", scan->context, "user-content-manager", content, nullptr));
    g_object_ref_sink(scan->view);
    // The scan page's warnings (pages skipped) go to this process's output.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(scan->view), TRUE);
    g_signal_connect(scan->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(scan->view, "web-process-terminated", G_CALLBACK(on_scan_terminated), nullptr);
    scan->holder = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(scan->holder), 64, 64);
    gtk_container_add(GTK_CONTAINER(scan->holder), GTK_WIDGET(scan->view));
    gtk_widget_show_all(scan->holder);
    g_scan = scan;
    std::string url = std::string(kOrigin) + "/scan.html";
    webkit_web_view_load_uri(scan->view, url.c_str());
    return true;
}

bool start_scan(const std::string& id, const std::string& request) {
    // A page still busy with a scan stopped a moment ago (a page being read
    // that may never end) is not waited for: a new process takes the scan.
    if (g_scan && !g_scan->handed.empty()) end_scan();
    if (!start_scan_process()) return false;
    stop_idle_timer();
    g_scan->id = id;
    std::string scan = json{{"id", id}, {"request", request}}.dump();
    if (g_scan->waiting) {
        g_scan->waiting = false;
        g_scan->handed = id;
        tell_scan_page("globalThis.__quillstoneScanRun?.(" + json(scan).dump() + ")");
        if (window_hooks().on_scan_handed) window_hooks().on_scan_handed();
    } else {
        g_scan->pending = std::move(scan);
    }
    return true;
}

void stop_scan(const std::string& id) {
    if (!g_scan || id.empty() || g_scan->id != id) return;
    g_scan->id.clear();
    if (!g_scan->pending.empty())
        g_scan->pending.clear();
    else
        tell_scan_page("globalThis.__quillstoneScanStop?.(" + json(id).dump() + ")");
    start_idle_timer();
}

gboolean on_scan_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    if (!from_app_origin(g_state->view)) {
        webkit_script_message_reply_return_error_message(reply, "forbidden origin");
        return TRUE;
    }
    ScanMessage msg(value);
    std::string kind = msg.str("kind"), id = msg.str("id");
    JSCContext* js = jsc_value_get_context(value);
    if (kind == "start" && !id.empty()) {
        if (!start_scan(id, msg.str("request"))) {
            webkit_script_message_reply_return_error_message(reply, "扫描进程无法启动");
            return TRUE;
        }
    } else if (kind == "stop") {
        stop_scan(id);
    } else if (kind == "warm" || kind == "cool") {
        g_drafting_open = kind == "warm";
        if (g_drafting_open) {
            start_scan_process();
            stop_idle_timer();
        } else {
            start_idle_timer();
        }
    } else {
        webkit_script_message_reply_return_error_message(reply, "invalid scan message");
        return TRUE;
    }
    g_autoptr(JSCValue) ok = jsc_value_new_boolean(js, TRUE);
    webkit_script_message_reply_return_value(reply, ok);
    return TRUE;
}

// ---- the window

// `data` is non-null for the script run after a restart, which always
// closes the window.
void on_probe_done(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) err = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
    std::string out;
    int status = 0;
    if (err) {
        out = json{{"error", err->message}}.dump();
        status = 3;
    } else {
        g_autofree char* text = value ? jsc_value_to_json(value, 0) : nullptr;
        out = text ? text : "null";
    }
    if (!g_state->window) return;  // closed meanwhile
    if (window_hooks().on_result) window_hooks().on_result(out);
    if (data || !window_hooks().keep_open) {
        g_state->status = status;
        gtk_widget_destroy(g_state->window);
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_STARTED) {  // the page that asked for it goes
        g_drafting_open = false;
        end_scan();
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    const WindowHooks& hooks = window_hooks();
    static bool restart_ran = false;
    if (g_state->restarted && !hooks.restart_script.empty() && !restart_ran) {
        restart_ran = true;
        webkit_web_view_call_async_javascript_function(view, hooks.restart_script.c_str(), -1, nullptr, nullptr, nullptr,
                                                       nullptr, on_probe_done, GINT_TO_POINTER(1));
        return;
    }
    if (hooks.script.empty()) return;
    static bool ran = false;
    if (ran) return;
    ran = true;
    webkit_web_view_call_async_javascript_function(view, hooks.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_probe_done, nullptr);
}

void create_window() {
    AppHandle& app = *g_state->app;
    const WindowConfig& cfg = app.context.window;

    std::filesystem::path data = app.dirs.data / "webview";
    std::filesystem::path cache = app.dirs.data / "webview-cache";
    g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
    // The web process extension for bulk bytes, from webext/ beside the
    // executable; without it the page falls back to the framed channel.
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::filesystem::path dir = std::filesystem::path(exe).parent_path() / "webext";
        // Staged bytes live in memory-backed /dev/shm where there is one.
        std::filesystem::path base = ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                                                     : std::filesystem::temp_directory_path();
        // Folders left by an instance that crashed or was killed would keep
        // their staged bytes in memory until the machine restarts.
        if (int n = remove_stale_stage_folders(base))
            log::info("quillstone_lib", "removed " + std::to_string(n) + " staging folder(s) of ended processes");
        std::string stage;
        if (std::filesystem::exists(dir / "libquillstone-webext.so") && !(stage = make_stage_folder(base)).empty()) {
            g_state->stage_dir = stage;
            // What the user picks in the open dialog, the module may read too.
            mirror_read_grants(stage + "/grants");
            std::string socket = stage + "/calls.sock";
            if (!start_direct_channel(socket)) socket.clear();
            webkit_web_context_set_web_extensions_directory(context, dir.c_str());
            g_ext_dir = dir.string();
            webkit_web_context_set_web_extensions_initialization_user_data(
                context, g_variant_new("(sssss)", app.dirs.home.c_str(), g_state->stage_dir.c_str(), socket.c_str(),
                                       socket.empty() ? "" : g_direct_token.c_str(), "window"));
        }
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::quillstone", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
    g_signal_connect(content, "script-message-received::work", G_CALLBACK(on_work_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "work");
    g_signal_connect(content, "script-message-with-reply-received::scan", G_CALLBACK(on_scan_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "scan", nullptr);

    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_state->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, cfg.devtools ? TRUE : FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_state->window = window;
    gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (cfg.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_role(GTK_WINDOW(window), cfg.label.c_str());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Before the window hands the key to the view.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         g_state->window = nullptr;
                         g_state->view = nullptr;
                         gtk_main_quit();
                     }),
                     nullptr);
    std::string url = std::string(kOrigin) + "/" + cfg.url;
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace

WindowHooks& window_hooks() {
    static WindowHooks hooks;
    return hooks;
}

void show_startup_failure(const std::string& title, const std::string& message) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               message.c_str());
    // A label of its own: GTK's stock one follows the system's locale.
    gtk_dialog_add_button(GTK_DIALOG(dialog), "关闭", GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

int run_window(AppHandle& app, SetupFn setup) {
    static WindowState state;
    g_state = &state;
    state.app = &app;
    state.setup = setup;
    gtk_init(nullptr, nullptr);
    install_gtk_dialogs(app);
    app.has_window = [](std::string_view label) {
        return g_state->window != nullptr && label == g_state->app->context.window.label;
    };
    app.maximize_window = [](std::string_view label) -> std::optional<std::string> {
        if (!g_state->window || label != g_state->app->context.window.label) return std::string("window not found");
        gtk_window_maximize(GTK_WINDOW(g_state->window));
        return std::nullopt;
    };
    g_idle_add(
        [](gpointer) -> gboolean {
            create_window();
            if (g_state->setup) g_state->setup(*g_state->app);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    finish_writes();  // before the staged bytes they may read are removed
    if (!state.stage_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(state.stage_dir, ec);
    }
    return state.status;
}

}  // namespace qs::shell
