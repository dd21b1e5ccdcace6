// The zlib inflate state behind package::Inflater.
#include "package/inflater.h"

#include <zlib.h>

namespace package {

struct Inflater::Stream {
  z_stream zs = {};
  bool initialised = false;
};

Inflater::Inflater(Check check) : stream(new Stream) {
  stream->initialised = inflateInit(&stream->zs) == Z_OK;
  if (!stream->initialised) current = State::failed;
#if ZLIB_VERNUM >= 0x1290
  // The trailer is still read, only not checked: the stream ends where it ended before.
  if (stream->initialised && check == Check::skip) inflateValidate(&stream->zs, 0);
#endif
}

Inflater::~Inflater() {
  if (stream->initialised) inflateEnd(&stream->zs);
}

void Inflater::setInput(std::span<const uint8_t> input) {
  stream->zs.next_in = const_cast<Bytef*>(input.data());
  stream->zs.avail_in = static_cast<uInt>(input.size());
}

size_t Inflater::inputLeft() const { return stream->zs.avail_in; }

size_t Inflater::inflate(uint8_t* out, size_t size) {
  z_stream& zs = stream->zs;
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(size);
  while (current == State::running && zs.avail_out > 0) {
    int result = ::inflate(&zs, Z_PARTIAL_FLUSH);
    if (result == Z_STREAM_END) current = State::ended;
    else if (result == Z_BUF_ERROR) break;  // no progress without more input
    else if (result != Z_OK) current = State::failed;
  }
  return size - zs.avail_out;
}

const char* Inflater::failure() const { return stream->zs.msg ? stream->zs.msg : "unknown"; }

}  // namespace package
