// The browser tests' server: quillstone-headless --http, driven over real
// loopback sockets.
#include "support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qs::test {
namespace {

// Filled by read_reply. Tests must look headers up in lower case; a name that occurs twice keeps
// its last value, and looking up an absent one with [] gives an empty string, which then fails the
// comparison.
struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-cased names
    std::string body;
};

// Reads one response from a connected socket (Content-Length bodies only).
HttpReply read_reply(int fd) {
    std::string buf;
    char chunk[8192];
    std::size_t end;
    // A reply may arrive in pieces, so the search for the blank line is repeated after each read.
    // The last read may already hold part of the body.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) throw std::runtime_error("connection closed before the reply");
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    HttpReply r;
    std::string head = buf.substr(0, end);
    // In "HTTP/1.1 200 OK" the status code is the three characters from index 9.
    r.status = std::stoi(head.substr(9, 3));
    std::size_t pos = head.find("\r\n");
    // pos stands on the line break before the next header. The head was cut before the blank line,
    // so the last header has no break after it: e is then npos, which takes the rest of the line
    // and ends the loop.
    while (pos != std::string::npos && pos + 2 < head.size()) {
        std::size_t e = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, e == std::string::npos ? std::string::npos : e - pos - 2);
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and the single space after it, as in "Connection: keep-alive".
        r.headers[name] = line.substr(colon + 2);
        pos = e;
    }
    // at() throws when the header is absent, so a reply without a length ends the test instead of
    // being read as empty.
    std::size_t length = std::stoul(r.headers.at("content-length"));
    r.body = buf.substr(end + 4);
    // Reads in blocks without stopping exactly at the length. On a reused connection a request may
    // therefore be sent only after the previous reply was read, or bytes of the next reply would
    // end up in this body.
    while (r.body.size() < length) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) throw std::runtime_error("connection closed in the body");
        r.body.append(chunk, static_cast<std::size_t>(n));
    }
    return r;
}

// Owns one child process with its own home folder. The constructor returns once the child has
// printed its address, so requests can follow at once. The write end of the child's standard input
// is kept open for as long as the server should run; closing it is the signal to stop.
class Server {
public:
    explicit Server(const std::string& dist = "") {
        // Everything the child needs is prepared before the fork.
        std::string home_s = home_.path().string();
        // This is the child's whole environment, nothing is inherited. Home, configuration and
        // data all point into the temporary folder, which keeps each test apart from the user's
        // own files and from other tests.
        std::vector<std::string> env = {"HOME=" + home_s, "XDG_CONFIG_HOME=" + home_s + "/.config",
                                        "XDG_DATA_HOME=" + home_s + "/.local/share", "QS_STRICT_FAILURES=1"};
        // The pointers refer to the strings in env, so env must neither change nor go out of scope
        // before the fork. execve needs the closing null pointer, here and in argv.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Port 0 leaves the choice of a free port to the system, so servers can run side by side;
        // the real number is read from the first output line.
        std::vector<std::string> argv_s = {QS_HEADLESS_BIN, "--http", "0"};
        if (!dist.empty()) {
            argv_s.push_back("--dist");
            argv_s.push_back(dist);
        }
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        // "in" carries bytes to the child, "out" from it. Each side closes the ends it does not
        // use: if the child kept its copy of in[1], it would never see the end of its own input.
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        // Between fork and execve the child makes only plain system calls. Allocating memory there
        // could hang if another thread held the allocator's lock at the fork.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // Read byte by byte up to the newline. The loop also ends when the child exits first, for
        // instance with 127 after a failed execve; the line is then empty and the check below
        // throws.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        // The last colon is the one before the port, since the address has an earlier one after
        // "http".
        auto colon = line.rfind(':');
        if (line.rfind("listening on http://127.0.0.1:", 0) != 0 || colon == std::string::npos) {
            throw std::runtime_error("unexpected first line: " + line);
        }
        port_ = std::stoi(line.substr(colon + 1));
    }

