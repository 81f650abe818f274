// The browser tests' server: a small HTTP/1.1 server on POSIX sockets, bound
// to 127.0.0.1 only. It serves the front end's files (the embedded ones, or a
// folder given with --dist), the framed command channel POST /__ipc/invoke
// (the same frame as the window's), and a scripted dialog provider:
//
//   POST /__test/dialogs  {"reset": true, "open": [...], "save": [...], "confirm": [...]}
//       "reset" clears the queues and the call log first; the lists are
//       appended to the queues of answers. An open or save answer is null
//       (cancelled), a path or a list of paths; a confirm answer is a boolean.
//   GET  /__test/dialogs  {"calls": [...], "queued": {"open": n, "save": n, "confirm": n}}
//       every dialog call seen, in order: {"kind": "open"|"save", "options": ...}
//       or {"kind": "message"|"confirm", "message": text, "options": ...}.
//
// With an empty queue an open or save dialog is cancelled (null) and a
// confirmation is answered no. The first line on standard output is
// "listening on http://127.0.0.1:PORT/" (PORT 0 picks a free port). The
// server runs until standard input closes.
//
// Only requests for this server are answered: the Host header must name its
// own address and port (127.0.0.1:PORT or localhost:PORT) and an Origin
// header, when sent, that same origin. Anything else (a page of another site
// open in a browser on this machine, a rebound host name) gets 403.
#include "app/http_server.hpp"

#include "shell/ipc.hpp"
#include "shell/limits.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace qs::app {

namespace {

using limits::kMaxBodyBytes;
using limits::kMaxHeaderBytes;

// ---------------------------------------------------------------- dialogs

class ScriptedDialogs {
public:
    // An empty queue and a queued null both come back as null, but the queued one uses up its
    // entry.
    json answer_open(const json& options) { return next("open", open_, options, nullptr); }
    json answer_save(const json& options) { return next("save", save_, options, nullptr); }

    json answer_message(const std::string& message, const json& options) {
        // Anything whose options do not say kind "confirm" is a plain message: it is logged and
        // answered true, and the confirm queue is left alone.
        bool confirm = options.is_object() && options.contains("kind") && options["kind"] == "confirm";
        std::lock_guard g(mutex_);
        calls_.push_back({{"kind", confirm ? "confirm" : "message"}, {"message", message}, {"options", options}});
        if (!confirm) return true;
        // Queued answers are used up in order. After a script of {"confirm": [true]} the first
        // confirmation gets true and the second finds the queue empty and gets false.
        if (confirm_.empty()) return false;
        json a = std::move(confirm_.front());
        confirm_.pop_front();
        return a.is_boolean() ? a : json(false);
    }

    // Applies a script; throws std::invalid_argument on a malformed one.
    void script(const json& s) {
        if (!s.is_object()) throw std::invalid_argument("expected a JSON object");
        // All shape checks run before the lock is taken and before any queue changes, so a script
        // refused here leaves the earlier answers and the call log as they were.
        for (const char* k : {"open", "save", "confirm"}) {
            if (s.contains(k) && !s[k].is_array()) throw std::invalid_argument(std::string("\"") + k + "\" must be a list");
        }
        if (s.contains("confirm")) {
            for (const auto& a : s["confirm"]) {
                if (!a.is_boolean()) throw std::invalid_argument("confirm answers must be booleans");
            }
        }
        std::lock_guard g(mutex_);
        // The reset comes before the appends, so one script can clear old answers and queue its
        // own in a single step under the lock.
        if (s.value("reset", false)) {
            open_.clear();
            save_.clear();
            confirm_.clear();
            calls_ = json::array();
        }
        if (s.contains("open"))
            for (const auto& a : s["open"]) open_.push_back(a);
        if (s.contains("save"))
            for (const auto& a : s["save"]) save_.push_back(a);
        if (s.contains("confirm"))
            for (const auto& a : s["confirm"]) confirm_.push_back(a);
    }

    json report() {
        std::lock_guard g(mutex_);
        return {{"calls", calls_},
                {"queued", {{"open", open_.size()}, {"save", save_.size()}, {"confirm", confirm_.size()}}}};
    }

private:
    // Shared by open and save. The call is logged before the queue is looked at, so a dialog that
    // found no scripted answer still shows in the report.
    json next(const char* kind, std::deque<json>& queue, const json& options, json fallback) {
        std::lock_guard g(mutex_);
        calls_.push_back({{"kind", kind}, {"options", options}});
        if (queue.empty()) return fallback;
        json a = std::move(queue.front());
        queue.pop_front();
        return a;
    }

