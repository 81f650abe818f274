/*
 * Turns one framed request body into an Invocation. decode checks each length against the bytes
 * that remain, parses the header, collects the blobs in order, and then has substitute put them in
 * place of their markers in the arguments. Faults in the framing throw std::invalid_argument.
 */
#include "shell/ipc.hpp"

#include <cstring>
#include <stdexcept>

namespace qs::shell {

namespace {

// Goes from the last byte to the first, so 2C 01 00 00 gives 0x012C, which is 300.
std::uint64_t read_le(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void substitute(json& v, std::vector<std::vector<std::uint8_t>>& blobs) {
    if (v.is_object()) {
        // An object with a second key, or with a negative or fractional index, is no marker and is
        // searched like other values.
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

Invocation decode(const std::uint8_t* p, std::size_t n) {
    if (n < 4) throw std::invalid_argument("short frame");
    std::uint64_t head = read_le(p, 4);
    // Subtracting from n cannot wrap after the test above. A header of 11 bytes and one blob of 3
    // make a frame of 4 + 11 + 8 + 3 = 26.
    if (head > n - 4) throw std::invalid_argument("bad frame header length");
    ParsedCall header = parse_call(std::string_view(reinterpret_cast<const char*>(p + 4), head));
    std::vector<std::vector<std::uint8_t>> blobs;
    std::size_t pos = 4 + head;
    while (pos < n) {
        if (n - pos < 8) throw std::invalid_argument("bad blob length");
        std::uint64_t len = read_le(p + pos, 8);
        pos += 8;
        // The length may be any 64-bit number, so it is compared with what is left; pos + len
        // could wrap and pass.
        if (len > n - pos) throw std::invalid_argument("blob past the end of the frame");
        blobs.emplace_back(p + pos, p + pos + len);
        pos += len;
    }
    const json& h = header.root;
    if (!h.is_object() || !h.contains("cmd") || !h["cmd"].is_string()) {
        throw std::invalid_argument("frame header lacks the command name");
    }
    Invocation inv = invocation_from(header);
    // With an empty object, a required argument is reported as a missing key.
    if (!header.root.contains("args")) inv.args = json::object();
    substitute(inv.args, blobs);
    return inv;
}

}  // namespace

Invocation decode_ipc_frame(std::string_view body) {
    return decode(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
}

Invocation decode_ipc_frame(std::vector<std::uint8_t>&& body) {
    std::vector<std::uint8_t> owned = std::move(body);
    return decode(owned.data(), owned.size());
}

const char* reply_kind(const Reply& r) {
    // Tested first, so a failed reply is an error even when its binary flag is set.
    if (!r.ok) return "error";
    return r.binary ? "binary" : "json";
}

}  // namespace qs::shell
