// The backbone: argument decoding, dispatch, the pool, migrations, logging.
#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "shell/args.hpp"
#include "shell/ipc.hpp"
#include "shell/log.hpp"
#include "shell/util.hpp"
#include "../bench/large_project.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <thread>

using qs::json;
using qs::test::TempDir;
using qs::test::TestApp;

namespace {

// Reads in binary so that CRLF and every other byte come back unchanged, which the byte-for-byte
// check of the migration files relies on. A file that cannot be opened gives an empty string, not
// an error, so a missing log shows up as a text that was not found.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Gives the text of the argument error that a strict integer read of `key` raises, or an empty
// string when the value is accepted. No declaration is passed to Args here, so only the value is
// judged. An exception of another type is not caught and fails the calling test.
std::string arg_error(const char* key, json args) {
    try {
        qs::Args a("update_project", args);
        a.i64(key);
    } catch (const qs::ArgError& e) {
        return e.text();
    }
    return "";
}

}  // namespace

// Integer arguments are judged by their JSON type and their range, with no conversion from a
// number that merely has a whole value.
TEST(Args, IntegersAreStrict) {
    EXPECT_EQ(arg_error("id", json::parse(R"({"id": 5})")), "");
    // The two ends of the signed 64-bit range are accepted; the rejected list below holds the
    // value one past the upper end. That value still fits an unsigned 64-bit integer, so the JSON
    // parser takes it as an integer and the accessor itself has to check the range. 5.0 and 1e3
    // are whole but parse as floating point, so they are refused by type.
    EXPECT_EQ(arg_error("id", json::parse(R"({"id": -9223372036854775808})")), "");
    EXPECT_EQ(arg_error("id", json::parse(R"({"id": 9223372036854775807})")), "");
    for (const char* bad : {R"({"id": 5.0})", R"({"id": "5"})", R"({"id": true})", R"({"id": 9223372036854775808})",
                            R"({"id": [5]})", R"({"id": null})", R"({"id": 1e3})"}) {
        std::string text = arg_error("id", json::parse(bad));
        // rfind with position 0 is a starts-with test. The end of the text differs with the bad
        // value, so only the shared beginning is compared here.
        EXPECT_EQ(text.rfind("invalid args `id` for command `update_project`: ", 0), 0u) << bad << " -> " << text;
    }
    // A key that is absent has its own wording, unlike a null, which is only held to the common
    // beginning above.
    EXPECT_EQ(arg_error("id", json::object()),
              "invalid args `id` for command `update_project`: command update_project missing required key id");
}

// For an optional read, null and a missing key both mean none, while an empty string is a value of
// its own. A required read refuses the same null.
TEST(Args, OptionalsAndTexts) {
    json obj = json::parse(R"({"a": null, "b": "", "c": 7, "n": "x"})");
    qs::Args a("create_project", obj);
    EXPECT_FALSE(a.opt_i64("a").has_value());
    EXPECT_FALSE(a.opt_i64("missing").has_value());
    EXPECT_EQ(a.opt_i64("c"), 7);
    ASSERT_TRUE(a.opt_text("b").has_value());
    EXPECT_EQ(*a.opt_text("b"), "");
    EXPECT_FALSE(a.opt_text("a").has_value());
    EXPECT_THROW(a.text("a"), qs::ArgError);
    EXPECT_THROW(a.boolean("n"), qs::ArgError);
}

// A long array of small numbers is packed into binary while it is parsed. The accessors must
// therefore give the same answer for both forms, whichever one the parser chose.
TEST(Args, ByteArraysFromJsonAndBinary) {
    std::string big = "{\"data\":[";
    // Writes 0 to 255 over and over, 1000 numbers in all, with no comma after the last one.
    // Element 300 is then 300 - 256 = 44, which the check below uses to show that the order
    // survives.
    for (int i = 0; i < 1000; ++i) big += std::to_string(i % 256) + (i + 1 < 1000 ? "," : "");
    big += "],\"small\":[1,2,3],\"mixed\":[1,\"x\",2]}";
    json obj = qs::parse_compact(big);
    // The 1000 numbers are packed, the three-element array stays an array, and so does the one
    // with a string in it. The mixed array keeps its 3 elements, so giving up on packing part way
    // loses nothing already read.
    EXPECT_TRUE(obj["data"].is_binary());
    EXPECT_TRUE(obj["small"].is_array());
    EXPECT_EQ(obj["mixed"].size(), 3u);
    qs::Args a("save_pdf_bytes", obj);
    auto data = a.bytes("data");
    ASSERT_EQ(data.size(), 1000u);
    EXPECT_EQ(data[300], 300 % 256);
    EXPECT_EQ(a.bytes("small"), (std::vector<std::uint8_t>{1, 2, 3}));
    // 256 is one past the largest byte. It has to be refused and not cut down to 0, which would
    // change the stored file without a word.
    json bad = json::parse(R"({"data": [1, 256]})");
    qs::Args b("save_pdf_bytes", bad);
    EXPECT_THROW(b.bytes("data"), qs::ArgError);
    // A list of ids can happen to hold only small numbers and is then packed like file data. The
    // integer list accessor has to unpack it again, or a large selection with low ids would be
    // refused.
    json ids = qs::parse_compact(big);
    qs::Args c("set_package_items", ids);
    EXPECT_EQ(c.i64_array("data").size(), 1000u);
}

// A command reads only what its table entry declares, each key through the
// declared accessor; anything else is the command's fault (an internal
// error), while a declared read of a bad value stays the caller's argument
// error.
TEST(Args, ReadsAreCheckedAgainstTheDeclaration) {
    using qs::ArgRead;
    // The kind in each entry fixes which accessor may read the key. The array stays in scope for
    // the whole test because Args is given a pointer to it and a length.
    constexpr qs::ArgSpec decl[] = {
        {"id", ArgRead::I64, "i64"}, {"name", ArgRead::OptText, "string?"}, {"names", ArgRead::Value, "string[]"}};
    // `extra` is present and a good integer, so the failure of its read below can come only from
    // the missing declaration and not from the value.
    json obj = json::parse(R"({"id": 1, "name": "x", "names": [], "extra": 2})");
    qs::Args a("update_project", obj, {decl, std::size(decl)});
    EXPECT_EQ(a.i64("id"), 1);
    EXPECT_EQ(a.opt_text("name"), "x");
    EXPECT_TRUE(a.required("names").is_array());
    // Each entry pairs a key with an accessor its declaration does not allow. They are wrapped in
    // std::function so that one loop can run them and name the one that did not throw.
    const std::pair<const char*, std::function<void()>> outside[] = {
        {"undeclared key", [&] { a.i64("extra"); }},
        {"optional read of a required key", [&] { a.opt_i64("id"); }},
        {"required read of an optional key", [&] { a.text("name"); }},
        {"typed read of a structured key", [&] { a.i64_array("names"); }},
        {"raw read of a typed key", [&] { a.optional("id"); }},
        {"bytes of a typed key", [&] { a.bytes("id"); }},
    };
    for (const auto& [what, read] : outside) EXPECT_THROW(read(), std::logic_error) << what;

    // Both reads below use the declared accessor. The string "1" for an integer and the absent
    // `names` are thus faults of the caller, and the exception is the argument error and not
    // std::logic_error.
    json wrong = json::parse(R"({"id": "1"})");
    qs::Args b("update_project", wrong, {decl, std::size(decl)});
    EXPECT_THROW(b.i64("id"), qs::ArgError);
    EXPECT_THROW(b.required("names"), qs::ArgError);
}

// The command table hands each command its declaration: a read outside it
// is answered as an internal error, not as a refusal of the caller's
// arguments.
TEST(Dispatch, AReadOutsideTheDeclarationIsAnInternalError) {
    TestApp t;
    // A lambda without captures converts to the plain function pointer that run_command takes. The
    // test can so run a body of its own under the declaration of a real command.
    qs::ojson (*reads_project_id)(qs::shell::AppHandle&, qs::Args&) = [](qs::shell::AppHandle&, qs::Args& a) {
        return qs::ojson(a.i64("projectId"));
    };
    // Both keys are present and valid, so the two calls differ only in whether delete_project
    // declares the key they read.
    json args = {{"projectId", 1}, {"id", 1}};
    qs::shell::Reply r = qs::app::run_command(t.app(), reads_project_id, "delete_project", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "internal error: command delete_project read the undeclared argument projectId");
    EXPECT_EQ(r.kind, qs::shell::ErrorKind::Internal);
    qs::ojson (*reads_id)(qs::shell::AppHandle&, qs::Args&) = [](qs::shell::AppHandle&, qs::Args& a) {
        return qs::ojson(a.i64("id"));
    };
    r = qs::app::run_command(t.app(), reads_id, "delete_project", args);
    EXPECT_TRUE(r.ok) << r.body;
    // The reply body is JSON text, so the integer 1 arrives as the string "1".
    EXPECT_EQ(r.body, "1");
}