    // Guards the three queues and the call log: dialog calls and test requests can arrive on
    // different threads.
    std::mutex mutex_;
    std::deque<json> open_, save_, confirm_;
    json calls_ = json::array();
};

// ---------------------------------------------------------------- HTTP

struct Request {
    std::string method;
    std::string path;                            // percent-decoded, without the query
    std::map<std::string, std::string> headers;  // names lower-cased
    std::vector<std::uint8_t> body;
    // read_request replaces this with the choice made from the HTTP version and the Connection
    // header.
    bool keep_alive = true;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Gives the phrase for the status line; connection() also sends it as the body when read_request
// reports an error status. A new status code needs a case here, or it goes out as "Unknown".
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        default:
            return "Unknown";
    }
}

Response text_response(int status, std::string text) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = std::move(text);
    return r;
}

Response json_response(const json& v) {
    Response r;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = dump_json(v);
    return r;
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can be.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    // A blank or empty value has no first character to keep; without this return the npos would go
    // into the arithmetic below.
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// Percent-decodes a path; false when an escape is malformed or decodes to NUL.
bool percent_decode(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Both digits must be present: in "/%4" the escape starts at index 1 and 1 + 2 reaches
            // the size 3, so the path is refused.
            if (i + 2 >= in.size()) return false;
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = static_cast<char>(hi * 16 + lo);
            // Skips the two digits, so each escape is decoded once: "%252e" becomes "%2e" and not
            // ".".
            i += 2;
        }
        // Tests the decoded character, so a raw NUL and "%00" are both refused. File calls taking
        // C strings would end the path at it.
        if (c == '\0') return false;
        out.push_back(c);
    }
    return true;
}

std::string mime_type(std::string_view path) {
    // The text after the last dot decides, whatever its case: "/app.min.JS" gives "js". With a dot
    // only in a folder name, "/v1.2/readme" gives "2/readme", which matches nothing and falls back
    // to the octet-stream type.
    auto dot = path.rfind('.');
    std::string ext = dot == std::string_view::npos ? "" : lower(std::string(path.substr(dot + 1)));
    // Built once, on first use, and only read afterwards, so connection threads can share it
    // without a lock.
    static const std::map<std::string, std::string> types = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain; charset=utf-8"},
    };
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Sends everything; false when the peer has gone.
bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; otherwise SIGPIPE would by default end the whole
        // process.
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool send_response(int fd, const Response& r, bool head_only, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    // The length tells the client where this reply ends on a connection that stays open. For HEAD
    // it still gives the size of the body that is left out.
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head_only) out += r.body;
    return send_all(fd, out.data(), out.size());
}

class Server {
public:
    // The port must be the one really bound, not a requested 0, because the accepted Host values
    // are built from it.
    Server(shell::AppHandle& app, std::string dist_dir, int port)
        : app_(app),
          dist_(std::move(dist_dir)),
          hosts_{"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)} {
        // The keys are compared with whole request paths, so an asset is found only if its path
        // starts with a slash. If two assets share a path, the first one stays.
        for (const auto& a : app.context.assets) assets_.emplace(std::string(a.path), a);
    }

    ScriptedDialogs& dialogs() { return dialogs_; }

    // Serves one connection until the peer closes it or the server stops.
    void connection(int fd) {
        // Lives as long as the connection, not the request: bytes received beyond one request stay
        // here and begin the next.
        std::string buf;
        for (;;) {
            Request req;
            int status = read_request(fd, buf, req);
            if (status < 0) break;  // closed or failed
            // After an error the start of the next request is unknown (a 413, for example, leaves
            // its body unread), so the connection is closed after the reply whatever the client
            // asked for.
            if (status > 0) {
                send_response(fd, text_response(status, reason(status)), false, false);
                break;
            }
            Response res = handle(req);
            bool head = req.method == "HEAD";
            if (!send_response(fd, res, head, req.keep_alive) || !req.keep_alive) break;
        }
        ::close(fd);
    }

