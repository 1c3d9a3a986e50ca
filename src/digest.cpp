#include "digest.hpp"

#include <sys/random.h>

namespace {

constexpr std::uint64_t rotated(std::uint64_t word, unsigned bits)
{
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

// Drawn once; where the kernel has no randomness to give yet (early in a boot), a fixed key
// still tells any two different streams apart but by chance.
const std::array<std::uint64_t, 2>& process_key()
{
    static const std::array<std::uint64_t, 2> key = [] {
        std::array<std::uint64_t, 2> drawn{};
        if (::getrandom(drawn.data(), sizeof drawn, GRND_NONBLOCK) != sizeof drawn)
            drawn = {};
        return drawn;
    }();
    return key;
}

} // namespace

Digest::Digest()
{
    const auto& key = process_key();
    state_ = {key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL,
              key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
}

void Digest::compress(std::uint64_t word)
{
    state_[3] ^= word;
    round(state_);
    round(state_);
    state_[0] ^= word;
}

void Digest::add(std::string_view bytes)
{
    for (const char byte : bytes) {
        pending_ |= std::uint64_t{static_cast<unsigned char>(byte)} << (8U * (length_ % 8));
        if (++length_ % 8 == 0) {
            compress(pending_);
            pending_ = 0;
        }
    }
}

std::uint64_t Digest::value() const
{
    Digest last = *this;
    last.compress(last.pending_ | std::uint64_t{length_ & 0xffU} << 56U);
    last.state_[2] ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round(last.state_);
    return last.state_[0] ^ last.state_[1] ^ last.state_[2] ^ last.state_[3];
}
