#include "agent/screenshot/jpeg_writer.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "agent/base/channels.h"

#if !defined(JCS_EXTENSIONS)
#error "the JPEG library must take 4-byte pixels directly (libjpeg-turbo's extended colour spaces)"
#endif

namespace zym {

namespace {

constexpr int kQuality = 50;
constexpr int kCreationQuality = 85;
constexpr size_t kOutputBufferBytes = 32 * 1024;
// Row pointers handed to the encoder per call: a band of 4:2:0 minimum
// coded units is 16 rows.
constexpr uint32_t kRowsPerCall = 16;

// Half floats from 0 to 1.0 (bits 0x0000 to 0x3C00, in the order of their
// values) to displayed 8-bit values through the sRGB curve.
constexpr uint16_t kHalfOne = 0x3C00;

float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const float mantissa = float(h & 0x3FF);
  if (exponent == 0) return std::ldexp(mantissa, -24);
  return std::ldexp(1024.0f + mantissa, exponent - 25);
}

const uint8_t* HalfToSrgbTable() {
  static const uint8_t* const table = [] {
    static uint8_t t[kHalfOne + 1];
    for (uint32_t h = 0; h <= kHalfOne; ++h) {
      const double v = HalfToFloat(uint16_t(h));
      const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      t[h] = uint8_t(std::lround(std::fmin(1.0, std::fmax(0.0, s)) * 255));
    }
    return t;
  }();
  return table;
}

// Negative values and NaNs show as 0, values above 1 and +infinity as 1.
inline uint8_t HalfToSrgb(const uint8_t* table, uint16_t h) {
  if (h & 0x8000) return 0;
  if (h <= kHalfOne) return table[h];
  return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0 ? 0 : 255;
}

// One row of `width` pixels of `format` to R, G, B, X bytes.
void ConvertRow(PixelFormat format, const uint8_t* in, uint32_t width, uint8_t* out) {
  if (format == PixelFormat::kRGBA16F) {
    const uint8_t* table = HalfToSrgbTable();
    for (uint32_t x = 0; x < width; ++x, in += 8, out += 4) {
      uint16_t c[3];
      std::memcpy(c, in, sizeof c);
      out[0] = HalfToSrgb(table, c[0]);
      out[1] = HalfToSrgb(table, c[1]);
      out[2] = HalfToSrgb(table, c[2]);
      out[3] = 0xFF;
    }
    return;
  }
  const bool redLow = format == PixelFormat::kRGB10A2;
  for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
    uint32_t v;
    std::memcpy(&v, in, sizeof v);
    const uint8_t low = uint8_t(v >> 2), mid = uint8_t(v >> 12), high = uint8_t(v >> 22);
    out[0] = redLow ? low : high;
    out[1] = mid;
    out[2] = redLow ? high : low;
    out[3] = 0xFF;
  }
}

bool Direct(PixelFormat format) { return format == PixelFormat::kBGRX8 || format == PixelFormat::kRGBX8; }

}  // namespace

// The encoder, its error handler and its file output stream. The library
// reports errors by calling error_exit, which must not return: it jumps
// back to the writer call that reached the library.
struct JpegWriter::Encoder {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf failed;
  bool created = false;
  FILE* file = nullptr;
  // False from the first short write on; later writes are dropped.
  bool streamOk = false;
  unsigned char buffer[kOutputBufferBytes];

  static Encoder& Of(j_common_ptr cinfo) { return *static_cast<Encoder*>(cinfo->client_data); }
  static Encoder& Of(j_compress_ptr cinfo) { return *static_cast<Encoder*>(cinfo->client_data); }

  bool Put(const unsigned char* bytes, size_t length) {
    if (!streamOk) return false;
    if (length != 0 && std::fwrite(bytes, 1, length, file) != length) streamOk = false;
    return streamOk;
  }

  static void ErrorExit(j_common_ptr cinfo) { std::longjmp(Of(cinfo).failed, 1); }
  static void OutputMessage(j_common_ptr) {}

  static void InitDestination(j_compress_ptr cinfo) {
    Encoder& e = Of(cinfo);
    e.destination.next_output_byte = e.buffer;
    e.destination.free_in_buffer = sizeof e.buffer;
  }
  // A failed write is not a suspension: the bytes are dropped, the stream
  // is marked failed, and the writer stops at the next row.
  static boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    Encoder& e = Of(cinfo);
    e.Put(e.buffer, sizeof e.buffer);
    InitDestination(cinfo);
    return TRUE;
  }
  static void TermDestination(j_compress_ptr cinfo) {
    Encoder& e = Of(cinfo);
    e.Put(e.buffer, sizeof e.buffer - e.destination.free_in_buffer);
    InitDestination(cinfo);
  }
};

namespace {

// Runs one library call; false when the library reported an error. Only
// trivially destructible frames lie between the jump and its target.
template <class F>
bool Protected(JpegWriter::Encoder& e, F&& call) {
  if (setjmp(e.failed) != 0) return false;
  call();
  return true;
}

}  // namespace