    ~Server() {
        // stop() sets stdin_ to -1, so a test that has already stopped the server does not close
        // the pipe or wait for the child a second time.
        if (stdin_ >= 0) stop();
    }

    // Closes standard input and returns the exit status.
    int stop() {
        ::close(stdin_);
        stdin_ = -1;
        int status = 0;
        // Waits up to 200 * 25 ms, about five seconds, for the child to leave by itself. After
        // that it is killed and reaped, and the result is -1, as it is for a child ended by a
        // signal, so a check for 0 fails in both cases.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        return -1;
    }

    // The caller owns the returned socket and must close it.
    int connect() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
        return fd;
    }

    // Includes the port, in the form the Host header needs.
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Sends a request written out whole and reads its reply.
    HttpReply raw(const std::string& req) const {
        // Adds nothing to the request, so a test can leave out or falsify headers that request()
        // would always write correctly.
        int fd = connect();
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        HttpReply r = read_reply(fd);
        ::close(fd);
        return r;
    }

    // Without fd the request gets a connection of its own, closed after the reply. A socket passed
    // in stays open and remains the caller's, which allows several requests over one connection.
    HttpReply request(const std::string& method, const std::string& path, const std::string& body = "", int fd = -1) const {
        bool own = fd < 0;
        if (own) fd = connect();
        std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n";
        // Only POST announces a length, so a body given with another method would be sent without
        // one.
        if (method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        HttpReply r = read_reply(fd);
        if (own) ::close(fd);
        return r;
    }

    // Builds the frame: a four-byte length, the JSON header of that length, and optionally an
    // eight-byte length followed by the blob. with_blob is separate from the blob's content, so an
    // empty blob can still be sent, as eight zero bytes.
    HttpReply invoke(const std::string& cmd, const json& args, const std::string& blob = "", bool with_blob = false) const {
        std::string head = json{{"cmd", cmd}, {"args", args}}.dump();
        std::string frame(4, '\0');
        std::uint32_t n = static_cast<std::uint32_t>(head.size());
        // The length is copied in the machine's own byte order.
        std::memcpy(frame.data(), &n, 4);
        frame += head;
        if (with_blob) {
            std::uint64_t len = blob.size();
            std::string l(8, '\0');
            std::memcpy(l.data(), &len, 8);
            frame += l + blob;
        }
        return request("POST", "/__ipc/invoke", frame);
    }

    const std::filesystem::path& home() const { return home_.path(); }

private:
    // Members are destroyed after the destructor's body has run, so the child has stopped before
    // its home folder goes away.
    TempDir home_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

TEST(HttpServer, ServesTheEmbeddedFrontEnd) {
    Server s;
    HttpReply root = s.request("GET", "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_NE(root.body.find("<div id=\"root\"></div>"), std::string::npos);
    // The query is not part of the file name, and "/" gives the same page as "/index.html".
    EXPECT_EQ(s.request("GET", "/index.html?x=1").body, root.body);
    HttpReply worker = s.request("GET", "/pdf.worker.min.mjs");
    EXPECT_EQ(worker.status, 200);
    EXPECT_EQ(worker.headers["content-type"], "text/javascript; charset=utf-8");
    EXPECT_EQ(s.request("GET", "/pdfjs/cmaps/UniGB-UCS2-H.bcmap").status, 200);
    EXPECT_EQ(s.request("GET", "/missing.js").status, 404);
    EXPECT_EQ(s.request("DELETE", "/index.html").status, 405);
    EXPECT_EQ(s.stop(), 0);
}

