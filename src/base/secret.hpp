// Containers for key material that overwrite themselves with zeros when they die.
//
// Every copy of a key, seed, chain code or phrase must be zeroed on the success path and on every failure path.
// Doing that by hand at each return is how copies get missed, so the types below do it in their destructors and
// move operations instead: a function that only ever holds its secrets in these types cannot forget one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qm {

// Overwrites n bytes with zeros in a way the optimiser may not remove (OPENSSL_cleanse). Null with n == 0 is fine.
void wipe(void* p, std::size_t n) noexcept;

// Zeroes the object representation of a trivially copyable value (a std::array, a C struct of a library state).
template <class T>
void wipe_object(T& value) noexcept {
    static_assert(std::is_trivially_copyable_v<T>, "wipe_object is for plain data");
    wipe(&value, sizeof(T));
}

// Wipes n bytes at p when the scope that holds it is left, however it is left: a return, a failure or an
// exception (a failed allocation between two steps). For secrets in storage that is not a self-wiping type of
// ours: a caller's storage, a library's buffer, a text on its way out. release() once the bytes are handed on.
class WipeOnExit {
public:
    WipeOnExit(void* p, std::size_t n) noexcept : p_(p), n_(n) {}
    ~WipeOnExit() { wipe(p_, n_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

    void release() noexcept { n_ = 0; }

private:
    void* p_;
    std::size_t n_;
};

// Fixed-size secret bytes. Copyable (each copy wipes itself); a moved-from array is left all zeros.
template <std::size_t N>
class SecretArray {
public:
    static constexpr std::size_t size_bytes = N;

    SecretArray() noexcept : bytes_{} {}
    // Copies N bytes from p. The caller is responsible for wiping its own source if that is secret.
    explicit SecretArray(const std::uint8_t* p) noexcept { std::memcpy(bytes_.data(), p, N); }
    explicit SecretArray(std::span<const std::uint8_t, N> s) noexcept { std::memcpy(bytes_.data(), s.data(), N); }
    // Takes over a plain array and wipes it: the usual way to adopt an output buffer of a C library.
    static SecretArray adopt(std::array<std::uint8_t, N>& plain) noexcept {
        SecretArray out(plain.data());
        wipe(plain.data(), N);
        return out;
    }

    SecretArray(const SecretArray& other) noexcept : bytes_(other.bytes_) {}
    SecretArray& operator=(const SecretArray& other) noexcept {
        bytes_ = other.bytes_;
        return *this;
    }
    SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.clear(); }
    SecretArray& operator=(SecretArray&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            other.clear();
        }
        return *this;
    }
    ~SecretArray() { wipe(bytes_.data(), N); }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }
    std::uint8_t* begin() noexcept { return bytes_.data(); }
    std::uint8_t* end() noexcept { return bytes_.data() + N; }
    const std::uint8_t* begin() const noexcept { return bytes_.data(); }
    const std::uint8_t* end() const noexcept { return bytes_.data() + N; }

    std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_.data(), N); }
    std::span<const std::uint8_t, N> span() const noexcept {
        return std::span<const std::uint8_t, N>(bytes_.data(), N);
    }
    // Read-only access as the plain array type, for APIs that take std::array<uint8_t, N> by reference.
    const std::array<std::uint8_t, N>& array() const noexcept { return bytes_; }

    void clear() noexcept { wipe(bytes_.data(), N); }

    // Not constant time: for tests and non-secret comparisons only.
    friend bool operator==(const SecretArray& a, const SecretArray& b) noexcept { return a.bytes_ == b.bytes_; }

private:
    std::array<std::uint8_t, N> bytes_;
};

using Key32 = SecretArray<32>;

// An allocator that zeroes every block before giving it back, so that a growing container leaves no stale copies
// of its contents behind in freed memory.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// A growable byte buffer for secrets of run-time length (a phrase, a seed, an opened plaintext).
// Built on a vector rather than a string: a string keeps short contents inside the object itself, where an
// allocator never sees them, so they could not be wiped.
class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::size_t n) : v_(n) {}
    SecretBuffer(const void* p, std::size_t n) { append(p, n); }
    explicit SecretBuffer(std::string_view s) { append(s.data(), s.size()); }
    SecretBuffer(const SecretBuffer&) = default;
    SecretBuffer& operator=(const SecretBuffer& other) {
        if (this != &other) {
            clear();
            append(other.data(), other.size());
        }
        return *this;
    }
    // The moved-from buffer is left empty; the storage changes hands, so no bytes remain behind.
    SecretBuffer(SecretBuffer&& other) noexcept : v_(std::move(other.v_)) { other.v_.clear(); }
    SecretBuffer& operator=(SecretBuffer&& other) noexcept {
        if (this != &other) {
            clear();
            v_.swap(other.v_);
        }
        return *this;
    }
    ~SecretBuffer() { clear(); }

    std::uint8_t* data() noexcept { return v_.data(); }
    const std::uint8_t* data() const noexcept { return v_.data(); }
    char* chars() noexcept { return reinterpret_cast<char*>(v_.data()); }
    const char* chars() const noexcept { return reinterpret_cast<const char*>(v_.data()); }
    std::size_t size() const noexcept { return v_.size(); }
    bool empty() const noexcept { return v_.empty(); }
    std::uint8_t& operator[](std::size_t i) noexcept { return v_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return v_[i]; }
    std::uint8_t* begin() noexcept { return v_.data(); }
    std::uint8_t* end() noexcept { return v_.data() + v_.size(); }
    const std::uint8_t* begin() const noexcept { return v_.data(); }
    const std::uint8_t* end() const noexcept { return v_.data() + v_.size(); }

    std::span<std::uint8_t> span() noexcept { return {v_.data(), v_.size()}; }
    std::span<const std::uint8_t> span() const noexcept { return {v_.data(), v_.size()}; }
    std::string_view view() const noexcept { return {chars(), v_.size()}; }

    void reserve(std::size_t n) { v_.reserve(n); }
    // Growing zero-fills; shrinking wipes the bytes that fall off the end.
    void resize(std::size_t n) {
        if (n < v_.size()) wipe(v_.data() + n, v_.size() - n);
        v_.resize(n);
    }
    void append(const void* p, std::size_t n) {
        if (n == 0) return;
        const auto* b = static_cast<const std::uint8_t*>(p);
        v_.insert(v_.end(), b, b + n);
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void push_back(std::uint8_t b) { v_.push_back(b); }
    // Wipes the contents; the capacity stays (and is wiped again when it is freed).
    void clear() noexcept {
        wipe(v_.data(), v_.size());
        v_.clear();
    }

    // Not constant time: for tests and non-secret comparisons only.
    friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept { return a.v_ == b.v_; }

private:
    std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> v_;
};

// Constant-time equality of two equally long byte ranges (CRYPTO_memcmp); false when the lengths differ.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace qm
