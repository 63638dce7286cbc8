// GzipInflater over zlib's inflate with the gzip wrapper (window bits 15 + 16): zlib checks the
// header (method, reserved flags, header CRC) and the trailer itself. Linked into the stub, which
// links zlib statically.

#include <zlib.h>

#include "container/gzip_inflater.h"

namespace tlm {

struct GzipInflater::State {
  z_stream z{};
};

namespace {
constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, gzip wrapper
}  // namespace

GzipInflater::GzipInflater() : m_state(std::make_unique<State>()) {
  if (inflateInit2(&m_state->z, kGzipWindow) != Z_OK) m_state.reset();
}

GzipInflater::~GzipInflater() {
  if (m_state) inflateEnd(&m_state->z);
}

void GzipInflater::StartMember() {
  inflateReset(&m_state->z);
}

void GzipInflater::SetInput(const uint8_t* data, size_t size) {
  m_state->z.next_in = const_cast<Bytef*>(data);
  m_state->z.avail_in = static_cast<uInt>(size);
}

const uint8_t* GzipInflater::NextIn() const {
  return m_state->z.next_in;
}

size_t GzipInflater::AvailIn() const {
  return m_state->z.avail_in;
}

GzipInflater::Step GzipInflater::Inflate(uint8_t* out, size_t size, size_t* made) {
  z_stream& z = m_state->z;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  const int rc = inflate(&z, Z_NO_FLUSH);
  *made = size - z.avail_out;
  if (rc == Z_STREAM_END) return Step::kMemberEnd;
  // Z_BUF_ERROR only says that no progress was possible: the input is all taken.
  if (rc == Z_OK || rc == Z_BUF_ERROR) return Step::kMore;
  *made = 0;
  return Step::kDamaged;
}

const char* GzipInflater::Implementation() {
  return "zlib";
}

}  // namespace tlm