// A command's own failure (a refusal or busy) is checked against the texts
// its entry lists, the shared helpers' and its own, "{}" standing for any
// text: in strict mode (the tests) a text outside them is an internal error
// naming the command and the text; otherwise (the app) it goes to the page
// unchanged, its kind kept.
TEST(Dispatch, FailureTextsAreCheckedAgainstTheDeclaration) {
    using qs::shell::ErrorKind;
    TestApp t(/*with_logger=*/true);
    // The failing body has to be a plain function pointer and cannot capture anything. The text
    // and kind it throws are therefore statics, which the loop below sets before each call.
    static std::string text;
    static ErrorKind kind;
    qs::ojson (*fails)(qs::shell::AppHandle&, qs::Args&) = [](qs::shell::AppHandle&, qs::Args&) -> qs::ojson {
        throw qs::commands::CommandError(text, kind);
    };
    struct Case {
        const char* cmd;
        const char* text;
        ErrorKind kind;
        bool declared;
    };
    // Declared texts stand beside near misses that differ in a quote, a missing ending or an added
    // beginning, so a template must match from the first character to the last. The discipline
    // with the empty name shows that "{}" also matches nothing at all. The text for a database
    // that is not loaded is good for create_discipline but not for check_path_exists, so the
    // shared texts depend on the command.
    const Case cases[] = {
        {"update_package_status", "状态无效: 必须为 'draft' 或 'exported'", ErrorKind::Refusal, true},
        {"update_package_status", "状态无效", ErrorKind::Refusal, false},
        {"create_discipline", "专业 '电气' 已存在", ErrorKind::Refusal, true},
        {"create_discipline", "专业 '' 已存在", ErrorKind::Refusal, true},
        {"create_discipline", "专业 电气 已存在", ErrorKind::Refusal, false},
        {"create_discipline", "创建专业失败: database is locked", ErrorKind::Busy, true},
        {"create_discipline", "数据库未加载", ErrorKind::Refusal, true},
        {"create_discipline", "创建项目失败: no such table", ErrorKind::Refusal, false},
        {"create_section", "第 1-2 页已被其他章节占用", ErrorKind::Refusal, true},
        {"create_section", "第 1-2 页已被占用", ErrorKind::Refusal, false},
        {"extract_pdf_pages", "章节页码超出文件页数: a.pdf p3-9（共 5 页）", ErrorKind::Refusal, true},
        {"extract_pdf_pages", "章节页码超出文件页数: a.pdf p3-9", ErrorKind::Refusal, false},
        {"extract_pdf_pages", "路径无效: 不允许包含'..'", ErrorKind::Refusal, true},
        {"copy_document_file",
         "源文件无法读取: a.pdf: 不能读取此文件: /x/a.pdf（它不在主目录中，也不是在打开对话框中选择的）", ErrorKind::Refusal,
         true},
        {"copy_document_file", "读取 源文件无法读取: a.pdf: x", ErrorKind::Refusal, false},
        {"check_path_exists", "数据库未加载", ErrorKind::Refusal, false},
    };
    json args = json::object();
    // Runs the same cases in both modes. The loop ends with strict mode off, and the setting
    // belongs to the process and not to one app, so it has to be switched back on after the loop
    // or later tests would miss undeclared texts.
    for (bool strict : {true, false}) {
        qs::app::set_strict_failure_texts(strict);
        for (const Case& c : cases) {
            text = c.text;
            kind = c.kind;
            qs::shell::Reply r = qs::app::run_command(t.app(), fails, c.cmd, args);
            EXPECT_FALSE(r.ok);
            // A declared text passes unchanged in either mode, and outside strict mode an
            // undeclared one does too. Only an undeclared text in strict mode is replaced, and its
            // kind then becomes Internal whatever the command threw.
            if (c.declared || !strict) {
                EXPECT_EQ(r.body, c.text) << c.cmd << (strict ? " strict" : "");
                EXPECT_EQ(r.kind, c.kind) << c.cmd << ": " << c.text;
            } else {
                EXPECT_EQ(r.body, std::string("internal error: command ") + c.cmd +
                                      " answered the undeclared failure text " + c.text);
                EXPECT_EQ(r.kind, ErrorKind::Internal) << c.cmd << ": " << c.text;
            }
        }
    }
    qs::app::set_strict_failure_texts(true);
    // Outside strict mode the text is logged as a warning.
    auto log = slurp(t.home() / ".local/share/com.brackwater.quillstone/logs/Quillstone.log");
    // The newline in the searched text matters: 状态无效 is also the beginning of the declared text,
    // so without it a record of the longer text would match as well.
    EXPECT_NE(log.find("[quillstone_lib][WARN] command update_package_status answered the undeclared failure text "
                       "状态无效\n"),
              std::string::npos)
        << log;

    // The contract prints the helpers' texts, then the command's own.
    EXPECT_EQ(qs::app::command_contract()["update_package_status"]["failures"],
              qs::ojson({"数据库未加载", "状态无效: 必须为 'draft' 或 'exported'", "更新文档包状态失败: {}"}));
}

// The frame is a 4-byte header length, the JSON header, then an 8-byte length and the bytes of the
// blob, with both lengths lowest byte first. The object {"$bytes":0} in the header marks where
// blob 0 is put in among the arguments.
TEST(Ipc, FrameCarriesBlobsAsBinaryArguments) {
    std::string header = R"({"cmd":"save_pdf_bytes","args":{"filePath":"/x","data":{"$bytes":0}}})";
    std::string frame;
    // Appends the low n bytes of v, lowest first. A length of 3 written with n = 8 becomes 03
    // followed by seven zero bytes.
    auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) frame += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(header.size(), 4);
    frame += header;
    put(3, 8);
    // The bytes are appended as a C string, which ends at the first zero byte, so the sample has
    // none. The 0xff is not valid UTF-8 and shows that a blob is not handled as text.
    frame += "\x01\x02\xff";
    qs::shell::Invocation inv = qs::shell::decode_ipc_frame(frame);
    EXPECT_EQ(inv.name, "save_pdf_bytes");
    ASSERT_TRUE(inv.args["data"].is_binary());
    EXPECT_EQ(inv.args["data"].get_binary().size(), 3u);
    // With the last byte cut off, the blob still claims 3 bytes but only 2 are left. The whole
    // frame has to be refused, since a shortened blob would otherwise be saved as a complete file.
    EXPECT_THROW(qs::shell::decode_ipc_frame(frame.substr(0, frame.size() - 1)), std::invalid_argument);
}

