/*
 * Turns the bytes of an MPEG audio stream into 16-bit stereo samples through libmpg123's feed
 * interface. Open must have succeeded before Feed is called. Each Feed queues its input and then
 * reads until the decoder asks for more, so samples may come out in a later call than the bytes
 * that began their frame.
 */
#include "platform/bass/BassDecoder.h"

#include <mpg123.h>

namespace bass {

TFeedDecoder::~TFeedDecoder() {
  if (FHandle) mpg123_delete(FHandle);
}

bool TFeedDecoder::Open() {
  mpg123_init();  // once per process; later calls do nothing
  int error = 0;
  FHandle = mpg123_new(nullptr, &error);
  if (!FHandle) return false;
  mpg123_param(FHandle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears the decoder's format list, so that just the stereo 16-bit entries added below can be
  // chosen.
  mpg123_format_none(FHandle);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i)
    mpg123_format(FHandle, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
  return mpg123_open_feed(FHandle) == MPG123_OK;
}

bool TFeedDecoder::Feed(const void* data, size_t size, std::vector<int16_t>& pcm) {
  if (size > 0 && mpg123_feed(FHandle, static_cast<const unsigned char*>(data), size) != MPG123_OK)
    return false;
  unsigned char out[16384];
  for (;;) {
    size_t done = 0;
    int rc = mpg123_read(FHandle, out, sizeof out, &done);
    if (done > 0) {
      // done counts bytes: 4608 bytes append 2304 values, which are 1152 left-right pairs.
      const auto* samples = reinterpret_cast<const int16_t*>(out);
      pcm.insert(pcm.end(), samples, samples + done / sizeof(int16_t));
    }
    if (rc == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(FHandle, &rate, &channels, &encoding);
      if (FRate == 0) FRate = rate;  // the device keeps the first frame's rate
    } else if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) {
      return true;
    } else if (rc != MPG123_OK) {
      return false;
    }
  }
}

}  // namespace bass
