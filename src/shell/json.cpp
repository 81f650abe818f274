#include "shell/json.hpp"

#include <stdexcept>
#include <utility>

namespace qs {
namespace {

constexpr std::size_t kCompactThreshold = 256;

// A DOM builder for nlohmann's SAX interface that keeps long arrays of byte
// values as binary nodes.
// Reasons the reader gives for values it cannot take.
constexpr const char* kTooDeep = "JSON nesting deeper than 256 levels";
constexpr const char* kLoneHigh = "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
constexpr const char* kLoneLow = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
static_assert(kMaxJsonDepth == 256, "kTooDeep names the limit");

// U+10FFFF as escapes and as UTF-8: stands in for a lone surrogate escape
// while a text that holds one is parsed.
constexpr std::string_view kStandInEscape = "\\uDBFF\\uDFFF";
constexpr std::string_view kStandIn = "\xF4\x8F\xBF\xBF";

int hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Replaces each lone surrogate escape with the stand-in and returns the
// reasons in text order; `text` is untouched when there is none. Escapes
// occur only inside strings, so each backslash starts one.
std::vector<const char*> mark_lone_surrogates(std::string_view text, std::string& patched) {
    std::vector<const char*> reasons;
    std::size_t copied = 0;
    for (std::size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size(); i = text.find('\\', i)) {
        if (text[i + 1] != 'u') {
            i += 2;
            continue;
        }
        int v = hex4(text, i + 2);
        if (v < 0xD800 || v > 0xDFFF) {
            i += 2;
            continue;
        }
        if (v <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            int w = hex4(text, i + 8);
            if (w >= 0xDC00 && w <= 0xDFFF) {
                i += 12;
                continue;
            }
        }
        reasons.push_back(v <= 0xDBFF ? kLoneHigh : kLoneLow);
        patched.append(text.substr(copied, i - copied));
        patched.append(kStandInEscape);
        i += 6;
        copied = i;
    }
    if (!reasons.empty()) patched.append(text.substr(copied));
    return reasons;
}

// A DOM builder for nlohmann's SAX interface that keeps long arrays of byte
// values as binary nodes and bounds the nesting.
class CompactBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // call: faults below "args" are recorded instead of refusing the text.
    CompactBuilder(bool call, std::vector<const char*> lone) : call_(call), lone_(std::move(lone)) {}

    json root;
    std::string error;
    std::string fault_key, fault_reason;

    bool null() { return skip_ || put(json(nullptr)); }
    bool boolean(bool v) { return skip_ || put(json(v)); }
    bool number_integer(number_integer_t v) { return skip_ || put(json(v)); }
    bool number_unsigned(number_unsigned_t v) {
        if (skip_) return true;
        if (!stack_.empty()) {
            Frame& f = stack_.back();
            if (f.is_array && f.bytes_mode && v <= 255) {
                f.bytes.push_back(static_cast<std::uint8_t>(v));
                return true;
            }
        }
        return put(json(v));
    }
    bool number_float(number_float_t v, const string_t&) { return skip_ || put(json(v)); }
    bool string(string_t& v) {
        if (skip_) return true;
        if (const char* why = lone_reason(v)) return fault(why) && put(json(nullptr));
        return put(json(std::move(v)));
    }
    bool binary(binary_t& v) { return skip_ || put(json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        if (enter()) stack_.push_back(Frame{json::object(), false, false, {}, {}});
        return error.empty();
    }
    bool key(string_t& k) {
        if (skip_) return true;
        if (const char* why = lone_reason(k)) {
            error = why;
            return false;
        }
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return leave() || finish(); }
    bool start_array(std::size_t) {
        if (enter()) stack_.push_back(Frame{json::array(), true, true, {}, {}});
        return error.empty();
    }
    bool end_array() {
        if (leave()) return true;
        Frame& f = stack_.back();
        if (f.bytes_mode && f.bytes.size() >= kCompactThreshold) {
            f.value = json::binary(std::move(f.bytes));
        } else {
            flush_bytes(f);
        }
        return finish();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = ex.what();
        return false;
    }

private:
    struct Frame {
        json value;
        bool is_array;
        bool bytes_mode;
        std::vector<std::uint8_t> bytes;
        std::string key;
    };
    std::vector<Frame> stack_;
    bool call_;
    std::vector<const char*> lone_;
    std::size_t lone_at_ = 0;
    std::size_t skip_ = 0;  // levels of a refused container being passed over

    // The reason when `s` holds a stand-in for a lone surrogate.
    const char* lone_reason(const std::string& s) {
        if (lone_at_ >= lone_.size()) return nullptr;
        const char* first = nullptr;
        for (auto at = s.find(kStandIn); at != std::string::npos && lone_at_ < lone_.size(); at = s.find(kStandIn, at + 4)) {
            if (!first) first = lone_[lone_at_];
            ++lone_at_;
        }
        return first;
    }

    // Records a fault below "args" of a call (true), or refuses the text.
    // A fault in "args" that is not below one of its keys (an array of args
    // nested too deep) is recorded for "args" itself.
    bool fault(const char* why) {
        bool in_args = call_ && stack_.size() >= 2 && !stack_[0].is_array && stack_[0].key == "args";
        if (!in_args) {
            error = why;
            return false;
        }
        if (fault_key.empty()) {
            fault_key = stack_[1].is_array ? "args" : stack_[1].key;
            fault_reason = why;
        }
        return true;
    }

    // Whether a container that starts here is built (false while passing over one).
    bool enter() {
        if (skip_) {
            ++skip_;
            return false;
        }
        if (stack_.size() < kMaxJsonDepth) return true;
        if (fault(kTooDeep)) skip_ = 1;
        return false;
    }
    // Whether a container that ends here was passed over.
    bool leave() {
        if (!skip_) return false;
        if (--skip_ == 0) put(json(nullptr));
        return true;
    }

    static void flush_bytes(Frame& f) {
        if (!f.bytes_mode) return;
        f.bytes_mode = false;
        auto& arr = f.value.get_ref<json::array_t&>();
        arr.reserve(f.bytes.size());
        for (auto b : f.bytes) arr.emplace_back(static_cast<json::number_unsigned_t>(b));
        f.bytes.clear();
        f.bytes.shrink_to_fit();
    }

    bool put(json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        Frame& f = stack_.back();
        if (f.is_array) {
            flush_bytes(f);
            f.value.get_ref<json::array_t&>().push_back(std::move(v));
        } else {
            f.value[f.key] = std::move(v);
        }
        return true;
    }

    bool finish() {
        json done = std::move(stack_.back().value);
        stack_.pop_back();
        return put(std::move(done));
    }
};

CompactBuilder parse_with(std::string_view text, bool call) {
    std::string patched;
    auto lone = mark_lone_surrogates(text, patched);
    if (!lone.empty()) text = patched;
    CompactBuilder builder(call, std::move(lone));
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
        throw std::invalid_argument(builder.error.empty() ? "invalid JSON" : builder.error);
    }
    return builder;
}

}  // namespace

json parse_compact(std::string_view text) { return std::move(parse_with(text, false).root); }

ParsedCall parse_call(std::string_view text) {
    CompactBuilder b = parse_with(text, true);
    return ParsedCall{std::move(b.root), std::move(b.fault_key), std::move(b.fault_reason)};
}

std::string dump_json(const ojson& value) { return value.dump(-1, ' ', false, ojson::error_handler_t::replace); }

std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace qs
