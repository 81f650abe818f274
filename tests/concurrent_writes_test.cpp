// Writers that meet: many commands at once in one process, and two
// processes on one database file. A write that finds the database locked
// waits for the busy timeout; it is never refused at once.
#include "classification_fixture.hpp"
#include "support.hpp"

#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using qs::json;
using qs::test::Fixture;
using qs::test::TestApp;

namespace {

using Clock = std::chrono::steady_clock;

// The connections' busy timeout; a refusal before it is a fault.
constexpr double kBusyTimeoutMs = 5000;

struct Call {
    std::string cmd;
    json args;
};

struct Outcome {
    std::string cmd;
    bool ok = false;
    std::string err;
    std::string kind;
    double ms = 0;
};

// Sends every call at once through the dispatcher, as the page's channel
// does, and times each from its hand-over to its reply. At most `in_flight`
// calls are out at a time, so that the time is the command's and not a
// queue's.
std::vector<Outcome> send_all(TestApp& t, const std::vector<Call>& calls, std::size_t in_flight) {
    std::vector<Outcome> out(calls.size());
    std::mutex m;
    std::condition_variable cv;
    std::size_t out_now = 0, done = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        {
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return out_now < in_flight; });
            ++out_now;
        }
        auto started = Clock::now();
        qs::shell::Invocation inv;
        inv.name = calls[i].cmd;
        inv.args = calls[i].args;
        inv.reply = [&, i, started](qs::shell::Reply r) {
            Outcome o{calls[i].cmd, r.ok, r.ok ? "" : r.body, r.ok ? "" : std::string(qs::shell::error_kind_name(r.kind)),
                      std::chrono::duration<double, std::milli>(Clock::now() - started).count()};
            std::lock_guard g(m);
            out[i] = std::move(o);
            --out_now;
            ++done;
            cv.notify_all();
        };
        qs::shell::dispatch(t.app(), std::move(inv));
    }
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done == calls.size(); });
    return out;
}

// Every refusal that came before the busy timeout, described.
std::vector<std::string> early_refusals(const std::vector<Outcome>& outcomes) {
    std::vector<std::string> early;
    for (const auto& o : outcomes) {
        if (!o.ok && o.ms < kBusyTimeoutMs * 0.98)
            early.push_back(o.cmd + " after " + std::to_string(static_cast<int>(o.ms)) + " ms: " + o.err);
    }
    return early;
}

json import_args(std::int64_t project, int i) {
    std::string name = "f" + std::to_string(i) + ".pdf";
    return {{"projectId", project}, {"filePath", "/tmp/tender/" + name},   {"fileName", name}, {"pageCount", 3},
            {"fileSize", 1000 + i}, {"md5", "digest-" + std::to_string(i)}};
}

// A mix of the writes the page sends: imports, chapters saved as drafts and
// one by one, classifications, disciplines, projects and deletes.
std::vector<Call> mixed_writes(std::int64_t project, const std::vector<std::int64_t>& docs, int count, int salt) {
    std::vector<Call> calls;
    for (int i = 0; i < count; ++i) {
        std::int64_t doc = docs[static_cast<std::size_t>(i) % docs.size()];
        int tag = salt * 100000 + i;
        switch (i % 6) {
            case 0:
                calls.push_back({"import_pdf", import_args(project, tag)});
                break;
            case 1:
                calls.push_back({"save_section_drafts",
                                 {{"sourceDocumentId", doc},
                                  {"replaceExisting", true},
                                  {"drafts",
                                   {{{"name", "a"}, {"startPage", 1}, {"endPage", 2}, {"sectionType", "unassigned"}},
                                    {{"name", "b"}, {"startPage", 3}, {"endPage", 4}, {"sectionType", "unassigned"}}}}}});
                break;
            case 2:
                calls.push_back({"create_discipline", {{"projectId", project}, {"name", "专业" + std::to_string(tag)}}});
                break;
            case 3:
                calls.push_back({"update_document_classification",
                                 {{"id", doc},
                                  {"classificationLevel", "project"},
                                  {"disciplineId", nullptr},
                                  {"subdisciplineId", nullptr}}});
                break;
            case 4:
                calls.push_back({"create_project", {{"name", "P" + std::to_string(tag)}, {"templateId", nullptr}}});
                break;
            default:
                calls.push_back(
                    {"update_project", {{"id", project}, {"name", "项目"}, {"description", "d" + std::to_string(tag)}}});
                break;
        }
    }
    return calls;
}

std::string as_lines(const std::vector<Call>& calls) {
    std::ostringstream in;
    for (std::size_t i = 0; i < calls.size(); ++i)
        in << json{{"id", i}, {"cmd", calls[i].cmd}, {"args", calls[i].args}}.dump() << "\n";
    return in.str();
}

// The replies of a headless run that were refusals, described.
std::vector<std::string> refused_lines(const std::string& out, std::size_t& replies) {
    std::vector<std::string> refused;
    std::istringstream lines(out);
    std::string line;
    replies = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        ++replies;
        json r = json::parse(line);
        if (!r.contains("ok")) refused.push_back(line);
    }
    return refused;
}

}  // namespace

// The headless runner starts every line of its input at once, as a page
// sending a folder's imports together would: each one is stored.
TEST(ConcurrentWrites, FiveThousandImportsAtOnceAreAllStored) {
    TestApp t;
    Fixture f{t.pool()};
    auto project = f.project();
    std::vector<Call> calls;
    for (int i = 0; i < 5000; ++i) calls.push_back({"import_pdf", import_args(project, i)});
    auto run = qs::test::run_headless(t.home(), as_lines(calls));
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t replies = 0;
    EXPECT_EQ(refused_lines(run.out, replies), std::vector<std::string>{});
    EXPECT_EQ(replies, calls.size());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM source_documents WHERE project_id = ?", {project}), 5000);
}

TEST(ConcurrentWrites, TwoProcessesMixingWritesBothWait) {
    TestApp t;
    Fixture f{t.pool()};
    auto project = f.project();
    std::vector<std::int64_t> docs;
    for (int i = 0; i < 20; ++i)
        docs.push_back(f.document(project, {.file_name = "d" + std::to_string(i) + ".pdf", .page_count = 10}));

    // The other process's thousand writes, every line at once, while this
    // process sends its own thousand.
    auto theirs = mixed_writes(project, docs, 1000, 2);
    auto other = std::async(std::launch::async, [&] { return qs::test::run_headless(t.home(), as_lines(theirs)); });
    auto outcomes = send_all(t, mixed_writes(project, docs, 1000, 1), 32);
    auto run = other.get();

    EXPECT_EQ(early_refusals(outcomes), std::vector<std::string>{});
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t replies = 0;
    EXPECT_EQ(refused_lines(run.out, replies), std::vector<std::string>{});
    EXPECT_EQ(replies, theirs.size());
    // One project of the fixture and 166 of each side (every sixth call from the fifth on).
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM projects"), 1 + 2 * 166);
}