TEST(Json, InvalidUtf8IsReplacedInReplies) {
    // The literal is split after \xff because a hex escape takes every hex digit that follows it,
    // and the b would become part of the number.
    qs::ojson v = std::string(
        "a\xff"
        "b");
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. One bad byte becomes one
    // such character and its neighbours stay, so a single damaged name does not make the whole
    // reply fail.
    EXPECT_EQ(qs::dump_json(v),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

// A lookup takes neither another letter case, nor a trailing space, nor a beginning of a name, nor
// a name with something added. In the other direction, every name in the list must be found.
TEST(Dispatch, NamesMatchExactly) {
    TestApp t;
    for (const char* name : {"List_projects", "list_projects ", "list_project", "", "list_template_classification_rulesX"}) {
        EXPECT_EQ(t.err(name), std::string("Command ") + name + " not found");
    }
    for (auto n : qs::app::command_names()) EXPECT_NE(qs::app::find_command(n), nullptr) << n;
    // Argument keys that the command does not declare are ignored, and null arguments count as an
    // empty object.
    EXPECT_EQ(t.ok("list_projects", json::parse(R"({"unused": 1})")), json::array());
    EXPECT_EQ(t.ok("list_projects", nullptr), json::array());
}

// Calls every listed command through the dispatcher, so that a name which is listed but not wired
// up is noticed, and then tries lengths just outside the range the names span.
TEST(Dispatch, EveryNameReachesItsCommandAndNoOtherLengthDoes) {
    TestApp t;
    // Both start as the first name and the loop only narrows them, so the list must not be empty.
    // The views point into the names and are copied to strings before they are changed.
    std::string_view shortest = qs::app::command_names().front(), longest = shortest;
    for (auto n : qs::app::command_names()) {
        if (n.size() < shortest.size()) shortest = n;
        if (n.size() > longest.size()) longest = n;
        // With empty arguments the command itself answers (a value or its
        // own argument error), never the table's "not found".
        auto r = t.call(std::string(n), json::object());
        EXPECT_NE(r.err, "Command " + std::string(n) + " not found") << n;
    }
    // One byte shorter than the shortest name, one byte longer than the longest.
    for (const std::string& name : {std::string(shortest.substr(0, shortest.size() - 1)), std::string(longest) + "s"}) {
        EXPECT_EQ(t.err(name), "Command " + name + " not found");
    }
}

// Every error reply names its kind beside its unchanged text: the caller's
// arguments, the command's own refusal, or a fault of the application (the
// busy database: Pool.WriterBlockedByAnotherProcessFailsAfterBusyTimeout).
TEST(Dispatch, ErrorsCarryTheirKind) {
    TestApp t;
    struct Case {
        const char* cmd;
        json args;
        const char* kind;
    };
    // The cases cover three kinds, judged by whose fault the failure is. Project 999 does not
    // exist, so the insert fails inside the database, yet the command reports it in its own words
    // and it counts as a refusal.
    const Case cases[] = {
        {"create_project", json::object(), "argument"},
        {"delete_project", {{"id", "1"}}, "argument"},
        {"update_package_status", {{"id", 1}, {"status", "sent"}}, "refusal"},
        // A database failure other than a busy one, in the command's text.
        {"create_discipline", {{"projectId", 999}, {"name", "d"}}, "refusal"},
        {"plugin:fs|read_file", {{"path", "/etc/hostname"}}, "refusal"},
        {"plugin:fs|read_file", {{"path", 1}}, "argument"},
        {"No_such", json::object(), "internal"},
    };
    for (const Case& c : cases) {
        auto r = t.call(c.cmd, c.args);
        EXPECT_FALSE(r.ok) << c.cmd;
        EXPECT_EQ(r.kind, c.kind) << c.cmd << " " << c.args.dump() << ": " << r.err;
    }
    // The same path was answered with a refusal while the plugin command was granted. Without the
    // grant the command counts as unknown, and the kind changes to internal.
    t.app().context.granted.clear();
    EXPECT_EQ(t.call("plugin:fs|read_file", {{"path", "/etc/hostname"}}).kind, "internal");
}

// The grant is checked before the command is run, so the reply does not depend on the path.
TEST(Dispatch, PluginCommandsNeedAGrant) {
    TestApp t;
    t.app().context.granted.clear();
    EXPECT_EQ(t.err("plugin:fs|read_file", {{"path", "/etc/passwd"}}), "plugin:fs|read_file not allowed. Command not found");
}

// A plugin call is found by its plugin's declarations and reads its
// arguments through them: a refused or missing argument is the argument
// error the command table's commands answer, a name the plugin does not
// declare is unknown even when granted, and absent options reach the dialog
// as none.
TEST(Dispatch, PluginCommandsReadTheirDeclaredArguments) {
    TestApp t;
    // Collects what reaches the dialogs. It has to stay empty through all the refused calls, which
    // shows that the arguments are checked before a dialog is opened.
    std::vector<json> seen;
    t.app().dialogs.open = [&](const json& o) {
        seen.push_back(o);
        return json(nullptr);
    };
    t.app().dialogs.message = [&](const std::string& m, const json& o) {
        seen.push_back({{"message", m}, {"options", o}});
        return json(true);
    };
    // These two names are granted on purpose. Their rejection below can then come only from the
    // plugin's declarations, not from a missing grant.
    t.app().context.granted.push_back("plugin:dialog|pick");
    t.app().context.granted.push_back("plugin:dialog");
    struct Case {
        const char* cmd;
        json args;
        const char* kind;
        std::string err;
    };
    // The texts name the command without its plugin prefix, `read_file` and not
    // `plugin:fs|read_file`, while the text for an unknown command keeps the full name.
    const Case cases[] = {
        {"plugin:fs|read_file",
         {{"path", 1}},
         "argument",
         "invalid args `path` for command `read_file`: invalid type: integer `1`, expected a string"},
        {"plugin:fs|read_file", json::object(), "argument",
         "invalid args `path` for command `read_file`: command read_file missing required key path"},
        {"plugin:dialog|message",
         {{"options", {{"kind", "info"}}}},
         "argument",
         "invalid args `message` for command `message`: command message missing required key message"},
        {"plugin:dialog|message",
         {{"message", 7}},
         "argument",
         "invalid args `message` for command `message`: invalid type: integer `7`, expected a string"},
        {"plugin:dialog|pick", json::object(), "internal", "plugin:dialog|pick not allowed. Command not found"},
        {"plugin:dialog", json::object(), "internal", "plugin:dialog not allowed. Command not found"},
    };
    for (const Case& c : cases) {
        auto r = t.call(c.cmd, c.args);
        EXPECT_EQ(r.kind, c.kind) << c.cmd << " " << c.args.dump();
        EXPECT_EQ(r.err, c.err) << c.cmd << " " << c.args.dump();
    }
    EXPECT_TRUE(seen.empty());
    // No options and null options both reach the dialog as an empty object, so the handlers need
    // no separate case for null. The open handler returns null, and that is passed on as a
    // successful reply.
    EXPECT_EQ(t.ok("plugin:dialog|open"), nullptr);
    EXPECT_EQ(t.ok("plugin:dialog|open", {{"options", nullptr}}), nullptr);
    EXPECT_EQ(t.ok("plugin:dialog|message", {{"message", "已保存"}}), true);
    EXPECT_EQ(seen,
              (std::vector<json>{json::object(), json::object(), {{"message", "已保存"}, {"options", json::object()}}}));
}

// The scope is decided by where a path leads and not by how it is written: a file below the home
// folder is read, while a way out through .. or through a link is refused.
TEST(Dispatch, FileReadStaysBelowHome) {
    TestApp t;
    std::ofstream(t.home() / "a.bin", std::ios::binary) << "abc";
    auto r = t.call("plugin:fs|read_file", {{"path", (t.home() / "a.bin").string()}});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.value.get_binary().size(), 3u);
    EXPECT_FALSE(t.call("plugin:fs|read_file", {{"path", "/etc/hostname"}}).ok);
    EXPECT_FALSE(t.call("plugin:fs|read_file", {{"path", (t.home() / ".." / "x").string()}}).ok);
    // The path begins with the home folder, so comparing its text alone would accept it. The link
    // has to be followed before the place is judged.
    std::filesystem::create_symlink("/etc", t.home() / "etc-link");
    EXPECT_FALSE(t.call("plugin:fs|read_file", {{"path", (t.home() / "etc-link/hostname").string()}}).ok);
}

// dispatch_quick answers a short read-only command on the calling thread
// with exactly the reply dispatch gives; every other command still goes to
// a worker.
TEST(Dispatch, QuickCommandsRunOnTheCallingThreadWithTheSameReply) {
    TestApp t;
    auto project = t.ok("create_project", {{"name", "p"}})["id"].get<std::int64_t>();
    t.ok("create_discipline", {{"projectId", project}, {"name", "电气"}});
    auto tmpl = t.ok("ensure_default_template")["id"];
    std::ofstream(t.home() / "a.pdf") << "%PDF";
    // One object holds the keys that the quick commands may ask for, because undeclared keys are
    // ignored. A new quick command with another required key would only have its error reply
    // compared here until the key is added.
    json args = {
        {"projectId", project}, {"templateId", tmpl}, {"sourceDocumentId", 1}, {"path", (t.home() / "a.pdf").string()}};
    // Counts the commands that were really checked. If the quick list were empty the loop would
    // pass without testing anything, and the check after it catches that.
    int quick = 0;
    for (auto name : qs::app::command_names()) {
        if (!qs::app::is_quick_command(name)) continue;
        ++quick;
        // The second set of arguments has a projectId of the wrong type and nothing else, so error
        // replies are compared as well as successful ones.
        for (const json& a : {args, json{{"projectId", "x"}}}) {
            std::promise<std::pair<qs::shell::Reply, std::thread::id>> done;
            qs::shell::Invocation inv;
            inv.name = std::string(name);
            inv.args = a;
            // The thread is noted inside the reply callback, where the work was done. The callback
            // holds a reference to the local promise, so the future is waited for before the
            // promise goes out of scope.
            inv.reply = [&done](qs::shell::Reply r) { done.set_value({std::move(r), std::this_thread::get_id()}); };
            qs::shell::dispatch_quick(t.app(), std::move(inv));
            auto [reply, thread] = done.get_future().get();
            EXPECT_EQ(thread, std::this_thread::get_id()) << name;
            auto expected = t.call(std::string(name), a);
            EXPECT_EQ(reply.ok, expected.ok) << name;
            // A successful body is JSON text and is parsed before the comparison, while an error
            // body is plain text and would not parse. Each side is brought to the form that fits
            // its own outcome.
            EXPECT_EQ(reply.ok ? json::parse(reply.body) : json(reply.body),
                      expected.ok ? expected.value : json(expected.err))
                << name;
        }
    }
    EXPECT_GT(quick, 0);
    // Commands that list documents or touch a path have to leave the calling thread even when they
    // are sent through dispatch_quick.
    for (auto [name, a] : {std::pair{"list_documents", json{{"projectId", project}}},
                           std::pair{"check_file_exists", json{{"filePath", (t.home() / "a.pdf").string()}}},
                           std::pair{"check_path_exists", json{{"path", t.home().string()}}}}) {
        std::promise<std::thread::id> other;
        qs::shell::Invocation inv;
        inv.name = name;
        inv.args = a;
        inv.reply = [&other](qs::shell::Reply) { other.set_value(std::this_thread::get_id()); };
        qs::shell::dispatch_quick(t.app(), std::move(inv));
        EXPECT_NE(other.get_future().get(), std::this_thread::get_id()) << name;
    }
}

// The quick list holds only commands that read small tables: each one
// answers on a connection that cannot write, over a project of 10,000
// documents, well within a bound; none takes a path or a folder (a file
// check can hang on an unreachable mount and would hold the channel).
TEST(Dispatch, QuickCommandsOnlyReadAndStayFastOnALargeProject) {
    TestApp t;
    auto pool = t.pool();
    auto ids = qs::bench::build_large_project(pool, {10000, 1000, 40});
    // Supplies a real value for each argument name. The smallest ids are taken from the child
    // tables, so the chosen document has sections and the chosen discipline has subdisciplines,
    // and the timed queries have rows to read. An unknown key gives null, which the loop below
    // reports as a value to be added here.
    auto value_of = [&](const std::string& key) -> json {
        if (key == "projectId") return ids.project;
        if (key == "templateId") return ids.template_id;
        if (key == "sourceDocumentId")
            return pool.fetch_one("SELECT MIN(source_document_id) AS id FROM sections").get<std::int64_t>("id");
        if (key == "templateDisciplineId")
            return pool.fetch_one("SELECT MIN(template_discipline_id) AS id FROM template_subdisciplines")
                .get<std::int64_t>("id");
        return nullptr;
    };
    auto contract = qs::app::command_contract();
    std::string db_key = "sqlite:quillstone.db";
    qs::sql::Pool writable;
    {
        // Swaps the app's pool for a read-only one under the lock that guards the pool map. The
        // writable pool is kept so that it can be put back, and `pool` still refers to it, which
        // lets value_of go on reading.
        std::unique_lock g(t.app().sql.lock);
        auto& slot = t.app().sql.pools.at(db_key);
        writable = slot;
        slot = qs::sql::Pool::open(t.db_file(), {.read_only = true});
    }
    int quick = 0;
    for (auto name : qs::app::command_names()) {
        const auto& declared = contract.at(std::string(name)).at("args");
        bool takes_a_place = false;
        for (const auto& [key, type] : declared.items()) {
            // The words are matched inside the key and with regard to case, so both spellings are
            // listed: "path" alone would miss filePath. The flag is worked out for every command
            // but judged only for quick ones.
            for (const char* word : {"path", "Path", "folder", "Folder", "Dir"})
                if (key.find(word) != std::string::npos) takes_a_place = true;
        }
        if (!qs::app::is_quick_command(name)) continue;
        ++quick;
        EXPECT_FALSE(takes_a_place) << name << " takes a path or a folder";
        json args = json::object();
        for (const auto& [key, type] : declared.items()) {
            args[key] = value_of(key);
            ASSERT_FALSE(args[key].is_null()) << name << ": give the test a value for " << key;
        }
        // The fastest of five runs is kept. A pause of the machine can slow one run without saying
        // anything about the command, while a command that is really slow is slow in all five. The
        // duration is cut down to whole milliseconds, so 49.9 ms counts as 49 and passes.
        auto best = std::chrono::steady_clock::duration::max();
        for (int run = 0; run < 5; ++run) {
            std::promise<qs::shell::Reply> done;
            qs::shell::Invocation inv;
            inv.name = std::string(name);
            inv.args = args;
            // The reply comes back through a promise even though the call is answered on this
            // thread, so the test would also work, and still measure the full time, if a command
            // went to a worker.
            inv.reply = [&done](qs::shell::Reply r) { done.set_value(std::move(r)); };
            auto start = std::chrono::steady_clock::now();
            qs::shell::dispatch_quick(t.app(), std::move(inv));
            auto reply = done.get_future().get();
            best = std::min(best, std::chrono::steady_clock::now() - start);
            ASSERT_TRUE(reply.ok) << name << ": " << reply.body;
        }
        // Well under a millisecond on a quiet machine; the bound leaves room
        // for a loaded one and for the sanitizers.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(best).count(), 50) << name;
    }
    EXPECT_GT(quick, 0);
    {
        std::unique_lock g(t.app().sql.lock);
        // The writable pool goes back before the test ends, under the same lock as the first swap,
        // so the app is taken down in the state in which it was set up.
        t.app().sql.pools.at(db_key) = writable;
    }
    // The read-only connection refuses a write, so a writing command on the
    // list would have failed above.
    auto ro = qs::sql::Pool::open(t.db_file(), {.read_only = true});
    // Checks the check itself: if the read-only option had no effect, the loop above would pass
    // for a command that writes.
    EXPECT_THROW(ro.execute("UPDATE projects SET name = 'x'"), qs::sql::Failure);
    ro.close();
}

// Sends 500 calls without waiting between them and counts the replies per call as well as in
// total. A call answered twice and another left unanswered would give the right total but the
// wrong single counts.
TEST(Dispatch, ConcurrentCallsAreEachAnsweredOnce) {
    TestApp t;
    t.ok("create_project", {{"name", "p"}});
    constexpr int kCalls = 500;
    std::atomic<int> answered{0};
    // Atomics can be neither copied nor moved, so the vector gets its full size when it is built
    // and must not grow. Callbacks on several threads write to its elements at once.
    std::vector<std::atomic<int>> per_call(kCalls);
    std::mutex m;
    std::condition_variable cv;
    for (int i = 0; i < kCalls; ++i) {
        qs::shell::Invocation inv;
        // Mostly reads; a few writes, which SQLite serialises (each waits for
        // the file lock at most the busy timeout).
        bool write = i % 10 == 0;
        inv.name = write ? "create_project" : "list_projects";
        inv.args = write ? json{{"name", "n" + std::to_string(i)}} : json::object();
        // `i` is captured by value because the callback may run after the loop has moved on;
        // everything else is captured by reference and has to outlive the last callback.
        inv.reply = [&, i](qs::shell::Reply r) {
            EXPECT_TRUE(r.ok) << r.body;
            per_call[i]++;
            // The count is raised without the lock, but the wake-up is sent while holding it. The
            // waiting thread holds the same mutex from its test of the count until it sleeps, so
            // the wake-up cannot fall between the two and be lost.
            if (++answered == kCalls) {
                std::lock_guard g(m);
                cv.notify_all();
            }
        };
        qs::shell::dispatch(t.app(), std::move(inv));
    }
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return answered == kCalls; }));
    // The lock has to be released before the workers are drained. The last callback may still be
    // waiting for this mutex, and drain would then wait for a worker that cannot finish.
    lk.unlock();
    // The count can be seen as complete while the last callback is still about to take the mutex.
    // Draining waits for it, so the locals it refers to are still alive, and a second reply to
    // some call would be counted by then.
    t.app().workers.drain();
    for (auto& c : per_call) EXPECT_EQ(c.load(), 1);
    // Every tenth call writes, which is 50 of the 500, and one project was there before: 51 rows.
    EXPECT_EQ(t.ok("list_projects").size(), 1u + kCalls / 10);
}

