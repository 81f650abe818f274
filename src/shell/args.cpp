/*
 * Reads the arguments of one command call strictly: a number sent as a string, say, is refused and
 * not converted. Each accessor first has its read compared with the command's declaration, then
 * looks the key up, then tests the kind of the value. Two sorts of failure stay apart: ArgError
 * carries the reply for a bad call, while std::logic_error reports a command that reads otherwise
 * than it declared. Byte arguments arrive as an array, a binary node or the path of a staged file,
 * and bytes() and byte_arg() hand over to each other by that form.
 */
#include "shell/args.hpp"

#include "shell/util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>

namespace qs {

std::string describe_json(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // dump_json quotes and escapes the text and replaces invalid UTF-8, on which a plain
            // dump() would throw.
            return "string " + dump_json(v);
        case json::value_t::array:
            return "a sequence";
        case json::value_t::binary:
            return "a byte sequence";
        case json::value_t::object:
            return "a map";
        default:
            return "an unknown value";
    }
}

std::optional<std::int64_t> strict_i64(const json& v) {
    // is_number_integer() is true for unsigned values as well, so this test has to come first:
    // read as signed, 9223372036854775808 would turn negative instead of being refused.
    if (v.is_number_unsigned()) {
        auto u = v.get<json::number_unsigned_t>();
        if (u > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<json::number_integer_t>();
    return std::nullopt;
}

std::string arg_error_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

void Args::fail(const char* key, const std::string& reason) const { throw ArgError(arg_error_text(key, command_, reason)); }

const ArgSpec* ArgDecl::find(std::string_view key) const {
    for (std::size_t i = 0; i < size; ++i)
        if (items[i].key == key) return &items[i];
    return nullptr;
}

// Runs before the lookup, so a command that reads a key wrongly fails even on calls that leave the
// key out.
void Args::check(const char* key, ArgRead read) const {
    if (!checked_) return;
    const ArgSpec* spec = declared_.find(key);
    if (!spec) throw std::logic_error("command " + std::string(command_) + " read the undeclared argument " + key);
    if (spec->read != read) {
        throw std::logic_error("command " + std::string(command_) + " read the argument " + key +
                               " otherwise than as its declared " + std::string(spec->type));
    }
}

const json* Args::optional(const char* key) const {
    check(key, ArgRead::Value);
    return find_optional(key);
}

const json& Args::required(const char* key) const {
    check(key, ArgRead::Value);
    return find_required(key);
}

// A null counts as missing here, while find_required returns it, so i64() answers a null with
// "invalid type: null" and opt_i64() with no value.
const json* Args::find_optional(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& Args::find_required(const char* key) const {
    if (object_.is_object()) {
        auto it = object_.find(key);
        if (it != object_.end()) return *it;
    }
    // Arguments that are not an object at all end here too, as if the key were missing.
    fail(key, "command " + std::string(command_) + " missing required key " + key);
}

// Chooses the text for a refused number: 9223372036854775808 is an integer out of range and gives
// "invalid value", while 1.5 or a string gives "invalid type". Elements of an array are reported
// under the key of the whole array.
static std::int64_t as_i64(const Args& a, const char* key, const json& v) {
    if (auto i = strict_i64(v)) return *i;
    if (v.is_number_unsigned()) a.fail(key, "invalid value: " + describe_json(v) + ", expected i64");
    a.fail(key, "invalid type: " + describe_json(v) + ", expected i64");
}

std::int64_t Args::i64(const char* key) const {
    check(key, ArgRead::I64);
    return as_i64(*this, key, find_required(key));
}

std::optional<std::int64_t> Args::opt_i64(const char* key) const {
    check(key, ArgRead::OptI64);
    const json* v = find_optional(key);
    if (!v) return std::nullopt;
    return as_i64(*this, key, *v);
}

std::string Args::text(const char* key) const {
    check(key, ArgRead::Text);
    const json& v = find_required(key);
    if (!v.is_string()) fail(key, "invalid type: " + describe_json(v) + ", expected a string");
    return v.get<std::string>();
}

std::optional<std::string> Args::opt_text(const char* key) const {
    check(key, ArgRead::OptText);
    const json* v = find_optional(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(key, "invalid type: " + describe_json(*v) + ", expected a string");
    return v->get<std::string>();
}

bool Args::boolean(const char* key) const {
    check(key, ArgRead::Boolean);
    const json& v = find_required(key);
    if (!v.is_boolean()) fail(key, "invalid type: " + describe_json(v) + ", expected a boolean");
    return v.get<bool>();
}

std::vector<std::int64_t> Args::i64_array(const char* key) const {
    check(key, ArgRead::I64Array);
    const json& v = find_required(key);
    std::vector<std::int64_t> out;
    // The JSON reader packs an array of 256 or more values, all in 0..255, into a binary node, so
    // a long list of small numbers arrives in this form and must give the same result as a short
    // one.
    if (v.is_binary()) {
        for (auto b : v.get_binary()) out.push_back(b);
        return out;
    }
    if (!v.is_array()) fail(key, "invalid type: " + describe_json(v) + ", expected a sequence");
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(as_i64(*this, key, e));
    return out;
}

// The move constructor sets the source's fd_ to -1, so just the last holder closes the descriptor.
ByteArg::~ByteArg() {
    if (fd_ >= 0) ::close(fd_);
}

// Opens a staged file itself and leaves the other forms to bytes(), which calls back here for a
// staged file alone, so the two cannot loop. Both check for ArgRead::Bytes, so one declaration
// serves either call.
ByteArg Args::byte_arg(const char* key) const {
    check(key, ArgRead::Bytes);
    const json& v = find_required(key);
    if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kStagedFileSubtype) {
        const auto& b = v.get_binary();
        std::string path(b.begin(), b.end());
        // open() would stop at a NUL and take the shorter path before it, so a path holding one is
        // not opened.
        int fd = path.find('\0') == std::string::npos ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (fd < 0) throw ArgError("staged bytes not found: " + os_error_text(errno));
        return ByteArg(fd);
    }
    return ByteArg(bytes(key));
}

std::vector<std::uint8_t> Args::bytes(const char* key) const {
    check(key, ArgRead::Bytes);
    // find_required returns a const view of object_, which is itself not const, so the cast is
    // allowed; it is needed to move the bytes out below.
    json& v = const_cast<json&>(find_required(key));
    if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kStagedFileSubtype) {
        ByteArg staged = byte_arg(key);
        struct stat st {};
        std::vector<std::uint8_t> out(::fstat(staged.fd(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0);
        std::size_t used = 0;
        // read() may return less than asked, so the loop runs until the size from fstat() is
        // filled. Bytes appended to the file after that are not read.
        while (used < out.size()) {
            ssize_t n = ::read(staged.fd(), out.data() + used, out.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            used += static_cast<std::size_t>(n);
        }
        // A file that shrank is refused, not returned short: with a size of 100 and end of file
        // after 60, used is 60 and this throws.
        if (used != out.size()) throw ArgError("staged bytes could not be read");
        return out;
    }
    // Moving avoids a copy of a large argument but leaves the node empty, so a command can take
    // these bytes once.
    if (v.is_binary()) return std::move(static_cast<std::vector<std::uint8_t>&>(v.get_binary()));
    if (!v.is_array()) fail(key, "invalid type: " + describe_json(v) + ", expected a sequence");
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto i = strict_i64(e);
        if (!i) fail(key, "invalid type: " + describe_json(e) + ", expected u8");
        // The range is tested before the cast, which would otherwise wrap 256 to 0.
        if (*i < 0 || *i > 255) fail(key, "invalid value: integer `" + std::to_string(*i) + "`, expected u8");
        out.push_back(static_cast<std::uint8_t>(*i));
    }
    return out;
}

}  // namespace qs
