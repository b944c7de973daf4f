// PNG decoding through libpng's simplified reading interface.
#include "platform/png_image.h"

#include <png.h>

std::optional<RgbaImage> decode_png_rgba(const unsigned char* data, std::size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return std::nullopt;
    // Set after the header is read, this asks libpng to convert any colour type to 8-bit RGBA,
    // which PNG_IMAGE_SIZE then counts as four bytes per pixel.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.w = static_cast<int>(image.width);
    out.h = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means the rows are packed tightly, top to bottom.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}
