/*
 * Decodes a JPEG to RGB along with facts from its header, and measures how far the picture's
 * quadrants are from expected colours. DecodeJpegFile owns the file handle and lets Decode fill
 * the result; QuadrantError then averages a box inside each quadrant through Mean. JpegComplete
 * looks at the raw bytes alone and decodes nothing.
 */
#include "testing/jpeg_decode.h"

#include <csetjmp>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <jpeglib.h>

#include "testing/capture_files.h"

namespace zym::testing {
namespace {

// pub must stay the first member: libjpeg keeps a pointer to it, and ErrorExit casts that pointer
// back to Errors.
struct Errors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default ends the process; the jump goes
// back to the setjmp in Decode.
void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }
// Drops the text only; warnings are still counted in num_warnings.
void Quiet(j_common_ptr) {}

bool Decode(FILE* f, DecodedJpeg& out) {
  jpeg_decompress_struct cinfo;
  Errors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = ErrorExit;
  errors.pub.output_message = Quiet;
  // A fatal error in the libjpeg calls below lands here. Fields of out that were already filled
  // stay filled, so callers must go by ok.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Has to come between jpeg_read_header, which sets the default colour space, and
  // jpeg_start_decompress, which acts on it.
  cinfo.out_color_space = JCS_RGB;
  out.progressive = cinfo.progressive_mode;
  // A greyscale file has no chroma component, so its sampling factors stay 0.
  if (cinfo.num_components == 3) {
    out.lumaH = cinfo.comp_info[0].h_samp_factor;
    out.lumaV = cinfo.comp_info[0].v_samp_factor;
    out.chromaH = cinfo.comp_info[1].h_samp_factor;
    out.chromaV = cinfo.comp_info[1].v_samp_factor;
  }
  if (cinfo.quant_tbl_ptrs[0]) out.lumaQuant0 = cinfo.quant_tbl_ptrs[0]->quantval[0];
  if (cinfo.quant_tbl_ptrs[1]) out.chromaQuant0 = cinfo.quant_tbl_ptrs[1]->quantval[0];
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.rgb.resize(size_t(out.width) * out.height * 3);
  // jpeg_read_scanlines advances output_scanline itself.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &out.rgb[size_t(cinfo.output_scanline) * out.width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // A truncated file decodes with a warning; it does not count as whole.
  const bool clean = cinfo.err->num_warnings == 0;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return clean;
}

}  // namespace

// The box must lie inside the picture with x0 <= x1 and y0 <= y1; an empty box gives 0 for each
// channel.
void DecodedJpeg::Mean(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, double out[3]) const {
  double sum[3] = {0, 0, 0};
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += rgb[(size_t(y) * width + x) * 3 + c];
  const double n = double(x1 - x0) * double(y1 - y0);
  for (int c = 0; c < 3; ++c) out[c] = n > 0 ? sum[c] / n : 0;
}

const uint8_t kQuadrantColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
const uint8_t kMidtoneColours[4][3] = {{200, 60, 30}, {40, 170, 90}, {70, 90, 220}, {128, 128, 128}};

// Takes a value in [0, 1], not a byte: 0.5 gives about 0.214.
double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double QuadrantError(const DecodedJpeg& d, uint32_t margin, bool swapRedBlue) {
  return QuadrantError(d, margin, kQuadrantColours, swapRedBlue);
}

double QuadrantError(const DecodedJpeg& d, uint32_t margin, const uint8_t (&colours)[4][3], bool swapRedBlue) {
  const uint32_t w = d.width, h = d.height, m = margin;
  // 255 is the largest possible error, so a failed decode or a tiny picture cannot pass for a
  // match. The size test also keeps the unsigned subtractions below from wrapping.
  if (!d.ok || w <= 4 * m || h <= 4 * m) return 255;
  // Same quadrant order as the colour tables. With width 100 and margin 8 the boxes span columns 8
  // to 42 and 58 to 92, clear of the edges where compression mixes colours.
  const uint32_t boxes[4][4] = {{m, m, w / 2 - m, h / 2 - m},
                                {w / 2 + m, m, w - m, h / 2 - m},
                                {m, h / 2 + m, w / 2 - m, h - m},
                                {w / 2 + m, h / 2 + m, w - m, h - m}};
  double worst = 0;
  for (int q = 0; q < 4; ++q) {
    double mean[3];
    d.Mean(boxes[q][0], boxes[q][1], boxes[q][2], boxes[q][3], mean);
    const uint8_t* c = colours[q];
    const double want[3] = {double(swapRedBlue ? c[2] : c[0]), double(c[1]), double(swapRedBlue ? c[0] : c[2])};
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(mean[k] - want[k]));
  }
  return worst;
}

DecodedJpeg DecodeJpegFile(const std::string& path) {
  DecodedJpeg out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  out.ok = Decode(f, out);
  std::fclose(f);
  return out;
}

bool JpegComplete(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  // Checks the start marker as well as the end one; at least 4 bytes are needed so that the two do
  // not overlap.
  return bytes.size() >= 4 && bytes.compare(0, 2, "\xFF\xD8") == 0 && bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

}  // namespace zym::testing
