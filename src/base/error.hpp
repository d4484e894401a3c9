// The library-wide error and the small result type every fallible core operation returns.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace qm {

class Error {
public:
    // Declared order fixes the tags 0..5.
    enum class Kind : std::uint8_t { Crypto = 0, InvalidMnemonic, Lsh, Reranker, InvalidInput, Parse };

    Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static Error crypto(std::string m) { return {Kind::Crypto, std::move(m)}; }
    static Error invalid_mnemonic(std::string m) { return {Kind::InvalidMnemonic, std::move(m)}; }
    static Error lsh(std::string m) { return {Kind::Lsh, std::move(m)}; }
    static Error reranker(std::string m) { return {Kind::Reranker, std::move(m)}; }
    static Error invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
    static Error parse(std::string m) { return {Kind::Parse, std::move(m)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

    // "crypto error: ...", "invalid mnemonic: ...", ...; Parse shows its message alone.
    std::string display() const;
    // Variant name and the message as an escaped, double-quoted string: Crypto("bad \"tag\"").
    std::string debug() const;

private:
    Kind kind_;
    std::string message_;
};

// A value or an Error. Deliberately tiny: no monadic chains, just explicit checks at each step.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : e_(std::move(error)), failed_(true) {}
    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const& { return e_; }
    Error&& error() && { return std::move(e_); }

private:
    Error e_{Error::Kind::Parse, {}};
    bool failed_ = false;
};

// Thrown by core code that has no Result to return through when a text is longer than a library it relies on can
// take in one call and cannot be cut into pieces that give the same answer. The binding layer raises it as
// ValueError with this message, never as an internal fault: it is the input's doing, not ours.
class TextTooLong : public std::length_error {
public:
    using std::length_error::length_error;
};

}  // namespace qm