// The pools' readers step their rows without a process-wide lock around
// each of SQLite's allocations: its memory counts are off once a pool is
// open, so nothing counts what a list holds.
TEST(Pool, SqliteKeepsNoMemoryCounts) {
    TestApp t;
    t.ok("create_project", {{"name", "p"}});
    EXPECT_EQ(t.ok("list_projects").size(), 1u);
    // With its memory statistics off, SQLite reports 0 for both values however much it has
    // allocated. The list is read first so that the zeros do not simply mean that no memory was
    // used yet.
    EXPECT_EQ(sqlite3_memory_used(), 0);
    EXPECT_EQ(sqlite3_memory_highwater(0), 0);
}

TEST(Pool, MissingPoolAnswersDatabaseNotLoaded) {
    TestApp t;
    {
        // Removes the pool as if the database had not been opened. The command must answer with an
        // error text and not fail on the missing map entry.
        std::unique_lock g(t.app().sql.lock);
        t.app().sql.pools.clear();
    }
    EXPECT_EQ(t.err("list_projects"), "数据库未加载");
}

// The lock is held by a real second process and for longer than the busy timeout, so the write has
// to wait, give up and report the busy kind. The pipe fixes the order: the write starts only once
// the lock is held.
TEST(Pool, WriterBlockedByAnotherProcessFailsAfterBusyTimeout) {
    TestApp t;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // Another process holds the database's exclusive lock for 8 seconds.
        sqlite3* db = nullptr;
        // The child opens a connection of its own after the fork, because SQLite connections must
        // not be carried into a forked process.
        sqlite3_open(t.db_file().c_str(), &db);
        int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        // Tells the parent whether the lock was taken. If it was not, the parent stops at once and
        // does not time a write that nothing blocks.
        char c = rc == SQLITE_OK ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        sleep(8);
        // _exit ends the child without running destructors or exit handlers, which belong to the
        // parent's test run and were only copied by the fork.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has written its byte. Without this wait the write could run before
    // the lock exists and succeed.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    auto started = std::chrono::steady_clock::now();
    auto r = t.call("create_project", {{"name", "x"}});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The child is ended and reaped before the results are checked, so a failed check leaves no
    // process behind and the database is unlocked for the clean-up.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "创建项目失败: 数据库正被其他操作占用（数据库错误码 5）");
    EXPECT_EQ(r.kind, "busy");
    // At least 4.5 seconds shows that the write waited for its busy timeout and was not refused at
    // once. Less than 8 shows that it gave up while the child still held the lock.
    EXPECT_GE(secs, 4.5);
    EXPECT_LT(secs, 8.0);
}

