// Every failure text a user can read is Chinese: the refusals each command
// declares, and the texts filled into them from the database, the system
// and the libraries. The libraries' own English phrases are taken from the
// libraries themselves where they can be listed (SQLite's result texts, the
// system's error texts); a text may carry the system's English only after
// the Chinese, in parentheses.
#include "app/command_table.hpp"
#include "shell/sql.hpp"
#include "shell/util.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <locale.h>
#include <set>
#include <string>
#include <vector>

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// the bytes of Chinese text are wherever char is signed. The phrase list and the checked text both
// pass through here, so the search ignores case.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The English of the libraries behind the commands, in lower case.
const std::vector<std::string>& library_phrases() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The set drops repeats: many extended SQLite codes share the text of their
    // primary code.
    static const std::vector<std::string> phrases = [] {
        std::set<std::string> out;
        // An extended code keeps its primary code in the low byte, so the range runs far past the
        // primary codes. 787 is 3 * 256 + 19 and has the text of code 19.
        for (int code = 1; code < 8192; ++code) {
            const char* t = sqlite3_errstr(code);
            if (t && std::strcmp(t, "unknown error") != 0) out.insert(lower(t));
        }
        // The explicit "C" locale makes strerror_l answer in English whatever locale the process
        // runs in.
        locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        for (int e = 1; e < 134; ++e) {
            std::string t = strerror_l(e, c);
            // Matched as a prefix, because the system adds the number to this text, while SQLite's
            // text for an unknown code is compared whole.
            if (t.rfind("Unknown error", 0) != 0) out.insert(lower(t));
        }
        freelocale(c);
        // qpdf's, minizip's and pdf.js's common messages, and the SQL
        // layer's own.
        for (const char* t : {"error returned from database",
                              "constraint failed",
                              "is wrong after flattening",
                              "file is damaged",
                              "not a pdf file",
                              "unable to find trailer",
                              "invalid password",
                              "xref",
                              "can't find pdf header",
                              "large file option",
                              "i/o error",
                              "invalid zip archive",
                              "invalid parameter",
                              "compression error",
                              "internal error of the zip writer",
                              "invalid page request",
                              "invalid pdf structure",
                              "no password given",
                              "incorrect password",
                              "missing pdf",
                              "worker was destroyed",
                              "rendering cancelled",
                              "no rows returned",
                              "pool timed out",
                              "forbidden path",
                              "failed to open file",
                              "failed to read file",
                              "os error"})
            out.insert(t);
        // Phrases written by hand above must be lower case, because the text they are searched in
        // has been lowered; one with a capital would never match.
        return std::vector<std::string>(out.begin(), out.end());
    }();
    return phrases;
}

// The library phrase the text carries outside its parentheses, or "".
std::string phrase_outside_parentheses(const std::string& text) {
    std::string outside;
    int depth = 0;
    // Works on bytes. A full-width parenthesis takes three bytes in UTF-8, so it is compared and
    // skipped as a unit. ASCII parentheses count as ordinary text.
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "（") == 0) {
            ++depth, i += 3;
        } else if (text.compare(i, 3, "）") == 0) {
            // Held at zero, so that a stray closing parenthesis cannot make the depth negative and
            // hide the text after it from the check.
            depth = std::max(0, depth - 1), i += 3;
        } else {
            // From "磁盘空间不足（No space left on device, os error 28）" only the six Chinese characters
            // before the parenthesis are kept.
            if (depth == 0) outside += text[i];
            ++i;
        }
    }
    std::string l = lower(outside);
    // Returns the phrase itself instead of a flag, so that a failed comparison with "" prints
    // which English words were found.
    for (const auto& p : library_phrases())
        if (l.find(p) != std::string::npos) return p;
    return "";
}

bool has_chinese(const std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        // The test is on the lead byte of a three-byte character. The full-width parentheses begin
        // with 0xEF, outside the range, so they do not make an English text count as Chinese.
        if (b >= 0xe3 && b <= 0xe9) return true;  // U+3000..U+9FFF
    }
    return false;
}

