#include "shell/ipc.hpp"

#include <cstring>
#include <stdexcept>

namespace qs::shell {

namespace {

std::uint64_t read_le(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void substitute(json& v, std::vector<std::vector<std::uint8_t>>& blobs) {
    if (v.is_object()) {
        if (v.size() == 1 && v.contains("$bytes") && v["$bytes"].is_number_unsigned()) {
            auto i = v["$bytes"].get<std::size_t>();
            if (i >= blobs.size()) throw std::invalid_argument("frame refers to a missing blob");
            v = json::binary(std::move(blobs[i]));
            return;
        }
        for (auto& [k, e] : v.items()) substitute(e, blobs);
    } else if (v.is_array()) {
        for (auto& e : v) substitute(e, blobs);
    }
}

void decode(const std::uint8_t* p, std::size_t n, std::string& name, json& args) {
    if (n < 4) throw std::invalid_argument("short frame");
    std::uint64_t head = read_le(p, 4);
    if (head > n - 4) throw std::invalid_argument("bad frame header length");
    json header = parse_compact(std::string_view(reinterpret_cast<const char*>(p + 4), head));
    std::vector<std::vector<std::uint8_t>> blobs;
    std::size_t pos = 4 + head;
    while (pos < n) {
        if (n - pos < 8) throw std::invalid_argument("bad blob length");
        std::uint64_t len = read_le(p + pos, 8);
        pos += 8;
        if (len > n - pos) throw std::invalid_argument("blob past the end of the frame");
        blobs.emplace_back(p + pos, p + pos + len);
        pos += len;
    }
    if (!header.is_object() || !header.contains("cmd") || !header["cmd"].is_string()) {
        throw std::invalid_argument("frame header lacks the command name");
    }
    name = header["cmd"].get<std::string>();
    args = header.contains("args") ? std::move(header["args"]) : json::object();
    substitute(args, blobs);
}

}  // namespace

void decode_ipc_frame(std::string_view body, std::string& name, json& args) {
    decode(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), name, args);
}

void decode_ipc_frame(std::vector<std::uint8_t>&& body, std::string& name, json& args) {
    std::vector<std::uint8_t> owned = std::move(body);
    decode(owned.data(), owned.size(), name, args);
}

const char* reply_kind(const Reply& r) {
    if (!r.ok) return "error";
    return r.binary ? "binary" : "json";
}

}  // namespace qs::shell
