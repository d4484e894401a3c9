/*
 * Turns an Error into text in two ways: display() puts a readable label before the message
 * according to its kind, and debug() gives the kind's name followed by the message as an escaped,
 * double-quoted string.
 */
#include "base/error.hpp"

namespace qm {

std::string Error::display() const {
    switch (kind_) {
        case Kind::Crypto: return "crypto error: " + message_;
        case Kind::InvalidMnemonic: return "invalid mnemonic: " + message_;
        case Kind::Lsh: return "LSH error: " + message_;
        case Kind::Reranker: return "reranker error: " + message_;
        case Kind::InvalidInput: return "invalid input: " + message_;
        case Kind::Parse: return message_;
    }
    // Reached only if kind_ holds a value outside the enumerators; the message is returned bare.
    return message_;
}

std::string Error::debug() const {
    // Indexed by the kind's numeric tag, so this order must match Kind's declared order 0..5.
    static const char* const names[] = {"Crypto", "InvalidMnemonic", "Lsh", "Reranker", "InvalidInput", "Parse"};
    std::string out = names[static_cast<int>(kind_)];
    out += "(\"";
    // Iterating as unsigned char keeps bytes at or above 0x80 positive, so they pass through
    // unchanged.
    for (unsigned char c : message_) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 15];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\")";
    return out;
}

}  // namespace qm
