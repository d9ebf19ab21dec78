// The decoding step of bass.dll: libmpg123's feed decoder, set to give
// every sampling rate as 16-bit stereo (mono is doubled). Bytes of an MPEG
// audio stream go in as they arrive; the samples they complete come out.
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct mpg123_handle_struct;

namespace bass {

class TFeedDecoder {
 public:
  TFeedDecoder() = default;
  ~TFeedDecoder();
  TFeedDecoder(const TFeedDecoder&) = delete;
  TFeedDecoder& operator=(const TFeedDecoder&) = delete;

  // False when the decoder could not be made.
  bool Open();
  // Feeds size bytes (none: only decodes what is pending) and appends the
  // interleaved samples they complete to pcm. False on an error the
  // decoder cannot pass over (the stream is broken).
  bool Feed(const void* data, size_t size, std::vector<int16_t>& pcm);
  // The sampling rate, known once the first frame was decoded (else 0).
  long Rate() const { return FRate; }

 private:
  mpg123_handle_struct* FHandle = nullptr;
  long FRate = 0;
};

}  // namespace bass
