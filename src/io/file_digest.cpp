/*
 * Computes a resumable CRC-64 and applies it to the start of a file. Crc64 keeps just the interim
 * remainder between calls and builds a Boost CRC object from it whenever bytes are added or the
 * value is asked for. ReadPrefix feeds a file through it block by block and counts line ends in
 * the same pass.
 */
#include "io/file_digest.hpp"

#include <boost/crc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "io/durable_file.hpp"

namespace pgg {

namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
using Crc64Xz = boost::crc_optimal<64, 0x42F0E1EBA9EA3693ull, kAllOnes, kAllOnes, true, true>;

// Boost keeps a reflected CRC's register bit-reversed against its value:
// value = reverse(register) ^ final xor (its checksum()); back the same way.
std::uint64_t Reversed(std::uint64_t bits) {
    std::uint64_t reversed = 0;
    for (int i = 0; i < 64; ++i, bits >>= 1) reversed = (reversed << 1) | (bits & 1);
    return reversed;
}

}  // namespace

Crc64 Crc64::Resume(std::uint64_t value) {
    Crc64 digest;
    // Undoes Value. For no bytes the value is 0: the xor gives all ones, which reversed are still
    // all ones, the register a new Crc64 starts with.
    digest.remainder_ = Reversed(value ^ kAllOnes);
    return digest;
}

void Crc64::Add(std::string_view bytes) {
    Crc64Xz crc(remainder_);
    crc.process_bytes(bytes.data(), bytes.size());
    remainder_ = crc.get_interim_remainder();
}

std::uint64_t Crc64::Value() const { return Crc64Xz(remainder_).checksum(); }

FilePrefix ReadPrefix(const std::filesystem::path& path, std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OutputError("cannot read " + path.string() + ": " + std::strerror(errno));
    Crc64 digest;
    FilePrefix prefix;
    std::vector<char> block(1 << 16);
    for (std::uint64_t left = length; left > 0;) {
        // The last block may be partial: a length of 100000 reads 65536 bytes and then 34464. A
        // length of 0 reads none.
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
        in.read(block.data(), want);
        if (in.gcount() != want) throw OutputError("cannot read " + path.string() + ": it is shorter than expected");
        const std::string_view bytes(block.data(), static_cast<std::size_t>(want));
        digest.Add(bytes);
        prefix.lines += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        left -= static_cast<std::uint64_t>(want);
    }
    prefix.crc64 = digest.Value();
    return prefix;
}

}  // namespace pgg
