// Strict extraction of command arguments from the call's argument object.
#pragma once

#include "shell/json.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// A refused argument; the text is the complete reply sent to the caller.
class ArgError : public std::exception {
public:
    explicit ArgError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A binary argument node of this subtype holds the path of a file that the
// page staged in the window's private staging folder, not bytes; only the
// window's call handler makes such nodes (see ByteArg).
inline constexpr std::uint64_t kStagedFileSubtype = 0x51;

// The bytes of one argument: in memory, or the staged file, open for reading
// from its start (a command may copy it without loading it).
class ByteArg {
public:
    ByteArg() = default;
    explicit ByteArg(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit ByteArg(int fd) : fd_(fd) {}
    ByteArg(ByteArg&& o) noexcept : bytes_(std::move(o.bytes_)), fd_(o.fd_) { o.fd_ = -1; }
    ByteArg& operator=(ByteArg&&) = delete;
    ~ByteArg();

    bool in_file() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    int fd_ = -1;
};

// How a command reads one of its arguments: the accessor of Args it uses.
// `Value` is a read of the raw value (required() or optional()) by a
// command that decodes a structured argument itself.
enum class ArgRead : std::uint8_t { I64, OptI64, Text, OptText, Boolean, I64Array, Bytes, Value };

// One argument a command declares: its key, the accessor that reads it and
// the name of its type in the command contract ("i64", "string?", ...; for a
// structured value the name of what it holds, e.g. "ChapterCut[]").
struct ArgSpec {
    std::string_view key;
    ArgRead read = ArgRead::Value;
    std::string_view type;
};

// The contract's type name of each plain accessor.
constexpr std::string_view arg_type_name(ArgRead read) {
    switch (read) {
        case ArgRead::I64:
            return "i64";
        case ArgRead::OptI64:
            return "i64?";
        case ArgRead::Text:
            return "string";
        case ArgRead::OptText:
            return "string?";
        case ArgRead::Boolean:
            return "boolean";
        case ArgRead::I64Array:
            return "i64[]";
        case ArgRead::Bytes:
            return "bytes";
        case ArgRead::Value:
            break;
    }
    return {};
}

// The arguments of one command as its table entry declares them.
struct ArgDecl {
    const ArgSpec* items = nullptr;
    std::size_t size = 0;
    const ArgSpec* find(std::string_view key) const;
};

// Arguments of one call. Each accessor takes the camelCase key; a required
// argument that is missing or malformed throws ArgError with the shell's
// English text. Optional arguments treat a missing key and null alike.
// Made with the command's declaration, every read is checked against it: a
// key the command did not declare, or one read with another accessor than
// declared, throws std::logic_error (an internal error, a fault of the
// command, not of the caller).
class Args {
public:
    Args(std::string_view command, json& object) : command_(command), object_(object) {}
    Args(std::string_view command, json& object, ArgDecl declared)
        : command_(command), object_(object), declared_(declared), checked_(true) {}

    std::int64_t i64(const char* key) const;
    std::optional<std::int64_t> opt_i64(const char* key) const;
    std::string text(const char* key) const;
    std::optional<std::string> opt_text(const char* key) const;
    bool boolean(const char* key) const;
    std::vector<std::int64_t> i64_array(const char* key) const;
    // Moves the bytes out of the argument object (a binary node or a JSON
    // array of integers 0..255).
    // A staged file is read into memory.
    std::vector<std::uint8_t> bytes(const char* key) const;
    // The same, leaving a staged file where it is.
    ByteArg byte_arg(const char* key) const;
    // The raw value of a required key, for decoders of structured arguments.
    const json& required(const char* key) const;
    const json* optional(const char* key) const;

    [[noreturn]] void fail(const char* key, const std::string& reason) const;
    std::string_view command() const { return command_; }

private:
    void check(const char* key, ArgRead read) const;
    const json& find_required(const char* key) const;
    const json* find_optional(const char* key) const;

    std::string_view command_;
    json& object_;
    ArgDecl declared_;
    bool checked_ = false;
};

// The complete text of a refused argument.
std::string arg_error_text(std::string_view key, std::string_view command, std::string_view reason);

// A description of a JSON value's kind for error texts ("a string", ...).
std::string describe_json(const json& v);

// Strict integer conversion: a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> strict_i64(const json& v);

}  // namespace qs