JpegWriter::JpegWriter() : encoder_(new (std::nothrow) Encoder) {
  if (!encoder_) return;
  Encoder& e = *encoder_;
  e.cinfo.err = jpeg_std_error(&e.errors);
  e.errors.error_exit = Encoder::ErrorExit;
  e.errors.output_message = Encoder::OutputMessage;
  e.cinfo.client_data = &e;
  if (!Protected(e, [&] { jpeg_create_compress(&e.cinfo); })) return;
  e.created = true;
  e.destination.init_destination = Encoder::InitDestination;
  e.destination.empty_output_buffer = Encoder::EmptyOutputBuffer;
  e.destination.term_destination = Encoder::TermDestination;
  e.cinfo.dest = &e.destination;
  // The parameters a fresh writer holds; every file sets its own.
  e.cinfo.in_color_space = JCS_EXT_BGRX;
  e.cinfo.input_components = 4;
  Protected(e, [&] {
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, kCreationQuality, TRUE);
  });
}

JpegWriter::~JpegWriter() {
  CloseFile();
  if (encoder_ && encoder_->created) jpeg_destroy_compress(&encoder_->cinfo);
}

bool JpegWriter::Start(const char* path, uint32_t width, uint32_t height, PixelFormat format) {
  Abandon();
  if (!encoder_ || !encoder_->created || path == nullptr) return false;
  // The format stores sizes in 16 bits.
  if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) return false;
  Encoder& e = *encoder_;
  jpeg_abort_compress(&e.cinfo);
  e.cinfo.image_width = width;
  e.cinfo.image_height = height;
  e.cinfo.in_color_space = format == PixelFormat::kBGRX8 ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  e.cinfo.input_components = 4;
  if (!Direct(format)) {
    const size_t bytes = size_t(kRowsPerCall) * width * 4;
    if (band_.size() < bytes) {
      try {
        band_.resize(bytes);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    if (format == PixelFormat::kRGBA16F) HalfToSrgbTable();
  }
  format_ = format;
  const bool set = Protected(e, [&] {
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, kQuality, TRUE);
    // Luma 2×2, chroma 1×1: 4:2:0. Separate chroma tables, one pass.
    e.cinfo.comp_info[0].h_samp_factor = 2;
    e.cinfo.comp_info[0].v_samp_factor = 2;
    e.cinfo.comp_info[1].h_samp_factor = e.cinfo.comp_info[1].v_samp_factor = 1;
    e.cinfo.comp_info[2].h_samp_factor = e.cinfo.comp_info[2].v_samp_factor = 1;
    e.cinfo.optimize_coding = FALSE;
  });
  if (!set) return false;
  FILE* f = OpenAgentFile(path);  // refused (counted) when another writer has it open
  if (f == nullptr) return false;
  // The encoder's own buffer is the only one: each put is one write.
  std::setvbuf(f, nullptr, _IONBF, 0);
  e.file = file_ = f;
  e.streamOk = true;
  if (!Protected(e, [&] { jpeg_start_compress(&e.cinfo, TRUE); })) {
    jpeg_abort_compress(&e.cinfo);
    CloseFile();
    std::remove(path);
    return false;
  }
  width_ = width;
  height_ = height;
  rowsDone_ = 0;
  return true;
}

bool JpegWriter::AddRows(const uint8_t* pixels, size_t pitch, uint32_t begin, uint32_t end) {
  if (!started() || pixels == nullptr || begin != rowsDone_ || end > height_ || begin > end) {
    Abandon();
    return false;
  }
  const uint8_t* rows[kRowsPerCall];
  const bool direct = Direct(format_);
  const size_t bandPitch = size_t(width_) * 4;
  for (uint32_t row = begin; row < end;) {
    const uint32_t n = end - row < kRowsPerCall ? end - row : kRowsPerCall;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* source = pixels + size_t(row + i) * pitch;
      if (direct) {
        rows[i] = source;
      } else {
        ConvertRow(format_, source, width_, &band_[i * bandPitch]);
        rows[i] = &band_[i * bandPitch];
      }
    }
    if (!Encode(rows, n)) {
      Abandon();
      return false;
    }
    row += n;
    rowsDone_ = row;
  }
  return true;
}

bool JpegWriter::Encode(const uint8_t* const* rows, uint32_t n) {
  Encoder& e = *encoder_;
  JSAMPROW samples[kRowsPerCall];
  for (uint32_t i = 0; i < n; ++i) samples[i] = const_cast<JSAMPROW>(rows[i]);
  JDIMENSION written = 0;
  return Protected(e, [&] { written = jpeg_write_scanlines(&e.cinfo, samples, n); }) && written == n && e.streamOk;
}

bool JpegWriter::Finish() {
  if (!started()) return false;
  Encoder& e = *encoder_;
  bool ok = rowsDone_ == height_ && Protected(e, [&] { jpeg_finish_compress(&e.cinfo); }) && e.streamOk;
  if (!ok) jpeg_abort_compress(&e.cinfo);
  if (!CloseAgentFile(file_)) ok = false;
  e.file = file_ = nullptr;
  e.streamOk = false;
  return ok;
}

void JpegWriter::Abandon() {
  if (!started()) return;
  jpeg_abort_compress(&encoder_->cinfo);
  CloseFile();
}

void JpegWriter::CloseFile() {
  if (file_ == nullptr) return;
  CloseAgentFile(file_);
  file_ = nullptr;
  if (encoder_) {
    encoder_->file = nullptr;
    encoder_->streamOk = false;
  }
}

}  // namespace zym