// With both connections handed out, a third request first runs into its time limit; a later one is
// served when a connection comes back during the wait.
TEST(Pool, AcquireTimesOutWhenAllConnectionsAreHeld) {
    TempDir dir;
    qs::sql::PoolOptions o;
    o.max_connections = 2;
    o.acquire_timeout = std::chrono::milliseconds(200);
    auto pool = qs::sql::Pool::open(dir.path() / "p.db", o);
    auto a = pool.acquire();
    auto b = pool.acquire();
    try {
        pool.acquire();
        FAIL() << "expected a timeout";
    } catch (const qs::sql::Failure& f) {
        EXPECT_EQ(f.text(), "pool timed out while waiting for an open connection");
    }
    // The connection is moved into a local of the thread and goes back to the pool when that local
    // is destroyed, about 50 ms later. That is within the 200 ms limit, so the acquire below is
    // woken by the return and does not time out.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        qs::sql::Conn gone = std::move(a);
    });
    auto c = pool.acquire();  // handed over by the release
    release.join();
    pool.close();
}

namespace {
// The version a migration file carries in its name ("0012_add_x.sql" is 12),
// or -1 for a name without one.
std::int64_t file_version(const std::string& name) {
    // Counts the leading digits. "0012_add_x.sql" has four, the next character is an underscore,
    // and "0012" read as decimal is 12. A name that consists only of digits, or has something
    // other than an underscore after them, gives -1.
    std::size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    if (digits == 0 || digits >= name.size() || name[digits] != '_') return -1;
    return std::stoll(name.substr(0, digits));
}
}  // namespace

// Compares the migrations in four places: the list in the program, the files in the folder, the
// rows recorded in a new database and the schema that results. A migration left out of one of them
// fails here.
TEST(Migrations, FreshDatabaseHasEveryListedMigration) {
    TestApp t;
    auto rows = t.pool().fetch_all("SELECT version, description, success, checksum FROM schema_migrations ORDER BY version");
    auto list = qs::app::migrations();
    ASSERT_FALSE(list.empty());
    // The loop below uses one index for both the rows and the list, so their lengths must agree
    // before it starts.
    ASSERT_EQ(rows.size(), list.size());
    // Every file of the folder is a listed migration, embedded byte for byte.
    std::map<std::int64_t, std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(QS_SOURCE_DIR) / "migrations")) {
        std::int64_t version = file_version(e.path().filename().string());
        // A file whose name carries no version gives -1 and stops the test, so the folder may hold
        // nothing but migrations.
        ASSERT_GT(version, 0) << e.path();
        EXPECT_TRUE(files.emplace(version, e.path()).second) << "two files of version " << version;
    }
    EXPECT_EQ(files.size(), list.size()) << "a file of the folder is missing from the list";
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].version);
        // Versions without gaps, together with equal counts and a file found for each version,
        // mean that every file matches exactly one list entry.
        EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i + 1)) << "versions count up from 1";
        EXPECT_EQ(rows[i].get<std::int64_t>("version"), list[i].version);
        EXPECT_EQ(rows[i].get<std::string>("description"), list[i].description);
        EXPECT_EQ(rows[i].get<std::int64_t>("success"), 1);
        EXPECT_EQ(rows[i].get<qs::sql::Blob>("checksum"), qs::sql::sha384(list[i].sql));
        // The checksum is taken over the exact text, so line endings converted by an editor or a
        // checkout would change it, and databases that already ran the migration would refuse to
        // start.
        EXPECT_NE(list[i].sql.find("\r\n"), std::string_view::npos) << "migration texts keep CRLF";
        auto file = files.find(list[i].version);
        ASSERT_NE(file, files.end()) << "no file of this version";
        EXPECT_EQ(slurp(file->second), std::string(list[i].sql)) << "embedded byte for byte";
    }
    std::vector<std::string> names;
    for (auto& r : t.pool().fetch_all(
             "SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
        names.push_back(r.get<std::string>("name"));
    }
    // The schema the migrations leave: its tables and indexes by name, no
    // more and no fewer.
    std::vector<std::string> want = {
        // tables
        "disciplines", "package_items", "packages", "projects", "schema_migrations", "sections", "source_documents",
        "subdisciplines", "template_classification_rules", "template_disciplines", "template_section_patterns",
        "template_subdisciplines", "templates",
        // indexes
        "idx_package_items_package", "idx_package_items_section", "idx_package_items_source_doc",
        "idx_package_items_unique_document", "idx_package_items_unique_section", "idx_packages_discipline",
        "idx_packages_project", "idx_projects_template_id", "idx_sections_classification_discipline",
        "idx_sections_classification_subdiscipline", "idx_sections_source_doc", "idx_source_docs_project",
        "idx_source_docs_project_imported", "idx_source_documents_classification_discipline",
        "idx_source_documents_classification_subdiscipline", "idx_source_documents_matched_rule",
        "idx_subdisciplines_discipline", "idx_template_classification_rules_target_discipline",
        "idx_template_classification_rules_target_subdiscipline", "idx_template_classification_rules_template",
        "idx_template_disciplines_template", "idx_template_section_patterns_template",
        "idx_template_subdisciplines_template_discipline"};
    // The query sorts by bytes, as std::sort does for strings, so sorting the expected names gives
    // the same order and the list above can stay grouped by kind.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
}

// A migration that has shipped is never edited: every database that ran it
// stores its checksum and refuses to start once the text differs. Each
// shipped file's SHA-384 is pinned here; a new migration appends its row.
TEST(Migrations, ShippedTextsAreUnchanged) {
    const std::map<std::int64_t, std::string> shipped = {
        {1, "a8c12503f3c5d63262b3e7844b6fac800c5f0a19095a94ce95891bbc1fc4bf367d9b7039b9edb4694d6d4fb7705bb076"},
        {2, "2104dff350c4618981099f35b80c95a3fe5f43b6276690e74244b6f1eded3aaf0fe5355175f894affe9ba05183fb61e9"},
        {3, "320b862866b085a2832c2044f93da717c82d34702f1b1f5a7979e97a6fc710a2a92b49d7979d19462bb92b483495f439"},
        {4, "1b2c8f1f41aea616931c76c704305ca61adad26873ae4819fa000c519dea147b0d2b0bfa3d67d339799ff70d7c10e7b4"},
        {5, "5a42af60a718d451000ed7e922c5f1b2ddd7cb845018026aaadd936175dcfec98aada701cce3e1d3352ea460063335d6"},
        {6, "b4d41940068c123dbeadff120811a0fe2cff521fecaeafff4b1e5a1bef984304793453193b334c078371d4c6e0f058e7"},
        {7, "d4e0df8de570aa2455367cc0a3f3ac50f18018ddabc46f1a6858fb1c9ea01dc59cfa51808cbf0f3388cc18e08f7a78c8"},
        {8, "ec44116fa4c89d08e8c7d2f20f2b56249f5be3b7456f8018063449118517c3bcb2ac47e690e42b2d489a29de531b1bf7"},
    };
    auto list = qs::app::migrations();
    // The sizes are compared first because the lookup below throws for a version without a row,
    // which would hide the instruction in this message.
    ASSERT_EQ(list.size(), shipped.size()) << "a new migration appends its checksum to this table";
    for (const auto& m : list) {
        auto digest = qs::sql::sha384(m.sql);
        std::string hex;
        // Turns the digest into lower-case hex, high half first. The byte 0xa8 gives 10 and 8,
        // written as "a8", which is how the first row begins. The byte must be unsigned, or the
        // shift would give a negative index from 0x80 on.
        for (unsigned char b : digest) {
            static const char* kDigits = "0123456789abcdef";
            hex += kDigits[b >> 4];
            hex += kDigits[b & 15];
        }
        EXPECT_EQ(hex, shipped.at(m.version)) << "migration " << m.version << " was edited after it shipped";
    }
}