TEST(HttpServer, ServesAFolderAndRefusesPathsOutsideIt) {
    TempDir dist;
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // server reads it.
    std::ofstream(dist.path() / "index.html") << "<p>folder</p>";
    std::filesystem::create_directories(dist.path() / "a b");
    std::ofstream(dist.path() / "a b" / "x.css") << "p{}";
    // A sibling whose name begins with the folder's own name: for a folder /tmp/d it is
    // /tmp/d-secret.txt. Comparing paths merely as string prefixes would take it for a file inside
    // the folder.
    std::ofstream(dist.path().parent_path() / (dist.path().filename().string() + "-secret.txt")) << "secret";
    Server s(dist.path().string());
    EXPECT_EQ(s.request("GET", "/").body, "<p>folder</p>");
    HttpReply css = s.request("GET", "/a%20b/x.css");
    EXPECT_EQ(css.body, "p{}");
    EXPECT_EQ(css.headers["content-type"], "text/css; charset=utf-8");
    std::string outside = "/../" + dist.path().filename().string() + "-secret.txt";
    EXPECT_EQ(s.request("GET", outside).status, 404);
    // Decodes to "/a b/../../etc/passwd", so the check for leaving the folder has to see the path
    // after decoding.
    EXPECT_EQ(s.request("GET", "/a%20b/%2e%2e/%2e%2e/etc/passwd").status, 404);
    // An escape cut short and an encoded zero byte are malformed requests, answered with 400, not
    // files that were not found.
    EXPECT_EQ(s.request("GET", "/a%2").status, 400);
    EXPECT_EQ(s.request("GET", "/a%00b").status, 400);
    std::filesystem::remove(dist.path().parent_path() / (dist.path().filename().string() + "-secret.txt"));
}

TEST(HttpServer, AnswersCommandsThroughTheFramedChannel) {
    Server s;
    HttpReply created = s.invoke("create_project", {{"name", "甲"}, {"templateId", nullptr}});
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.headers["x-quillstone-reply"], "json");
    EXPECT_EQ(created.headers.count("x-quillstone-error-kind"), 0u);
    EXPECT_EQ(json::parse(created.body)["name"], "甲");
    HttpReply listed = s.invoke("list_projects", json::object());
    // The home folder is new, so the project just created is the only one.
    EXPECT_EQ(json::parse(listed.body).size(), 1u);

    // The three failures below differ in kind: an unknown command is "internal", a missing
    // argument is "argument", and a request the command itself turns down is "refusal".
    HttpReply unknown = s.invoke("no_such_command", json::object());
    EXPECT_EQ(unknown.headers["x-quillstone-reply"], "error");
    EXPECT_EQ(unknown.body, "Command no_such_command not found");
    EXPECT_EQ(unknown.headers["x-quillstone-error-kind"], "internal");
    HttpReply bad_args = s.invoke("delete_project", json::object());
    EXPECT_EQ(bad_args.headers["x-quillstone-reply"], "error");
    EXPECT_NE(bad_args.body.find("missing required key id"), std::string::npos) << bad_args.body;
    EXPECT_EQ(bad_args.headers["x-quillstone-error-kind"], "argument");
    HttpReply refused = s.invoke("update_package_status", {{"id", 1}, {"status", "sent"}});
    EXPECT_EQ(refused.headers["x-quillstone-reply"], "error");
    EXPECT_EQ(refused.headers["x-quillstone-error-kind"], "refusal") << refused.body;

    // Two bytes are too short even for the four-byte length, so the frame is rejected with 400
    // before there is a command to run.
    HttpReply malformed = s.request("POST", "/__ipc/invoke", "xy");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(malformed.headers["x-quillstone-reply"], "error");
    EXPECT_EQ(malformed.headers["x-quillstone-error-kind"], "argument");
    EXPECT_EQ(s.request("GET", "/__ipc/invoke").status, 405);
}

