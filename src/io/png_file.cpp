/*
 * Encodes an image of coloured sites as an enlarged PNG under a temporary name and renames it into
 * place. WritePng owns the resources and the exceptions, while EncodePng holds the libpng calls
 * that may jump. A libpng error travels from OnPngError through the longjmp to a false return, and
 * only then becomes an exception. On both success and failure the libpng structs and the file are
 * released before the outcome is judged.
 */
#include "io/png_file.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace pgg {

namespace {

// libpng reports errors through this callback, which must not return: it
// keeps the message and jumps back to the setjmp in EncodePng.
struct PngError {
    char message[256] = {};
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    // snprintf cuts a longer message at 255 characters and ends it with a null. The copy is needed
    // because the text is used after the jump.
    std::snprintf(error->message, sizeof error->message, "%s", message);
    png_longjmp(png, 1);
}

// Passing a callback that does nothing keeps libpng from printing warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// Everything between setjmp and a possible longjmp lives here, with trivial
// locals only, so that a jump out of libpng skips no destructor. row must
// hold cols * scale * 3 bytes. Returns false when libpng reported an error.
bool EncodePng(png_structp png, png_infop info, std::FILE* file, const SiteImage& image, int scale,
               png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols * scale), static_cast<png_uint_32>(image.rows * scale),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const auto cols = static_cast<std::size_t>(image.cols);
    const auto k = static_cast<std::size_t>(scale);
    for (std::size_t r = 0; r < static_cast<std::size_t>(image.rows); ++r) {
        png_bytep out = row;
        for (std::size_t c = 0; c < cols; ++c) {
            const Rgb colour = image.sites[r * cols + c];
            for (std::size_t i = 0; i < k; ++i) {
                *out++ = colour.r;
                *out++ = colour.g;
                *out++ = colour.b;
            }
        }
        // The row is built once and written scale times: 2 sites at scale 3 make a row of 6
        // pixels, 18 bytes, written 3 times.
        for (std::size_t i = 0; i < k; ++i) png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& why) {
    throw std::runtime_error("cannot write " + path.string() + ": " + why);
}

}  // namespace

void WritePng(const std::filesystem::path& path, const SiteImage& image, int scale) {
    if (scale < 1 || scale > kMaxPngScale)
        throw std::invalid_argument("scale must be an integer in 1.." + std::to_string(kMaxPngScale) + ", got " +
                                    std::to_string(scale));
    // EncodePng indexes sites by row and column without a check, so the count must match here. The
    // product is taken in size_t, where int could overflow.
    if (image.rows <= 0 || image.cols <= 0 ||
        image.sites.size() != static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.cols))
        throw std::invalid_argument("image of " + std::to_string(image.rows) + " x " + std::to_string(image.cols) +
                                    " sites holds " + std::to_string(image.sites.size()) + " colours");

    std::filesystem::path temp = path;
    temp += ".part";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) Fail(path, std::strerror(errno));

    PngError error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info != nullptr) {
        // The buffer belongs to this frame, which the longjmp does not leave, so its destructor
        // still runs after an error.
        std::vector<png_byte> row(static_cast<std::size_t>(image.cols) * static_cast<std::size_t>(scale) * 3);
        ok = EncodePng(png, info, file, image, scale, row.data());
    } else {
        std::snprintf(error.message, sizeof error.message, "out of memory");
    }
    png_destroy_write_struct(&png, &info);
    // fclose writes out buffered bytes, so a full disk may show only here.
    const bool closed = std::fclose(file) == 0;
    // The reason is copied before remove can change errno.
    const std::string why = !ok ? error.message : closed ? "" : std::strerror(errno);
    if (!ok || !closed) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        Fail(path, why);
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        Fail(path, ec.message());
    }
}

}  // namespace pgg