// A database the earlier migrations built, whatever version it stopped at,
// is brought to the current schema: the same tables and indexes as a fresh
// one, every migration recorded.
TEST(Migrations, EveryEarlierVersionMigratesToTheCurrentSchema) {
    // Describes a schema as lines such as "table projects", sorted by type and name. Only names
    // are compared, so a column that differs between two databases is not noticed here.
    auto schema = [](qs::sql::Pool& pool) {
        std::vector<std::string> out;
        for (auto& r : pool.fetch_all("SELECT type || ' ' || name AS n FROM sqlite_master WHERE name NOT LIKE "
                                      "'sqlite_%' ORDER BY type, name"))
            out.push_back(r.get<std::string>("n"));
        return out;
    };
    auto all = qs::app::migrations();
    TempDir dir;
    auto fresh = qs::sql::Pool::open(dir.path() / "fresh.db");
    qs::sql::migrate(fresh, all);
    auto want = schema(fresh);
    fresh.close();
    // k is the number of migrations the older database has already run. It stops one short of the
    // full list, since a database with all of them has nothing left to run.
    for (std::size_t k = 1; k < all.size(); ++k) {
        SCOPED_TRACE(k);
        auto pool = qs::sql::Pool::open(dir.path() / ("v" + std::to_string(k) + ".db"));
        qs::sql::migrate(pool, std::vector<qs::sql::Migration>(all.begin(), all.begin() + static_cast<long>(k)));
        // The rows use only columns that exist after the first migration, so the same statements
        // work for every k. They are there so that later migrations have data to carry over.
        pool.execute("INSERT INTO projects (name, created_at, updated_at) VALUES ('p', 't', 't')");
        pool.execute(
            "INSERT INTO source_documents (project_id, file_path, file_name, md5, imported_at) VALUES (1, '/a.pdf', "
            "'a.pdf', 'm', 't')");
        // The full list is passed, including the first k that were already run. Those have to be
        // recognised and skipped, because creating their tables again would fail.
        qs::sql::migrate(pool, all);
        EXPECT_EQ(schema(pool), want);
        EXPECT_EQ(pool.fetch_one("SELECT COUNT(*) AS n FROM schema_migrations WHERE success = 1").get<std::int64_t>("n"),
                  static_cast<std::int64_t>(all.size()));
        EXPECT_EQ(pool.fetch_one("SELECT file_name FROM source_documents").get<std::string>("file_name"), "a.pdf");
        pool.close();
    }
}

