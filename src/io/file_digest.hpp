// The digest that binds a checkpoint to the files it covers: CRC-64 with
// the ECMA-182 polynomial, reflected, all ones in and out (CRC-64/XZ, the
// check xz and many tools compute), from Boost's CRC library. It catches a
// file that was changed, spliced or copied in from another run, not a
// forger. Its running state is one 64-bit register, which the value so
// far gives back (bit-reversed, with the final xor undone), so a digest
// can go on from a recorded value without reading again what it took.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace pgg {

class Crc64 {
public:
    // The digest of no bytes (value 0).
    Crc64() = default;
    // Goes on from a digest whose value so far is value.
    static Crc64 Resume(std::uint64_t value);

    // Takes the next bytes.
    void Add(std::string_view bytes);
    // The CRC-64/XZ of every byte taken.
    std::uint64_t Value() const;

private:
    std::uint64_t remainder_ = ~std::uint64_t{0};
};

// A file's first bytes: their digest and how many line ends they hold.
struct FilePrefix {
    std::uint64_t crc64 = 0;
    std::uint64_t lines = 0;
};

// Reads the first length bytes of path. Throws OutputError when the file
// cannot be read or is shorter.
FilePrefix ReadPrefix(const std::filesystem::path& path, std::uint64_t length);

}  // namespace pgg
