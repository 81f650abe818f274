/*
 * Runs PDF requests in child processes and talks to each over a socket pair, one JSON text per
 * request and one per answer. Constructing a PdfHelper takes an idle process or just a free slot;
 * call starts a process when there is none, sends the request and waits; the destructor puts the
 * process back or frees the slot. One mutex guards the pool's lists, counts and limits, and it
 * must not be held while a process is started or ended, because both steps lock it themselves. A
 * generation number, raised at each change of limits, marks older processes as not to be reused.
 */
#include "commands/pdf_helper.hpp"

#include "pdfhelper/protocol.hpp"
#include "shell/log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace qs::commands {

namespace {

constexpr std::string_view kLogTarget = "pdf_helper";

// The whole text must be a number of zero or more, or the fallback stands: "45.5" gives 45.5,
// while "30s" stops strtod at the "s" and "-1" fails the sign test, so both give the fallback.
double env_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    double d = std::strtod(v, &end);
    return end && *end == '\0' && d >= 0 ? d : fallback;
}

PdfHelperLimits limits_from_env() {
    PdfHelperLimits l;
    // The cast drops a fraction, so "512.9" becomes 512. The number of processes has no variable
    // here and keeps its default.
    l.memory_mib = static_cast<std::uint64_t>(env_number("QS_PDF_HELPER_MEMORY_MIB", static_cast<double>(l.memory_mib)));
    l.base_seconds = env_number("QS_PDF_JOB_SECONDS", l.base_seconds);
    l.seconds_per_gib = env_number("QS_PDF_JOB_SECONDS_PER_GIB", l.seconds_per_gib);
    return l;
}

// The helper's executable: QS_PDF_HELPER, else quillstone-pdf beside the
// running executable.
std::string helper_path() {
    if (const char* v = std::getenv("QS_PDF_HELPER"); v && *v) return v;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "quillstone-pdf";
    return (self.parent_path() / "quillstone-pdf").string();
}

std::string ending_text(int status) {
    if (WIFSIGNALED(status)) {
        // sigabbrev_np leaves out the "SIG" prefix (KILL for SIGKILL) and returns null for a
        // signal it has no name for; the number is written then.
        const char* name = sigabbrev_np(WTERMSIG(status));
        return std::string("ended by signal ") + (name ? std::string("SIG") + name : std::to_string(WTERMSIG(status)));
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

}  // namespace

struct PdfHelper::Process {
    pid_t pid = -1;
    int sock = -1;
    unsigned generation = 0;
    bool holds_source = false;

    // Ends the process (killed unless it has already ended) and answers how
    // it ended.
    std::string end(bool kill);
    ~Process() { end(true); }
};

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<PdfHelper::Process>> idle;
    std::vector<pid_t> pids;
    // Counts slots rather than processes: a PdfHelper that has not made its first call is counted
    // but has no pid in the list yet.
    unsigned live = 0;  // held or idle
    unsigned generation = 0;
    PdfHelperLimits limits = limits_from_env();
};

// Never destroyed: at the app's end each helper sees its socket close and
// ends by itself.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

// Starts one helper with its memory bound as an argument and records its pid. The caller must not
// hold the pool's mutex, which is locked below.
std::unique_ptr<PdfHelper::Process> spawn_helper(std::uint64_t memory_mib, unsigned generation) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error(std::string("PDF helper: socketpair: ") + std::strerror(errno));
    // The child's end is moved to descriptor 3 in the child; taken from a
    // number above it first, so that the move always clears close-on-exec.
    int child = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
    const std::string path = helper_path();
    const std::string memory = std::to_string(memory_mib);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--memory-mib"), const_cast<char*>(memory.c_str()),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child, pdfhelper::kSocketFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A spawned process inherits the calling thread's blocked signals and any ignored ones. The
    // child gets an empty mask and default actions, whatever this program has set for itself.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int err = child < 0 ? errno : ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its copy of the child's end; while it stayed open, the helper's exit
    // would not show as a closed socket here.
    if (child >= 0) ::close(child);
    if (err != 0) {
        ::close(pair[0]);
        throw std::runtime_error("PDF helper " + path + " could not be started: " + std::strerror(err));
    }
    auto p = std::make_unique<PdfHelper::Process>();
    p->pid = pid;
    p->sock = pair[0];
    p->generation = generation;
    {
        std::lock_guard lock(pool().mutex);
        pool().pids.push_back(pid);
    }
    log::info(kLogTarget, "PDF helper started (pid " + std::to_string(pid) + ")");
    return p;
}

}  // namespace

std::string PdfHelper::Process::end(bool kill) {
    // A pid of -1 marks a process already reaped, so the destructor may run after an explicit end
    // without waiting twice.
    if (pid < 0) return "";
    // Closed before the wait: without a kill, the closed socket is what tells a helper that is
    // still running to finish, and waitpid would otherwise block on it.
    if (sock >= 0) ::close(sock);
    sock = -1;
    // A helper that has already exited keeps its pid until waitpid reaps it, so the signal cannot
    // hit another process, and the status still tells its own ending.
    if (kill) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(pool().mutex);
        auto& pids = pool().pids;
        std::erase(pids, pid);
    }
    pid = -1;
    return ending_text(status);
}