TEST(HttpServer, CarriesBytesBothWays) {
    Server s;
    // The length must be given: the first byte is zero, and a string built from the bare literal
    // would be empty. The zero and 0xff also show that the bytes are not treated as text on the
    // way.
    std::string bytes("\x00\x01\xff%PDF", 7);
    // Lies in the server's home folder, where reading is allowed; /etc/hostname below lies outside
    // it and gives an error.
    auto file = s.home() / "doc.pdf";
    std::ofstream(file, std::ios::binary) << bytes;
    HttpReply read = s.invoke("plugin:fs|read_file", {{"path", file.string()}});
    EXPECT_EQ(read.headers["x-quillstone-reply"], "binary");
    EXPECT_EQ(read.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(read.body, bytes);
    HttpReply refused = s.invoke("plugin:fs|read_file", {{"path", "/etc/hostname"}});
    EXPECT_EQ(refused.headers["x-quillstone-reply"], "error");
    // A blob argument reaches the command as bytes.
    HttpReply bad_blob = s.invoke("plugin:fs|read_file", {{"path", {{"$bytes", 0}}}}, bytes, true);
    // The blob takes the place of the path. The complaint that a string was expected shows that
    // the argument was resolved and handed to the command.
    EXPECT_EQ(bad_blob.headers["x-quillstone-reply"], "error");
    EXPECT_NE(bad_blob.body.find("expected a string"), std::string::npos) << bad_blob.body;
}

TEST(HttpServer, AnswersDialogsFromTheTestScript) {
    Server s;
    // Queues answers by dialog kind. "open" holds two: a single path, and a list of paths as one
    // answer.
    HttpReply scripted = s.request(
        "POST", "/__test/dialogs",
        R"({"reset": true, "open": ["/home/u/a", ["/x", "/y"]], "save": ["/home/u/out.zip"], "confirm": [true]})");
    EXPECT_EQ(scripted.status, 200);
    EXPECT_EQ(json::parse(scripted.body)["queued"], json({{"open", 2}, {"save", 1}, {"confirm", 1}}));

    auto answer = [&](const std::string& cmd, const json& args) { return json::parse(s.invoke(cmd, args).body); };
    // Answers are taken in the order they were queued. Once a queue is empty, open and save return
    // null, as for a cancelled dialog, and a confirmation returns false.
    EXPECT_EQ(answer("plugin:dialog|open", {{"options", {{"directory", true}}}}), "/home/u/a");
    EXPECT_EQ(answer("plugin:dialog|open", {{"options", json::object()}}), json({"/x", "/y"}));
    EXPECT_EQ(answer("plugin:dialog|open", {{"options", json::object()}}), nullptr);
    EXPECT_EQ(answer("plugin:dialog|save", {{"options", json::object()}}), "/home/u/out.zip");
    EXPECT_EQ(answer("plugin:dialog|save", {{"options", json::object()}}), nullptr);
    EXPECT_EQ(answer("plugin:dialog|message", {{"message", "确定删除项目「甲」吗？"}, {"options", {{"kind", "confirm"}}}}),
              true);
    EXPECT_EQ(answer("plugin:dialog|message", {{"message", "再问一次"}, {"options", {{"kind", "confirm"}}}}), false);
    // A message of kind "error" is answered true although the queue of confirmations is empty, so
    // it does not depend on that queue.
    EXPECT_EQ(answer("plugin:dialog|message", {{"message", "删除项目失败: x"}, {"options", {{"kind", "error"}}}}), true);

    json calls = json::parse(s.request("GET", "/__test/dialogs").body)["calls"];
    // Three open, two save and three message calls, recorded in order. Index 5 is therefore the
    // first confirmation and index 7 the error message.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0], json({{"kind", "open"}, {"options", {{"directory", true}}}}));
    EXPECT_EQ(calls[5]["kind"], "confirm");
    EXPECT_EQ(calls[5]["message"], "确定删除项目「甲」吗？");
    EXPECT_EQ(calls[7], json({{"kind", "message"}, {"message", "删除项目失败: x"}, {"options", {{"kind", "error"}}}}));

    // Confirmations must be booleans and the script must be an object; anything else is refused
    // with 400.
    EXPECT_EQ(s.request("POST", "/__test/dialogs", R"({"confirm": ["yes"]})").status, 400);
    EXPECT_EQ(s.request("POST", "/__test/dialogs", "[]").status, 400);
    s.request("POST", "/__test/dialogs", R"({"reset": true})");
    EXPECT_EQ(json::parse(s.request("GET", "/__test/dialogs").body)["calls"], json::array());
}

TEST(HttpServer, KeepsConnectionsAliveAndStopsWhenStdinCloses) {
    Server s;
    int fd = s.connect();
    // All three requests use the same socket, so the second and third succeed only if the server
    // left it open.
    for (int i = 0; i < 3; ++i) {
        HttpReply r = s.request("GET", "/index.html", "", fd);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers["connection"], "keep-alive");
    }
    // An idle open connection does not keep the server from stopping.
    EXPECT_EQ(s.stop(), 0);
    char c;
    // Zero means the server closed the connection, a negative value that it was reset; either
    // shows that it is gone.
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
}