    // Must be called before the connection's thread starts, so that stop_connections already
    // counts a connection whose thread has not run yet.
    void track(int fd) {
        std::lock_guard g(mutex_);
        open_fds_.insert(fd);
        ++active_;
        // A connection accepted after the stop began is shut down at once; its first recv then
        // ends instead of waiting for a request.
        if (stopping_) ::shutdown(fd, SHUT_RDWR);
    }
    void begin_stop() {
        std::lock_guard g(mutex_);
        stopping_ = true;
    }
    void untrack(int fd) {
        std::lock_guard g(mutex_);
        open_fds_.erase(fd);
        // Notifies with the mutex held: stop_connections cannot return, and the Server cannot be
        // destroyed, until this lock is released.
        if (--active_ == 0) idle_.notify_all();
    }
    // Wakes every connection blocked in recv and waits for them to end.
    void stop_connections() {
        std::unique_lock lk(mutex_);
        stopping_ = true;
        // shutdown makes a blocked recv return but leaves the descriptor open; each connection
        // thread closes its own.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        // The wait releases the mutex, which untrack needs to count down. A connection in the
        // middle of a command first finishes that command, so this can take as long as the command
        // does.
        idle_.wait(lk, [&] { return active_ == 0; });
    }
    bool stopping() {
        std::lock_guard g(mutex_);
        return stopping_;
    }

private:
    // 0: a request was read; -1: the connection ended; >0: an HTTP error status.
    int read_request(int fd, std::string& buf, Request& req) {
        std::size_t end;
        // Looks in the buffer before receiving, because a request that arrived together with the
        // previous one may already be complete there.
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            // Bounds what a client can make the buffer hold without ever ending its headers. The
            // buffer can pass the limit by up to one chunk before this test, so the position of
            // the end is checked again after the loop.
            if (buf.size() > kMaxHeaderBytes) return 431;
            char chunk[16384];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            // 0 means the peer closed, or stop_connections shut the socket down; both end the
            // connection without a reply.
            if (n <= 0) return -1;
            buf.append(chunk, static_cast<std::size_t>(n));
        }
        if (end > kMaxHeaderBytes) return 431;
        // This view and those cut from it point into buf, so buf must not change until the last of
        // them has been used.
        std::string_view head(buf.data(), end);
        auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters
        // from 4, "/a?b", and the version starts at 9. A further space would land in the version
        // and give 400.
        auto sp1 = line.find(' ');
        auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos) return 400;
        req.method = std::string(line.substr(0, sp1));
        std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string_view version = line.substr(sp2 + 1);
        if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
        // The query is cut off before decoding, so an escaped "%3F" stays part of the path as a
        // question mark.
        if (auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
        if (target.empty() || target[0] != '/' || !percent_decode(target, req.path)) return 400;

        // With no header lines the request line fills the whole head and has no line break;
        // starting at the end then skips the loop.
        std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto e = head.find("\r\n", pos);
            // The last header has no line break of its own, as head stops before the blank line.
            if (e == std::string_view::npos) e = head.size();
            std::string_view h = head.substr(pos, e - pos);
            auto colon = h.find(':');
            if (colon == std::string_view::npos) return 400;
            // Only the first colon splits, so "Host: localhost:8080" keeps its port in the value.
            // A repeated name overwrites the earlier value.
            req.headers[lower(std::string(h.substr(0, colon)))] = trim(h.substr(colon + 1));
            pos = e + 2;
        }
        std::string connection = lower(req.headers.count("connection") ? req.headers["connection"] : "");
        // HTTP/1.1 keeps the connection open unless told to close; HTTP/1.0 closes it unless told
        // to keep it. The whole header value is compared, not a list of tokens.
        req.keep_alive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
        // Chunked bodies are not decoded. Going on would take the chunks for the next request.
        if (req.headers.count("transfer-encoding")) return 501;

        std::size_t length = 0;
        if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
            const std::string& v = it->second;
            // std::stoull would also accept a sign or leading spaces, so only digits pass. At most
            // 12 of them keeps the value far below the 64-bit limit, and the conversion cannot
            // throw.
            if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789") != std::string::npos) return 400;
            length = std::stoull(v);
            // Tested before the reserve below, so an announced length over the limit allocates
            // nothing.
            if (length > kMaxBodyBytes) return 413;
        } else if (req.method == "POST") {
            // Only POST must announce a length; other methods without one are read as having no
            // body.
            return 411;
        }
        // From here the header views are invalid; everything needed from them has been copied or
        // decided above.
        buf.erase(0, end + 4);
        req.body.reserve(length);
        // With a length of 10 and 25 bytes left in buf, 10 go to the body and 15 wait for the next
        // request. With 4 left, all 4 are taken and the loop below receives the other 6.
        std::size_t take = std::min(length, buf.size());
        req.body.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(take));
        buf.erase(0, take);
        while (req.body.size() < length) {
            // Never asks for more than is missing, so no byte of a following request ends up in
            // this body, and grows the body by at most 1 MiB (1 << 20) a step.
            std::size_t want = std::min<std::size_t>(length - req.body.size(), 1 << 20);
            std::size_t at = req.body.size();
            req.body.resize(at + want);
            ssize_t n = ::recv(fd, req.body.data() + at, want, 0);
            if (n < 0 && errno == EINTR) {
                // The body's size is the count of bytes received, so the room added for this
                // attempt has to go again before the retry.
                req.body.resize(at);
                continue;
            }
            if (n <= 0) return -1;
            // recv may deliver less than was asked for; the unfilled rest is cut off so that the
            // next round appends right behind the real data.
            req.body.resize(at + static_cast<std::size_t>(n));
        }
        return 0;
    }

    // Whether the request names this server as its host and, when it says
    // where it comes from, its own origin.
    bool addressed_here(const Request& req) const {
        auto host = req.headers.find("host");
        // The comparison is exact: a Host without the port is refused too.
        if (host == req.headers.end() || (host->second != hosts_[0] && host->second != hosts_[1])) return false;
        auto origin = req.headers.find("origin");
        return origin == req.headers.end() || origin->second == "http://" + host->second;
    }

    Response handle(Request& req) {
        // Comes before the routing, so it covers the command channel, the dialog script and the
        // files alike.
        if (!addressed_here(req)) return text_response(403, "forbidden: the request is not addressed to this server");
        if (req.path == shell::kIpcPath) {
            if (req.method != "POST") return text_response(405, "POST only");
            return invoke(std::move(req.body));
        }
        if (req.path == "/__test/dialogs") {
            if (req.method == "GET") return json_response(dialogs_.report());
            if (req.method != "POST") return text_response(405, "GET or POST only");
            // Covers both the parsing and the checks in script(), so bad JSON and a wrong shape
            // are both answered with 400.
            try {
                dialogs_.script(
                    parse_compact(std::string_view(reinterpret_cast<const char*>(req.body.data()), req.body.size())));
            } catch (const std::exception& e) {
                return text_response(400, std::string("invalid dialog script: ") + e.what());
            }
            return json_response(dialogs_.report());
        }
        if (req.method != "GET" && req.method != "HEAD") return text_response(405, "GET or HEAD only");
        return file(req.path == "/" ? std::string("/index.html") : req.path);
    }

    Response invoke(std::vector<std::uint8_t>&& body) {
        shell::Invocation inv;
        try {
            inv = shell::decode_ipc_frame(std::move(body));
        } catch (const std::exception& e) {
            // Carries the same reply headers as a failed command, so the client can read a bad
            // frame as an argument error.
            Response r = text_response(400, std::string("invalid request: ") + e.what());
            r.headers.emplace_back(std::string(shell::kReplyHeader), "error");
            r.headers.emplace_back(std::string(shell::kErrorKindHeader),
                                   std::string(shell::error_kind_name(shell::ErrorKind::Argument)));
            return r;
        }
        // Shared because std::promise cannot be copied, while the reply callback may be; the
        // callback also keeps it alive on whichever thread answers.
        auto promise = std::make_shared<std::promise<shell::Reply>>();
        std::future<shell::Reply> future = promise->get_future();
        inv.reply = [promise](shell::Reply r) { promise->set_value(std::move(r)); };
        shell::dispatch(app_, std::move(inv));
        // Blocks this connection's thread until the command has replied, so calls on one
        // connection run one after another. Calls that should overlap need separate connections.
        shell::Reply reply = future.get();

        Response r;
        // Taken from the reply before its body is moved out below.
        r.headers.emplace_back(std::string(shell::kReplyHeader), shell::reply_kind(reply));
        if (!reply.ok) {
            r.headers.emplace_back(std::string(shell::kErrorKindHeader), std::string(shell::error_kind_name(reply.kind)));
            r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
            r.body = std::move(reply.body);
        } else if (reply.binary) {
            r.headers.emplace_back("Content-Type", "application/octet-stream");
            r.body.assign(reply.bytes.begin(), reply.bytes.end());
        } else {
            r.headers.emplace_back("Content-Type", "application/json");
            r.body = std::move(reply.body);
        }
        return r;
    }

    Response file(const std::string& path) {
        Response r;
        if (dist_.empty()) {
            auto it = assets_.find(path);
            if (it == assets_.end()) return text_response(404, "not found: " + path);
            r.body.assign(reinterpret_cast<const char*>(it->second.data), it->second.size);
        } else {
            // No segment may climb out of the folder.
            std::filesystem::path rel = std::filesystem::path(path.substr(1)).lexically_normal();
            // Normalising folds inner steps, so "a/../b" becomes "b", and a path that climbs out
            // keeps its ".." in front, as "a/../../b" becomes "../b"; checking the first element
            // is enough. An absolute path, as from "//etc", would replace the folder when joined
            // to it.
            if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return text_response(404, "not found: " + path);
            std::filesystem::path full = std::filesystem::path(dist_) / rel;
            // With an error code the test returns false on a failure instead of throwing out of
            // the connection's thread.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(full, ec)) return text_response(404, "not found: " + path);
            std::ifstream in(full, std::ios::binary);
            if (!in) return text_response(404, "not found: " + path);
            r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        r.headers.emplace_back("Content-Type", mime_type(path));
        return r;
    }

    shell::AppHandle& app_;
    std::string dist_;
    std::string hosts_[2];
    std::map<std::string, shell::Asset, std::less<>> assets_;
    ScriptedDialogs dialogs_;

    // Guards the descriptor set, the count and the stop flag; the scripted dialogs have a mutex of
    // their own.
    std::mutex mutex_;
    std::condition_variable idle_;
    std::set<int> open_fds_;
    std::size_t active_ = 0;
    bool stopping_ = false;
};

}  // namespace