// A parent row deleted looks up its children by the foreign key (to cascade,
// to set null, or to refuse): each key needs a full index that starts with
// it, or every deleted parent scans the child table.
TEST(Migrations, EveryForeignKeyLeadsAnIndex) {
    TestApp t;
    auto pool = t.pool();
    std::vector<std::string> missing;
    for (auto& table : pool.fetch_all("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
        auto name = table.get<std::string>("name");
        std::set<std::string> leading;
        for (auto& index : pool.fetch_all("SELECT name, partial FROM pragma_index_list(?)", {name})) {
            // A partial index covers only the rows that meet its condition, so it cannot serve a
            // search over all children of a parent and does not count.
            if (index.get<std::int64_t>("partial") != 0) continue;
            // Position 0 is the first column of the index. A foreign key further back does not
            // help, because an index is searched from its first column on.
            auto first = pool.fetch_optional("SELECT name FROM pragma_index_info(?) WHERE seqno = 0",
                                             {index.get<std::string>("name")});
            if (first) leading.insert(first->get<std::string>("name"));
        }
        for (auto& fk : pool.fetch_all("SELECT \"from\" AS col FROM pragma_foreign_key_list(?)", {name})) {
            auto col = fk.get<std::string>("col");
            if (!leading.count(col)) missing.push_back(name + "." + col);
        }
    }
    EXPECT_EQ(missing, std::vector<std::string>{});
}

// Fills a database at version 2, runs the remaining migrations and checks that the old package
// item keeps its values and that the rebuilt table takes document items.
TEST(Migrations, PackageItemsSurviveTheRebuild) {
    TempDir dir;
    auto all = qs::app::migrations();
    auto pool = qs::sql::Pool::open(dir.path() / "m.db");
    qs::sql::migrate(pool, {all[0], all[1]});
    pool.execute("INSERT INTO projects (name, created_at, updated_at) VALUES ('p', 't', 't')");
    pool.execute(
        "INSERT INTO source_documents (project_id, file_path, file_name, md5, imported_at) VALUES (1, '/a.pdf', 'a.pdf', "
        "'m', 't')");
    pool.execute(
        "INSERT INTO sections (source_document_id, name, start_page, end_page, section_type) VALUES (1, 's', 1, 2, "
        "'unassigned')");
    pool.execute("INSERT INTO disciplines (project_id, name) VALUES (1, 'd')");
    pool.execute(
        "INSERT INTO packages (project_id, discipline_id, name, created_at, updated_at) VALUES (1, 1, 'k', 't', 't')");
    // Id 7 and position 3 are picked so that a copy which numbered the rows anew or left the
    // position at a default would show.
    pool.execute("INSERT INTO package_items (id, package_id, section_id, sort_order) VALUES (7, 1, 1, 3)");
    // At version 2 the table cannot yet hold a document item. The same insert succeeds after the
    // migrations, which shows that they made the difference.
    EXPECT_THROW(
        pool.execute("INSERT INTO package_items (package_id, item_type, source_document_id) VALUES (1, 'document', 1)"),
        qs::sql::Failure);
    qs::sql::migrate(pool, all);
    auto row = pool.fetch_one(
        "SELECT id, package_id, item_type, section_id, source_document_id, sort_order FROM package_items");
    EXPECT_EQ(row.get<std::int64_t>("id"), 7);
    // The old row had no item type when it was written, so the migration has to fill in "section"
    // for it.
    EXPECT_EQ(row.get<std::string>("item_type"), "section");
    EXPECT_EQ(row.get<std::int64_t>("sort_order"), 3);
    pool.execute("INSERT INTO package_items (package_id, item_type, source_document_id) VALUES (1, 'document', 1)");
    // The new row gets 7 + 1 = 8, so numbering goes on after the ids that were carried over.
    EXPECT_EQ(pool.fetch_one("SELECT MAX(id) AS m FROM package_items").get<std::int64_t>("m"), 8);
    try {
        // Section 1 is already in package 1. Code 2067 is SQLite's unique constraint error, so the
        // insert fails for the repeated section and not for some other rule of the table.
        pool.execute("INSERT INTO package_items (package_id, item_type, section_id) VALUES (1, 'section', 1)");
        FAIL();
    } catch (const qs::sql::Failure& f) {
        EXPECT_NE(f.text().find("(code: 2067)"), std::string::npos) << f.text();
    }
    pool.close();
}

TEST(Migrations, AFailingMigrationLeavesNoTrace) {
    TempDir dir;
    auto all = qs::app::migrations();
    auto pool = qs::sql::Pool::open(dir.path() / "m.db");
    qs::sql::migrate(pool, all);
    // The first statement succeeds and the second fails because its table does not exist. The
    // table created by the first has to be rolled back as well, or the next attempt would stop on
    // a table that already exists.
    std::string bad = "CREATE TABLE extra (id INTEGER);\r\nINSERT INTO nowhere VALUES (1);\r\n";
    auto more = all;
    more.push_back({all.back().version + 1, "broken", bad});
    EXPECT_THROW(qs::sql::migrate(pool, more), qs::sql::Failure);
    EXPECT_EQ(pool.fetch_one("SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'extra'").get<std::int64_t>("n"), 0);
    // The count is unchanged, so the failed migration is not recorded, not even as a failed row,
    // and the earlier ones stay recorded.
    EXPECT_EQ(pool.fetch_one("SELECT COUNT(*) AS n FROM schema_migrations").get<std::int64_t>("n"),
              static_cast<std::int64_t>(all.size()));
    pool.close();
}

// Each case builds a good database with a first run, changes one row of the migration records and
// starts again. The second run must stop with the reason and not work on a schema it cannot vouch
// for.
TEST(Migrations, RefusedStatesEndStartUpWith101) {
    struct Case {
        const char* name;
        const char* sql;
        const char* message;
    } cases[] = {
        {"tampered checksum", "UPDATE schema_migrations SET checksum = X'00' WHERE version = 3",
         "migration 3 was previously applied but has been modified"},
        {"unknown version", "INSERT INTO schema_migrations VALUES (999, 'x', 't', 1, X'00', 0)",
         "migration 999 was previously applied but is missing"},
        {"failed row", "UPDATE schema_migrations SET success = 0 WHERE version = 2", "migration 2 is partially applied"},
    };
    for (const auto& c : cases) {
        TempDir home;
        // Input without any request still makes the program open and migrate its database, which
        // gives the case something to change.
        auto first = qs::test::run_headless(home.path(), "");
        ASSERT_EQ(first.status, 0) << first.err;
        auto db = home.path() / ".config/com.brackwater.quillstone/quillstone.db";
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        ASSERT_EQ(sqlite3_exec(h, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
        // The connection is closed before the second run, so that run meets the changed row and
        // not a file still in use.
        sqlite3_close(h);
        // A valid request is sent, so the empty output checked below means that start-up stopped
        // before any command was answered.
        auto second = qs::test::run_headless(home.path(), R"({"id":1,"cmd":"list_projects"})"
                                                          "\n");
        EXPECT_EQ(second.status, 101) << c.name;
        EXPECT_EQ(second.out, "") << c.name;
        EXPECT_NE(second.err.find(c.message), std::string::npos) << c.name << ": " << second.err;
    }
}

// A plain file takes the place of the database folder, so neither the folder nor the database in
// it can be created. That has to end the program with the same status as a refused migration.
TEST(Startup, UnopenableDatabaseFolderEndsWith101) {
    TempDir home;
    std::filesystem::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config/com.brackwater.quillstone") << "a file where the folder belongs";
    auto r = qs::test::run_headless(home.path(), "");
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.err.find("sql"), std::string::npos) << r.err;
}

TEST(Logging, LineFormatAndRotation) {
    TempDir dir;
    auto file = dir.path() / "logs" / "Quillstone.log";
    // 86399 is the last second of the first day, so the date and the time are both checked at
    // their edge.
    EXPECT_EQ(qs::log::format_line(86399, "quillstone_lib", qs::log::Level::Info, "Quillstone starting"),
              "[1970-01-01][23:59:59][quillstone_lib][INFO] Quillstone starting\n");
    qs::log::write(qs::log::Level::Info, "t", "dropped: no logger yet");
    // The last value is the size limit in bytes: a record that would take the file past 40000
    // starts a new file.
    qs::log::install({nullptr, file, 40000});
    // A sample with a one-character message, used to measure the fixed part of a record. The
    // sample is 34 bytes long, so the fixed part is 33, and since the time stamp has a fixed width
    // this also holds for records with the current time.
    std::string line = qs::log::format_line(0, "t", qs::log::Level::Warn, "x");
    // Fill the file to 39990 bytes, then a 40-byte record starts a new file.
    std::string filler(39990 - (line.size() - 1), 'f');
    qs::log::write(qs::log::Level::Warn, "t", filler);
    EXPECT_EQ(std::filesystem::file_size(file), 39990u);
    // 40 - 33 leaves 7 letters for a record of exactly 40 bytes. 39990 + 40 is 40030 and over the
    // limit, so the file afterwards holds this record alone.
    std::string forty(40 - (line.size() - 1), 'y');
    qs::log::write(qs::log::Level::Warn, "t", forty);
    std::string content = slurp(file);
    EXPECT_EQ(content.size(), 40u);
    EXPECT_TRUE(std::regex_match(content, std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[t\]\[WARN\] y+\n)")))
        << content;
    // This record is larger than the limit by itself. It is still written whole, into a new file,
    // and not dropped or split, so the file may exceed the limit by one long record.
    std::string huge(50000, 'h');
    qs::log::write(qs::log::Level::Error, "t", huge);
    EXPECT_GT(std::filesystem::file_size(file), 50000u);
    EXPECT_EQ(slurp(file).find("yyy"), std::string::npos);
    // The logger is shared by the process, so it is removed before the folder with its file goes
    // away.
    qs::log::uninstall();
    EXPECT_EQ(slurp(file).find("dropped"), std::string::npos);
}

TEST(Logging, SetupWithoutWindowAndNoStartupRecords) {
    TestApp t(true);
    // There is no window here, so set-up has to log a warning and go on. The order of the two
    // records shows that it did not stop at the warning.
    qs::app::setup(t.app());
    auto log = slurp(t.home() / ".local/share/com.brackwater.quillstone/logs/Quillstone.log");
    auto warn = log.find("[quillstone_lib][WARN] main window not found during startup\n");
    auto info = log.find("[quillstone_lib][INFO] Quillstone starting\n");
    ASSERT_NE(warn, std::string::npos) << log;
    ASSERT_NE(info, std::string::npos);
    EXPECT_LT(warn, info);
    EXPECT_EQ(log.find("CREATE TABLE"), std::string::npos) << "migration records are not logged";
    t.ok("list_projects");
    // The log is read again after the command, because the earlier copy ends with set-up.
    // Statements of commands are logged, unlike those of the migrations.
    log = slurp(t.home() / ".local/share/com.brackwater.quillstone/logs/Quillstone.log");
    EXPECT_NE(log.find("[quillstone::sql][DEBUG] SELECT id, name"), std::string::npos);
}

TEST(Util, TimestampsAndOsErrors) {
    // The month, day, hour, minute and second of this time are all single digits, which checks
    // that each is padded with a zero. The form is then 10 characters of date, a T, 8 of time and
    // a Z, the 20 counted below.
    EXPECT_EQ(qs::utc_timestamp(1741334709), "2025-03-07T08:05:09Z");
    EXPECT_EQ(qs::utc_timestamp(86399), "1970-01-01T23:59:59Z");
    EXPECT_EQ(qs::utc_timestamp().size(), 20u);
    setlocale(LC_ALL, "");
    EXPECT_EQ(qs::os_error_text(ENOENT), "文件或文件夹不存在（No such file or directory, os error 2）");
}

// ---------------------------------------------------------------- hostile input

namespace {

// Puts `inner` inside the given number of arrays: nested(3) is "[[[1]]]".
std::string nested(std::size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// The replies of a headless run by id (the texts of id null in order).
std::map<std::string, json> replies_by_id(const std::string& out) {
    std::map<std::string, json> by_id;
    std::istringstream lines(out);
    std::string line;
    int anonymous = 0;
    while (std::getline(lines, line)) {
        json r = json::parse(line);
        // The key is the JSON text of the id, so the number 2 becomes "2". Replies without an id
        // are numbered in the order they came, "null0" first. Two replies with the same id would
        // overwrite each other, which callers notice by comparing the number of entries.
        by_id[r["id"].is_null() ? "null" + std::to_string(anonymous++) : r["id"].dump()] = r;
    }
    return by_id;
}

}  // namespace

TEST(Json, NestingPastTheLimitIsRefusedAndTheProcessGoesOn) {
    TempDir home;
    // The envelope is level 1 and "args" level 2, so a value of args nests
    // at most 254 levels of its own.
    struct Case {
        std::string line;
        std::string id;
        std::string want;  // "ok" or the error text
    };
    const std::string deep = "JSON nesting deeper than 256 levels";
    // 254 levels below the two outer ones make 256 and pass; 255 make 257 and are refused. A fault
    // inside `args` still lets the reply carry its id, but when the id itself is too deep the
    // reply has none. An unknown command is reported as such even if its arguments are too deep,
    // and the plain request at the end shows that the process is still working.
    std::vector<Case> cases = {
        {R"({"id":)" + nested(100000) + R"(,"cmd":"list_projects","args":{}})", "null0", "invalid request: " + deep},
        {R"({"id":2,"cmd":"list_projects","args":{"unused":)" + nested(100000) + "}}", "2",
         "invalid args `unused` for command `list_projects`: " + deep},
        {R"({"id":3,"cmd":"list_projects","args":{"unused":)" + nested(254) + "}}", "3", "ok"},
        {R"({"id":4,"cmd":"list_projects","args":{"unused":)" + nested(255) + "}}", "4",
         "invalid args `unused` for command `list_projects`: " + deep},
        {R"({"id":5,"cmd":"list_projects","args":)" + nested(300) + "}", "5",
         "invalid args `args` for command `list_projects`: " + deep},
        {R"({"id":6,"cmd":"no_such","args":{"a":)" + nested(300) + "}}", "6", "Command no_such not found"},
        {R"({"id":7,"cmd":"list_projects","args":{}})", "7", "ok"},
    };
    std::string input;
    for (const auto& c : cases) input += c.line + "\n";
    auto r = qs::test::run_headless(home.path(), input);
    EXPECT_EQ(r.status, 0) << r.err;
    auto by_id = replies_by_id(r.out);
    // Every line must have its own reply before the replies are looked up, since indexing a
    // missing id would quietly add an empty entry.
    ASSERT_EQ(by_id.size(), cases.size()) << r.out.substr(0, 2000);
    for (const auto& c : cases) {
        const json& reply = by_id[c.id];
        if (c.want == "ok") {
            // The home folder is new, so a list request that gets through answers with an empty
            // array.
            EXPECT_EQ(reply["ok"], json::array()) << c.id << ": " << reply.dump();
        } else {
            EXPECT_EQ(reply["err"], c.want) << c.id;
            // A refused line or argument is the caller's; an unknown command a fault.
            EXPECT_EQ(reply["kind"], c.id == "6" ? "internal" : "argument") << c.id;
        }
    }
}

TEST(Json, FramedHeaderNestedPastTheLimit) {
    // Builds a frame with no blobs: the header length in four bytes, lowest first, then the
    // header.
    auto frame_of = [](const std::string& header) {
        std::string frame;
        for (int i = 0; i < 4; ++i) frame += static_cast<char>((header.size() >> (8 * i)) & 0xff);
        return frame + header;
    };
    try {
        // The deep value lies outside `args`, so there is no argument to blame and the whole frame
        // is refused by an exception.
        qs::shell::decode_ipc_frame(frame_of(R"({"cmd":"list_projects","args":{},"x":)" + nested(200000) + "}"));
        ADD_FAILURE() << "a header nested 200,000 levels was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "JSON nesting deeper than 256 levels");
    }
    // Inside `args` the frame is still decoded and the error is kept in `refused`, with the
    // command and the argument named. The caller can then be answered, which an exception would
    // not allow. The limit is the same as for the headless lines, 254 levels.
    auto inv = qs::shell::decode_ipc_frame(frame_of(R"({"cmd":"save_pdf_bytes","args":{"data":)" + nested(300) + "}}"));
    EXPECT_EQ(inv.refused, "invalid args `data` for command `save_pdf_bytes`: JSON nesting deeper than 256 levels");
    inv = qs::shell::decode_ipc_frame(frame_of(R"({"cmd":"save_pdf_bytes","args":{"data":)" + nested(254) + "}}"));
    EXPECT_EQ(inv.refused, "");
}

TEST(Json, LoneSurrogateEscapeIsAnArgumentError) {
    TempDir home;
    const std::string high =
        "invalid args `name` for command `create_project`: invalid string: surrogate U+D800..U+DBFF must be followed by "
        "U+DC00..U+DFFF";
    const std::string low =
        "invalid args `name` for command `create_project`: invalid string: surrogate U+DC00..U+DFFF must follow "
        "U+D800..U+DBFF";
    // Raw strings keep the backslashes, so the JSON parser sees the escapes. The fourth line has a
    // high surrogate before a proper pair: what follows it is another high one, so the first stays
    // alone and is the one reported.
    std::string input = R"({"id":1,"cmd":"create_project","args":{"name":"a\ud800b","templateId":null}})"
                        "\n"
                        R"({"id":2,"cmd":"create_project","args":{"name":"\udc00","templateId":null}})"
                        "\n"
                        R"({"id":3,"cmd":"create_project","args":{"name":"\\ud800 \ud83d\ude00","templateId":null}})"
                        "\n"
                        R"({"id":4,"cmd":"create_project","args":{"name":"\ud800\ud83d\ude00","templateId":null}})"
                        "\n"
                        R"({"id":5,"cmd":"list_projects","args":{"\ud800":1}})"
                        "\n";
    auto r = qs::test::run_headless(home.path(), input);
    EXPECT_EQ(r.status, 0) << r.err;
    auto by_id = replies_by_id(r.out);
    EXPECT_EQ(by_id["1"]["err"], high);
    EXPECT_EQ(by_id["2"]["err"], low);
    // An escaped backslash is no escape, and a proper pair is text.
    EXPECT_EQ(by_id["3"]["ok"]["name"], "\\ud800 \xF0\x9F\x98\x80") << by_id["3"].dump();
    EXPECT_EQ(by_id["4"]["err"], high);
    // In a key the text cannot be taken at all.
    EXPECT_EQ(by_id["null0"]["err"].get<std::string>().rfind("invalid request: invalid string: surrogate", 0), 0u) << r.out;
}

TEST(Logging, ControlCharactersInValuesAreEscaped) {
    // A raw newline in a value would end the record and let the rest pass for a record of its own.
    // Control characters are written as escapes, so one call stays one line.
    EXPECT_EQ(
        qs::log::format_line(0, "t", qs::log::Level::Info, "type=a\n[1970-01-01][00:00:00][t][ERROR] forged\r\t\x1b\x7f"),
        "[1970-01-01][00:00:00][t][INFO] type=a\\n[1970-01-01][00:00:00][t][ERROR] forged\\r\\t\\x1b\\x7f\n");
    TestApp t(true);
    // Logged before the package is looked up.
    t.call("add_package_item", {{"packageId", 1}, {"itemType", "document\n[forged]"}});
    std::string log = slurp(t.home() / ".local/share/com.brackwater.quillstone/logs/Quillstone.log");
    EXPECT_NE(log.find("document\\n[forged]"), std::string::npos) << log;
    // The escaped form was found above; this makes sure that the raw form was not written as well.
    EXPECT_EQ(log.find("\n[forged]"), std::string::npos);
}

// Sets up links in both directions between the home folder and a folder outside it, and checks
// that the file a path finally opens decides, not the text of the path.
TEST(Dispatch, FileReadScopeFollowsWhatThePathOpens) {
    TestApp t;
    TempDir outside;
    const auto& home = t.home();
    std::ofstream(home / "inside.txt") << "in";
    std::ofstream(outside.path() / "secret.txt") << "secret";
    std::filesystem::create_directory(home / "sub");
    std::filesystem::create_symlink(home / "inside.txt", home / "link-in");
    std::filesystem::create_symlink(outside.path() / "secret.txt", home / "link-out");
    std::filesystem::create_directory_symlink(outside.path(), home / "dir-out");
    std::filesystem::create_directory_symlink(home, outside.path() / "home-link");
    const std::string outside_text = "不能读取此文件: ";
    std::string forbidden = "（它不在主目录中，也不是在打开对话框中选择的）";
    struct Case {
        std::filesystem::path path;
        std::string want;  // the content, or the start of the error text
    };
    // The path through `missing` must fail to open as it does in the system; shortening it as text
    // would turn it into link-out. A missing file outside gets the same text as an existing one,
    // so the reply does not tell whether it is there. A folder below home passes the scope and is
    // refused only as a folder.
    std::vector<Case> cases = {
        {home / "inside.txt", "in"},
        {home / "link-in", "in"},
        {home / "sub/../inside.txt", "in"},
        {outside.path() / "home-link/inside.txt", "in"},
        {home / "link-out", outside_text + (home / "link-out").string() + forbidden},
        {home / "dir-out/secret.txt", outside_text},
        {home / "missing/../link-out", "无法打开文件: " + (home / "missing/../link-out").string() +
                                           ": 文件或文件夹不存在（No such file or directory, os error 2）"},
        {home / "sub/../link-out", outside_text},
        {home / "../" / home.filename() / "link-out", outside_text},
        {outside.path() / "secret.txt", outside_text},
        {outside.path() / "missing.txt", outside_text},
        {home, outside_text},
        {home / "sub", "无法打开文件: " + (home / "sub").string() + ": 这是一个文件夹（Is a directory, os error 21）"},
    };
    // A successful read is compared with the whole expected content, so an expected refusal fails
    // if the file is read after all. A refusal is compared only by its beginning, which lets most
    // cases leave out the path.
    auto check = [&](const Case& c) {
        auto r = t.call("plugin:fs|read_file", {{"path", c.path.string()}});
        if (r.ok) {
            const auto& b = r.value.get_binary();
            EXPECT_EQ(std::string(b.begin(), b.end()), c.want) << c.path;
        } else {
            EXPECT_EQ(r.err.rfind(c.want, 0), 0u) << c.path << ": " << r.err;
            // Some error texts begin with "in", as "invalid args" does, and would pass the check
            // above in a case that expects the content "in". This line rules that out.
            EXPECT_NE(c.want, "in") << c.path << ": " << r.err;
        }
    };
    for (const auto& c : cases) check(c);

    // $HOME itself a link: the scope is the folder it leads to.
    t.app().dirs.home = outside.path() / "home-link";
    // The file is reached both through the link and by its real path, so the home folder has to be
    // resolved in the same way as the path it is compared with.
    check({outside.path() / "home-link/inside.txt", "in"});
    check({home / "inside.txt", "in"});
    check({outside.path() / "home-link/link-out", outside_text});
    check({outside.path() / "secret.txt", outside_text});
}

// Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does here,
// so a plain open would hold the worker for good.
TEST(Dispatch, FileReadRefusesAFifoAtOnce) {
    TestApp t;
    ASSERT_EQ(mkfifo((t.home() / "fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink(t.home() / "fifo", t.home() / "fifo-link");
    // The link is tried as well, because the kind of file has to be judged on what the link leads
    // to.
    for (const char* name : {"fifo", "fifo-link"}) {
        auto start = std::chrono::steady_clock::now();
        std::string path = (t.home() / name).string();
        EXPECT_EQ(t.err("plugin:fs|read_file", {{"path", path}}),
                  "无法打开文件: " + path + ": 不是普通文件（Not a regular file）");
        // The bound tells a refusal from a wait that happens to end with the same text.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    // This device never reaches an end when read. It is refused for its place and not for its
    // kind, so the scope is what answers first.
    EXPECT_EQ(t.err("plugin:fs|read_file", {{"path", "/dev/zero"}}),
              "不能读取此文件: /dev/zero（它不在主目录中，也不是在打开对话框中选择的）");
}
