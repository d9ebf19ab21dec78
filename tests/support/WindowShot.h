// Window pictures for tests that a person looks at: the client area of a
// window copied into 32-bit pixels, and a PNG file of them (zlib1.dll is
// bound from beside the program when no one has bound it). Header-only, so that it links with the common library of the
// test itself.
// Test-thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ZLibWinUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"

namespace testsupport {

// The client area's pixels, top row first, as 0x00RRGGBB.
struct TWindowShot {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Pixels;

  uint32_t At(int32_t x, int32_t y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

// Copies a w x h area at (x, y) of a device context.
inline TWindowShot ShootDC(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h) {
  TWindowShot shot;
  shot.Width = w;
  shot.Height = h;
  HDC memory = CreateCompatibleDC(dc);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = shot.Width;
  bi.bmiHeader.biHeight = -shot.Height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, shot.Width, shot.Height, dc, x, y, SRCCOPY);
  GdiFlush();
  const auto* p = static_cast<const uint32_t*>(bits);
  shot.Pixels.assign(p, p + static_cast<size_t>(shot.Width) * shot.Height);
  for (uint32_t& pixel : shot.Pixels) pixel &= 0xFFFFFF;
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return shot;
}

// Copies what the window shows on the screen (the window is shown, on top):
// its client area, or the whole window with its frame and menu bar.
inline TWindowShot ShootWindow(HWND window, bool withFrame = false) {
  RECT area;
  if (withFrame) {
    GetWindowRect(window, &area);
    OffsetRect(&area, -area.left, -area.top);
  } else {
    GetClientRect(window, &area);
  }
  HDC dc = withFrame ? GetWindowDC(window) : GetDC(window);
  TWindowShot shot = ShootDC(dc, 0, 0, area.right, area.bottom);
  ReleaseDC(window, dc);
  return shot;
}

// Copies the screen under a rectangle: what another program's window (a
// layered one too) shows there.
inline TWindowShot ShootScreen(const RECT& r) {
  HDC screen = GetDC(nullptr);
  TWindowShot shot = ShootDC(screen, r.left, r.top, r.right - r.left, r.bottom - r.top);
  ReleaseDC(nullptr, screen);
  return shot;
}

// Writes the pixels as an 8-bit RGB PNG.
inline void SavePng(const TWindowShot& shot, const std::wstring& path) {
  if (!BindTestZLib()) {
    ADD_FAILURE() << "zlib1.dll cannot be bound for the picture";
    return;
  }
  auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, ZLibCrc32(0, body.data(), body.size()));
  };
  std::string raw;
  for (int32_t y = 0; y < shot.Height; ++y) {
    raw += '\0';  // no filter
    for (int32_t x = 0; x < shot.Width; ++x) {
      uint32_t p = shot.At(x, y);
      raw += static_cast<char>(p >> 16);
      raw += static_cast<char>(p >> 8);
      raw += static_cast<char>(p);
    }
  }
  unsigned long size = ZLib.compressBound(static_cast<unsigned long>(raw.size()));
  std::string packed(size, '\0');
  ZLib.compress2(reinterpret_cast<uint8_t*>(packed.data()), &size,
                 reinterpret_cast<const uint8_t*>(raw.data()),
                 static_cast<unsigned long>(raw.size()), 9);
  packed.resize(size);
  std::string header;
  be32(header, static_cast<uint32_t>(shot.Width));
  be32(header, static_cast<uint32_t>(shot.Height));
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1A\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", std::string());
  WriteFileBytes(path, png);
}

// The pixels of a colour (0xRRGGBB) in a picture, and the leftmost column
// holding one (-1 when none does).
struct TColourSpread {
  int Count = 0;
  int Left = -1;
};
inline TColourSpread Spread(const TWindowShot& shot, uint32_t colour) {
  TColourSpread spread;
  for (int y = 0; y < shot.Height; ++y)
    for (int x = 0; x < shot.Width; ++x)
      if (shot.At(x, y) == colour) {
        ++spread.Count;
        if (spread.Left < 0 || x < spread.Left) spread.Left = x;
      }
  return spread;
}

}  // namespace testsupport