TEST(HttpServer, AnswersOnlyRequestsAddressedToItself) {
    Server s;
    std::string frame = "{\"cmd\":\"list_projects\",\"args\":{}}";
    // The frame is built by hand, low byte first. The header is 33 bytes long, so the length fits
    // in the first byte and the other three are zero.
    std::string body = std::string(1, static_cast<char>(frame.size())) + std::string(3, '\0') + frame;
    auto post = [&](const std::string& headers) {
        return s.raw("POST /__ipc/invoke HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
    };
    // Keeps the colon, as in ":40213", so it can be put straight after another host name.
    const std::string port = s.host().substr(s.host().find(':'));
    struct Case {
        std::string headers;
        int status;
    } cases[] = {
        {"Host: " + s.host() + "\r\n", 200},
        {"Host: localhost" + port + "\r\n", 200},
        {"Host: " + s.host() + "\r\nOrigin: http://" + s.host() + "\r\n", 200},
        {"Host: " + s.host() + "\r\nOrigin: http://evil.example\r\n", 403},
        {"Host: " + s.host() + "\r\nOrigin: null\r\n", 403},
        {"Host: " + s.host() + "\r\nOrigin: http://127.0.0.1:1\r\n", 403},
        {"Host: localhost" + port + "\r\nOrigin: http://" + s.host() + "\r\n", 403},
        {"Host: evil.example" + port + "\r\n", 403},
        {"Host: 127.0.0.1\r\n", 403},
        {"", 403},
    };
    for (const auto& c : cases) {
        HttpReply r = post(c.headers);
        EXPECT_EQ(r.status, c.status) << c.headers;
        if (c.status == 200) {
            // An empty project list shows that the command really ran, not just that the request
            // was let in.
            EXPECT_EQ(r.body, "[]") << c.headers;
        }
    }
    // Files too: a page of another site cannot read the front end either.
    EXPECT_EQ(s.raw("GET / HTTP/1.1\r\nHost: evil.example" + port + "\r\n\r\n").status, 403);
    EXPECT_EQ(s.raw("POST /__test/dialogs HTTP/1.1\r\nHost: " + s.host() +
                    "\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}")
                  .status,
              403);
}

TEST(HttpServer, NestedFrameHeaderIsRefusedAndTheServerGoesOn) {
    Server s;
    // The extra member "x" holds 200000 arrays inside one another, far above the limit of 256. The
    // text is otherwise well formed, so depth is the only reason to refuse it.
    std::string head = "{\"cmd\":\"list_projects\",\"args\":{},\"x\":" + std::string(200000, '[') +
                       std::string(200000, ']') + "}";
    std::string frame(4, '\0');
    auto n = static_cast<std::uint32_t>(head.size());
    std::memcpy(frame.data(), &n, 4);
    // Framed here and sent through request(), because invoke() builds its header from a command
    // and its arguments and has no place for this text.
    HttpReply r = s.request("POST", "/__ipc/invoke", frame + head);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "invalid request: JSON nesting deeper than 256 levels");
    // Answered by the same process, so the deep nesting neither ended it nor exhausted its stack.
    EXPECT_EQ(s.invoke("list_projects", json::object()).body, "[]");
}

}  // namespace
}  // namespace qs::test
