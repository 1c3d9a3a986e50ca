// A keyed digest of a byte stream, fed in pieces of any size: two streams with the same digest
// hold the same bytes, whatever their sizes and timestamps say.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// SipHash-1-3, keyed at random once a process, so that no file can be written to collide with
// another on purpose; its words are taken in the machine's byte order, since the digests compared
// are made by the same process.
class Digest {
public:
    Digest();
    void add(std::string_view bytes);
    // Of everything added so far; the digest itself is left as it is.
    [[nodiscard]] std::uint64_t value() const;

private:
    void compress(std::uint64_t word);
    std::array<std::uint64_t, 4> state_;
    std::array<char, 8> pending_{}; // the bytes of an unfinished word
    std::uint64_t length_ = 0;
};