int serve_http(shell::AppHandle& app, int port, const std::string& dist_dir) {
    // Bad arguments return 2 and socket failures 1; run_headless makes the result the exit status
    // of the process.
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "invalid port %d\n", port);
        return 2;
    }
    if (!dist_dir.empty()) {
        std::error_code ec;
        // "/" is answered with this file, so a folder without it is refused before the server
        // starts.
        if (!std::filesystem::is_regular_file(std::filesystem::path(dist_dir) / "index.html", ec)) {
            std::fprintf(stderr, "%s holds no index.html\n", dist_dir.c_str());
            return 2;
        }
    }
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0) {
        std::fprintf(stderr, "socket: %s\n", std::strerror(errno));
        return 1;
    }
    // Also used by the acceptor for TCP_NODELAY. SO_REUSEADDR lets a restarted server bind its
    // port while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 64) != 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        ::close(lfd);
        return 1;
    }
    // getsockname reads back the bound address: after a request for port 0, addr then holds the
    // port the system picked, which the Server and the printed line both use.
    socklen_t len = sizeof addr;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);

    Server server(app, dist_dir, ntohs(addr.sin_port));
    ScriptedDialogs& d = server.dialogs();
    // These callbacks refer to an object inside server, so they have to be taken out of app before
    // this function returns.
    app.dialogs.open = [&d](const json& o) { return d.answer_open(o); };
    app.dialogs.save = [&d](const json& o) { return d.answer_save(o); };
    app.dialogs.message = [&d](const std::string& m, const json& o) { return d.answer_message(m, o); };

    std::thread acceptor([&] {
        for (;;) {
            int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Checked before the retry below, so a process that has run out of descriptors can
                // still stop.
                if (server.stopping()) break;
                // Out of descriptors: the waiting connection stays queued, so retrying at once
                // would spin. The pause gives running connections time to close theirs.
                if (errno == EMFILE || errno == ENFILE) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                break;
            }
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            server.track(fd);
            // fd is captured by value because the loop variable is gone while the thread still
            // runs. The thread is detached; untrack, its last use of server, is what
            // stop_connections waits for.
            std::thread([&server, fd] {
                server.connection(fd);
                server.untrack(fd);
            }).detach();
        }
    });

    // Printed only after listen has succeeded, so a client that waits for this line can connect
    // straight away.
    std::printf("listening on http://127.0.0.1:%d/\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    // Runs until standard input closes.
    char sink[4096];
    for (;;) {
        // The input itself is thrown away; only its end, or a read error, stops the server.
        ssize_t n = ::read(STDIN_FILENO, sink, sizeof sink);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
    // Marked first, so the acceptor ends instead of retrying.
    server.begin_stop();
    ::shutdown(lfd, SHUT_RDWR);
    // Only the acceptor calls track, so after the join the number of connections can only fall and
    // the wait in stop_connections can finish.
    acceptor.join();
    ::close(lfd);
    server.stop_connections();
    // Comes after the last connection has ended and before server is destroyed, so app keeps no
    // callback into a dead object.
    app.dialogs = shell::DialogProvider{};
    return 0;
}

}  // namespace qs::app
