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

// Arguments of one call. Each accessor takes the camelCase key; a required
// argument that is missing or malformed throws ArgError with the shell's
// English text. Optional arguments treat a missing key and null alike.
class Args {
public:
    Args(std::string_view command, json& object) : command_(command), object_(object) {}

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
    std::string_view command_;
    json& object_;
};

// The complete text of a refused argument.
std::string arg_error_text(std::string_view key, std::string_view command, std::string_view reason);

// A description of a JSON value's kind for error texts ("a string", ...).
std::string describe_json(const json& v);

// Strict integer conversion: a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> strict_i64(const json& v);

}  // namespace qs
