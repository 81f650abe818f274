#include "shell/json.hpp"

#include <stdexcept>
#include <utility>

namespace qs {
namespace {

constexpr std::size_t kCompactThreshold = 256;

// A DOM builder for nlohmann's SAX interface that keeps long arrays of byte
// values as binary nodes.
class CompactBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    json root;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(number_integer_t v) { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) {
        if (!stack_.empty()) {
            Frame& f = stack_.back();
            if (f.is_array && f.bytes_mode && v <= 255) {
                f.bytes.push_back(static_cast<std::uint8_t>(v));
                return true;
            }
        }
        return put(json(v));
    }
    bool number_float(number_float_t v, const string_t&) { return put(json(v)); }
    bool string(string_t& v) { return put(json(std::move(v))); }
    bool binary(binary_t& v) { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        stack_.push_back(Frame{json::object(), false, false, {}, {}});
        return true;
    }
    bool key(string_t& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return finish(); }
    bool start_array(std::size_t) {
        stack_.push_back(Frame{json::array(), true, true, {}, {}});
        return true;
    }
    bool end_array() {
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

    std::string error;

private:
    struct Frame {
        json value;
        bool is_array;
        bool bytes_mode;
        std::vector<std::uint8_t> bytes;
        std::string key;
    };
    std::vector<Frame> stack_;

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

}  // namespace

json parse_compact(std::string_view text) {
    CompactBuilder builder;
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
        throw std::invalid_argument(builder.error.empty() ? "invalid JSON" : builder.error);
    }
    return std::move(builder.root);
}

std::string dump_json(const ojson& value) {
    return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string dump_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qs