TEST(FailureTexts, EveryDeclaredRefusalIsChinese) {
    ASSERT_GT(library_phrases().size(), 100u);  // the libraries' tables were read
    // Held in a variable because items() refers to the object it is called on; called on a
    // temporary, it would be left dangling during the loop.
    const auto contract = qs::app::command_contract();
    for (const auto& [name, entry] : contract.items()) {
        for (const auto& t : entry["failures"]) {
            std::string text = t.get<std::string>();
            EXPECT_TRUE(has_chinese(text)) << name << ": " << text;
            EXPECT_EQ(phrase_outside_parentheses(text), "") << name << ": " << text;
        }
    }
}

TEST(FailureTexts, SystemErrorsAreChineseWithTheSystemsTextInParentheses) {
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    for (int e = 1; e < 134; ++e) {
        std::string text = qs::os_error_text(e);
        auto open = text.find("（");
        // Has to stop the test on failure: the substr and find below need a real position.
        ASSERT_NE(open, std::string::npos) << text;
        EXPECT_TRUE(has_chinese(text.substr(0, open))) << text;
        EXPECT_EQ(phrase_outside_parentheses(text), "") << text;
        // The search starts at the opening parenthesis, so the same English standing before it
        // would not satisfy this check.
        EXPECT_NE(text.find(strerror_l(e, c), open), std::string::npos) << text;
    }
    freelocale(c);
    EXPECT_EQ(qs::os_error_text(ENOSPC), "磁盘空间不足（No space left on device, os error 28）");
}

TEST(FailureTexts, DatabaseFailuresAreChineseAndKeepTheirCode) {
    std::vector<qs::sql::Failure> failures;
    for (int code = 1; code < 8192; ++code) {
        if (std::strcmp(sqlite3_errstr(code), "unknown error") == 0) continue;
        // Gives the code twice, in the English text and as an argument of its own. The loop below
        // checks that user_text drops the English but still shows the number.
        failures.emplace_back(
            std::string("error returned from database: (code: ") + std::to_string(code) + ") " + sqlite3_errstr(code), code);
    }
    for (const char* t :
         {"no rows returned by a query that expected to return at least one row",
          "pool timed out while waiting for an open connection", "attempted to acquire a connection on a closed pool",
          "no column found for name: page_count", "error occurred while decoding column \"id\": mismatched types"})
        failures.emplace_back(t);
    // Failures built from a text alone have no code to look for, so the number is required only
    // where the code is positive.
    for (const auto& f : failures) {
        std::string text = qs::sql::user_text(f);
        EXPECT_TRUE(has_chinese(text)) << f.text() << " -> " << text;
        EXPECT_EQ(phrase_outside_parentheses(text), "") << f.text() << " -> " << text;
        if (f.code() > 0) {
            EXPECT_NE(text.find("数据库错误码 " + std::to_string(f.code())), std::string::npos) << text;
        }
    }
    // Fixes the exact wording for some codes. 787 and 2067 (8 * 256 + 19) share primary code 19
    // but need different texts, so the full extended code has to be told apart.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {787, "关联的记录不存在或仍被引用（外键约束，数据库错误码 787）"},
        {2067, "记录重复（唯一约束，数据库错误码 2067）"},
        {10, "读写数据库文件时出错（数据库错误码 10）"},
        {13, "磁盘已满，数据库无法写入（数据库错误码 13）"},
        {5, "数据库正被其他操作占用（数据库错误码 5）"},
        {26, "文件不是数据库或已损坏（数据库错误码 26）"},
    };
    // The message is a bare "x", so the wording can only come from the code.
    for (const auto& c : cases) EXPECT_EQ(qs::sql::user_text(qs::sql::Failure("x", c.code)), c.text);
}

}  // namespace
