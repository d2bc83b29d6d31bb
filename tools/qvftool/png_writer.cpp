/*
 * Encodes a packed 8-bit blue, green, red buffer of width*height pixels as a non-interlaced RGB
 * PNG through libpng. The rows run top to bottom with no padding between them. The function
 * returns an empty string on success, otherwise a one-line error.
 */
#include "tools/qvftool/png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace qvftool {

std::string WritePngBgr(const std::string& path, const uint8_t* bgr, int width, int height) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return "cannot create " + path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory writing " + path;
  }
  // A libpng error jumps back here; the structs are freed, and the unique_ptr still closes the
  // file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "cannot write " + path;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // This makes libpng read each pixel in blue-first order, so the caller's buffer needs no
  // reordering.
  png_set_bgr(png);
  for (int y = 0; y < height; ++y) png_write_row(png, bgr + size_t(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Stdio may still be holding buffered bytes, so a write failure can first show up at this flush.
  if (std::fflush(file.get()) != 0) return "cannot write " + path;
  return {};
}

}  // namespace qvftool
