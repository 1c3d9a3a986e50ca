/*
 * Feeds bytes into a four-word state eight at a time, mixing each word in with one add-rotate-xor
 * round; bytes that do not fill a word wait in pending_ until the next add. value() finishes a
 * copy instead, folding in the tail and the low byte of the length and then running three more
 * rounds, so more bytes can still be added afterwards.
 */
#include "digest.hpp"

#include <algorithm>
#include <cstring>

#include <sys/random.h>

namespace {

constexpr std::uint64_t rotated(std::uint64_t word, unsigned bits)
{
    // bits must lie from 1 to 63, since 0 would shift by 64.
    return word << bits | word >> (64U - bits);
}

void round(std::array<std::uint64_t, 4>& v)
{
    v[0] += v[1];
    v[1] = rotated(v[1], 13) ^ v[0];
    v[0] = rotated(v[0], 32);
    v[2] += v[3];
    v[3] = rotated(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = rotated(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = rotated(v[1], 17) ^ v[2];
    v[2] = rotated(v[2], 32);
}

std::uint64_t word_at(const char* bytes)
{
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Drawn as the process starts; where the kernel has no randomness to give yet (early in a
// boot), a fixed key still tells any two different streams apart but by chance.
const std::array<std::uint64_t, 2> process_key = [] {
    std::array<std::uint64_t, 2> drawn{};
    if (::getrandom(drawn.data(), sizeof drawn, GRND_NONBLOCK) != sizeof drawn)
        drawn = {};
    return drawn;
}();

} // namespace

Digest::Digest()
    : state_{process_key[0] ^ 0x736f6d6570736575ULL, process_key[1] ^ 0x646f72616e646f6dULL,
             process_key[0] ^ 0x6c7967656e657261ULL, process_key[1] ^ 0x7465646279746573ULL}
{
}

void Digest::compress(std::uint64_t word)
{
    state_[3] ^= word;
    round(state_);
    state_[0] ^= word;
}

void Digest::add(std::string_view bytes)
{
    // Bytes already waiting: after 13 bytes, 5 wait, so the first 3 new ones finish that word.
    const std::size_t begun = length_ % 8;
    length_ += bytes.size();
    if (begun != 0) {
        const std::size_t taken = std::min(bytes.size(), 8 - begun);
        std::memcpy(pending_.data() + begun, bytes.data(), taken);
        bytes.remove_prefix(taken);
        if (begun + taken < 8)
            return;
        compress(word_at(pending_.data()));
    }
    for (; bytes.size() >= 8; bytes.remove_prefix(8))
        compress(word_at(bytes.data()));
    std::memcpy(pending_.data(), bytes.data(), bytes.size());
}

std::uint64_t Digest::value() const
{
    Digest last = *this;
    std::array<char, 8> tail{};
    std::memcpy(tail.data(), pending_.data(), length_ % 8);
    // The length's low byte fills the top byte, so tails that differ only by trailing zero bytes
    // still give different words.
    last.compress(word_at(tail.data()) ^ (length_ & 0xffU) << 56U);
    last.state_[2] ^= 0xff;
    for (int i = 0; i < 3; ++i)
        round(last.state_);
    return last.state_[0] ^ last.state_[1] ^ last.state_[2] ^ last.state_[3];
}