void set_pdf_helper_limits(const PdfHelperLimits& limits) {
    // Declared outside the locked block so that the idle processes are destroyed after the mutex
    // is released; their destructor locks it again, and std::mutex is not recursive.
    std::vector<std::unique_ptr<PdfHelper::Process>> ended;
    {
        std::lock_guard lock(pool().mutex);
        pool().limits = limits;
        ++pool().generation;
        ended.swap(pool().idle);
        pool().live -= static_cast<unsigned>(ended.size());
    }
    // Several waiters may now go on, since ending idle helpers frees slots and the new limit may
    // be higher.
    pool().freed.notify_all();
}

PdfHelperLimits pdf_helper_limits() {
    std::lock_guard lock(pool().mutex);
    return pool().limits;
}

std::vector<pid_t> pdf_helper_pids() {
    std::lock_guard lock(pool().mutex);
    return pool().pids;
}

// Only reserves a place and may block until another PdfHelper is given back; the first call starts
// the process if no idle one was taken. A limit of 0 processes counts as 1, or the wait could
// never end.
PdfHelper::PdfHelper() {
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    p.freed.wait(lock, [&] { return !p.idle.empty() || p.live < std::max(1u, p.limits.processes); });
    if (!p.idle.empty()) {
        process_ = std::move(p.idle.back());
        p.idle.pop_back();
    } else {
        ++p.live;
    }
}

PdfHelper::~PdfHelper() {
    if (process_ && process_->pid >= 0 && process_->holds_source) {
        // The source it holds (its parsed objects) is let go at once.
        try {
            // With a source size of 0 only base_seconds applies. If the helper crashes or overruns
            // here, call has already dropped process_, and the code below frees the slot. An
            // exception must not leave the destructor.
            call(json{{"op", "close"}}, {}, 0);
        } catch (...) {
        }
    }
    Pool& p = pool();
    std::unique_ptr<Process> ended;
    {
        std::lock_guard lock(p.mutex);
        // Going idle keeps the slot counted in live. A process started under an older generation,
        // or none at all, gives the slot up instead, and the next call elsewhere starts a new one.
        if (process_ && process_->pid >= 0 && process_->generation == p.generation) {
            p.idle.push_back(std::move(process_));
        } else {
            ended = std::move(process_);
            --p.live;
        }
    }
    p.freed.notify_one();
}

HelperReply PdfHelper::call(const json& request, const std::vector<int>& fds, std::int64_t source_size) {
    const PdfHelperLimits limits = pdf_helper_limits();
    // With the replace handler, invalid UTF-8 in the request becomes the replacement character
    // instead of making dump throw.
    const std::string text = request.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string about = request.value("about", "");
    HelperReply reply;
    for (int attempt = 0;; ++attempt) {
        if (!process_ || process_->pid < 0) {
            unsigned generation;
            {
                std::lock_guard lock(pool().mutex);
                generation = pool().generation;
            }
            process_ = spawn_helper(limits.memory_mib, generation);
        }
        int err = pdfhelper::send_message(process_->sock, text, fds);
        if (err == 0) break;
        // A helper that ended while idle is replaced once.
        std::string ending = process_->end(true);
        log::warn(kLogTarget, "PDF helper found ended (" + ending + ") before a request");
        process_.reset();
        if (attempt > 0) throw std::runtime_error(std::string("PDF helper: request not sent: ") + std::strerror(err));
    }
    process_->holds_source = request.value("op", "") == "open";

    using Clock = std::chrono::steady_clock;
    // With the default limits a source of 512 MiB gets 30 + 120 * 0.5 = 90 seconds. The steady
    // clock keeps changes of the system time from moving the deadline.
    const double seconds = limits.base_seconds + limits.seconds_per_gib * static_cast<double>(source_size) / (1 << 30);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    pollfd pfd{process_->sock, POLLIN, 0};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            reply.outcome = HelperOutcome::Overran;
            reply.ending = "killed after " + std::to_string(static_cast<long long>(seconds)) + " s";
            process_->end(true);
            process_.reset();
            log::error(kLogTarget, about + ": the PDF helper took too long and was " + reply.ending);
            return reply;
        }
        // Each wait is at most a minute, which keeps the value within int; the loop then works out
        // the time left again, also after a signal interrupts poll.
        int n = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n > 0) break;
        if (n < 0 && errno != EINTR) break;
    }
    std::string answer;
    std::vector<int> got_fds;
    int got = pdfhelper::receive_message(process_->sock, answer, got_fds);
    // No descriptor is expected back, so those received are closed to avoid leaking them.
    for (int fd : got_fds) ::close(fd);
    if (got <= 0) {
        reply.outcome = HelperOutcome::Crashed;
        // Not killed, so that the ending shows the helper's own signal or exit status and not a
        // SIGKILL sent from here.
        reply.ending = process_->end(false);
        process_.reset();
        log::error(kLogTarget, about + ": the PDF helper " + reply.ending + " during the request");
        return reply;
    }
    reply.value = json::parse(answer, nullptr, false);
    if (reply.value.is_discarded() || !reply.value.is_object()) throw std::runtime_error("PDF helper: unreadable answer");
    if (auto w = reply.value.find("warnings"); w != reply.value.end() && w->is_array())
        for (const auto& line : *w)
            if (line.is_string()) log::warn("pdf_file", line.get<std::string>());
    peak_kib_ = reply.value.value("peak_kib", 0LL);
    // Checked last, so a refused request still has its warnings logged and its peak memory
    // recorded.
    if (auto r = reply.value.find("refused"); r != reply.value.end())
        throw std::logic_error("PDF helper refused the request: " + r->dump());
    return reply;
}

}  // namespace qs::commands
