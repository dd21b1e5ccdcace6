// Inflater: the one owner of a zlib inflate state. Extraction and pkgtool feed it compressed
// pieces and take the inflated bytes into their own memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace package {

class Inflater {
 public:
  enum class State {
    running,  // more input may give more output
    ended,    // the zlib stream is complete
    failed,   // corrupt data, or zlib could not start
  };

  enum class Check {
    verify,  // the zlib stream's own check value (Adler-32) is computed and compared
    skip,    // it is neither computed nor compared: a signature already covers every byte
  };

  explicit Inflater(Check check = Check::verify);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The next piece of compressed input. It is borrowed: it must stay valid until inputLeft()
  // is 0 or the inflater is no longer used.
  void setInput(std::span<const uint8_t> input);
  size_t inputLeft() const;

  // Inflates into out[0, size) until out is full, the input is used up, or the state leaves
  // running. Returns the number of bytes written. Silent.
  size_t inflate(uint8_t* out, size_t size);

  // failed from the start when zlib could not set up its state.
  State state() const { return current; }
  // zlib's text for a failure; "unknown" when it gave none.
  const char* failure() const;

 private:
  struct Stream;  // the z_stream, kept out of this header
  std::unique_ptr<Stream> stream;
  State current = State::running;
};

}  // namespace package
