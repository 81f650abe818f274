// List replies written straight from a statement's columns into one text
// buffer: the JSON text is byte for byte what dump_json writes for the same
// records (keys in field order, absent values as null, invalid UTF-8
// replaced), without row objects, records or a JSON tree in between.
#pragma once

#include "commands/common.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qs::commands {

// The size of the last reply of one list, so that the next one reserves its
// buffer once instead of growing it (and faulting in fresh pages) step by step.
using ReplySizeHint = std::atomic<std::size_t>;

// The hint of the list answered by the statement `key` points to (a string
// literal: the same list keeps the same address).
ReplySizeHint& reply_size_hint(const void* key);

class ReplyWriter {
public:
    explicit ReplyWriter(std::size_t reserve = 64 * 1024) { out_.reserve(reserve); }
    // Reserves the last reply's size with a little room; take() records the new one.
    explicit ReplyWriter(ReplySizeHint& hint) : hint_(&hint) {
        std::size_t last = hint.load(std::memory_order_relaxed);
        out_.reserve(std::max<std::size_t>(64 * 1024, last + last / 8));
    }

    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    // A key of plain ASCII letters, digits and underscores.
    void key(std::string_view k) {
        if (comma_) out_ += ',';
        out_ += '"';
        out_.append(k);
        out_ += "\":";
        comma_ = false;
    }
    void value(std::int64_t v);
    void value(std::string_view v);
    void null() { scalar("null"); }
    template <class T>
    void value(const std::optional<T>& v) {
        if (v) {
            value(*v);
        } else {
            null();
        }
    }

    // Key and value of column `index` of the current row, decoded as the
    // record's field type T (the row decoder's errors for a missing value or
    // a mismatched type).
    template <class T>
    void column(const sql::Cursor& row, int index, std::string_view name) {
        key(name);
        cell<T>(row, index, name);
    }

    // The value of column `index` alone, as an element of an array.
    template <class T>
    void cell(const sql::Cursor& row, int index, std::string_view name) {
        if constexpr (std::is_same_v<T, std::int64_t>) {
            value(row.i64(index, name));
        } else if constexpr (std::is_same_v<T, std::string>) {
            value(row.text(index, name));
        } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
            value(row.opt_i64(index, name));
        } else {
            static_assert(std::is_same_v<T, std::optional<std::string>>);
            value(row.opt_text(index, name));
        }
    }

    std::size_t size() const { return out_.size(); }
    JsonText take() {
        if (hint_) hint_->store(out_.size(), std::memory_order_relaxed);
        return JsonText{std::move(out_)};
    }

private:
    void open(char c) {
        if (comma_) out_ += ',';
        out_ += c;
        comma_ = false;
    }
    void close(char c) {
        out_ += c;
        comma_ = true;
    }
    void scalar(std::string_view text) {
        if (comma_) out_ += ',';
        out_.append(text);
        comma_ = true;
    }

    std::string out_;
    bool comma_ = false;
    ReplySizeHint* hint_ = nullptr;
};

}  // namespace qs::commands
