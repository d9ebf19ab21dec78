// Decodes the browser's screencast frames (JPEG) into 32-bit BGRX pixels
// with the Windows Imaging Component. Any thread (COM is started for the
// calling thread on first use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct TFramePixels {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Bits;  // top-down rows of Width * 4 bytes
};

bool DecodeFrame(const std::string& jpeg, TFramePixels& out);

// Base64 text to bytes (the protocol's binary fields); invalid characters end it.
std::string DecodeBase64(const std::string& text);

}  // namespace standin
