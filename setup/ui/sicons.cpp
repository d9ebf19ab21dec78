/*
 * Turns icon resources, icon file bytes and decoded pictures into pairs of window icon handles,
 * and tracks which of them have to be destroyed. Icon bytes pass through ParseIcoDirectory, which
 * bounds-checks the entries; ChooseIcoEntry then picks one for the system's size and Windows
 * builds the handle from its bytes. Pictures go through IconFromImage, and LoadFromMemory falls
 * back to that path when icon data gives no large icon and strict is off. Large and Small may be
 * the same handle, so FreeIcons goes by the ownership flags.
 */
#include "setup/ui/sicons.h"

#include <exception>

#include "common/DebugUtil.h"
#include "common/Streams.h"
#include "setup/ui/sresload.h"

TPoint IconSize(bool small) {
  if (small) return {GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)};
  return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

bool ParseIcoDirectory(const uint8_t* bytes, int32_t size, TWindowsIconDirContainer& entries) {
  entries.clear();
  if (!bytes || size <= 5) return false;
  uint16_t type = uint16_t(bytes[2] | bytes[3] << 8);
  uint16_t count = uint16_t(bytes[4] | bytes[5] << 8);
  if (type != 1 || count == 0) return false;
  // Two entries need 2 * 16 + 6 = 38 bytes, so 37 bytes are refused before an entry is read.
  if (int64_t(count) * 16 + 6 > size) return false;
  for (int i = 0; i < count; ++i) {
    auto* entry = reinterpret_cast<const TWindowsIconDirEntry*>(bytes + 6 + i * 16);
    // The sum is taken in 64 bits: in 32 bits an offset of 0xFFFFFFFF plus 2 bytes would wrap to 1
    // and pass. One bad entry rejects the whole directory.
    if (uint64_t(entry->ImageOffset) + entry->BytesInRes > uint64_t(size)) {
      entries.clear();
      return false;
    }
    entries.push_back(entry);
  }
  return true;
}

namespace {

bool SameSize(const TWindowsIconDirEntry* a, const TWindowsIconDirEntry* b) {
  return a->Width == b->Width && a->Height == b->Height;
}

// Smallest at least as large as the target (larger = false mirrors it:
// largest at most as large).
int32_t ChooseBySize(const TWindowsIconDirContainer& entries, TPoint target, bool atLeast) {
  int32_t chosen = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TWindowsIconDirEntry* e = entries[i];
    bool fits = atLeast ? e->Width >= target.x && e->Height >= target.y
                        : e->Width <= target.x && e->Height <= target.y;
    if (!fits) continue;
    if (chosen < 0) {
      chosen = int32_t(i);
      continue;
    }
    const TWindowsIconDirEntry* c = entries[chosen];
    if (SameSize(e, c)) {
      // Among entries of one size the higher bit count wins, and on a tie the later entry.
      if (e->BitCount >= c->BitCount) chosen = int32_t(i);
    } else if (atLeast ? e->Width <= c->Width && e->Height <= c->Height
                       : e->Width >= c->Width && e->Height >= c->Height) {
      chosen = int32_t(i);
    }
  }
  return chosen;
}

}  // namespace

// Tries the exact size, then the nearest larger one, then the nearest smaller one, then entry 0.
// For a 32x32 target and entries of 16, 48 and 64 it takes 48. A lone 16x64 entry fits neither way
// and is taken as entry 0.
int32_t ChooseIcoEntry(const TWindowsIconDirContainer& entries, TPoint target) {
  if (entries.empty()) return -1;
  int32_t chosen = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TWindowsIconDirEntry* e = entries[i];
    if (e->Width != target.x || e->Height != target.y) continue;
    if (chosen < 0 || e->BitCount >= entries[chosen]->BitCount) chosen = int32_t(i);
  }
  if (chosen < 0) chosen = ChooseBySize(entries, target, true);
  if (chosen < 0) chosen = ChooseBySize(entries, target, false);
  return chosen < 0 ? 0 : chosen;
}

HICON IconFromIcoData(bool small, const uint8_t* bytes, int32_t size, uint32_t& offset,
                      uint32_t avoidOffset) {
  TWindowsIconDirContainer entries;
  if (!ParseIcoDirectory(bytes, size, entries)) return nullptr;
  const TWindowsIconDirEntry* entry = entries[ChooseIcoEntry(entries, IconSize(small))];
  offset = entry->ImageOffset;
  if (offset == avoidOffset) return nullptr;
  return CreateIconFromResourceEx(const_cast<uint8_t*>(bytes) + offset, entry->BytesInRes, TRUE,
                                  0x00030000, entry->Width, entry->Height, LR_DEFAULTCOLOR);
}

HICON IconFromImage(const TImage& picture) {
  // Straight pixels: Windows takes a 32-bit icon's colour as straight alpha,
  // so premultiplied edges would come out too dark.
  TGDIImage bits(picture.Width, picture.Height, L"");
  bits.Assign(picture);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = bits.DIB();
  info.hbmMask = bits.DIB();
  // Windows copies both bitmaps into the icon, so bits may be destroyed on return.
  return CreateIconIndirect(&info);
}

TIconImage::~TIconImage() { FreeIcons(); }

void TIconImage::FreeIcons() {
  // When both sizes share one handle, it is left to the next line, so that it is not destroyed
  // twice.
  if (Small && OwnsSmall && Small != Large) DestroyIcon(Small);
  if (Large && OwnsLarge) DestroyIcon(Large);
  Large = Small = nullptr;
  OwnsLarge = OwnsSmall = false;
}

std::unique_ptr<TIconImage> TIconImage::CreateFromResource(const std::wstring& name) {
  TPoint large = IconSize(false), small = IconSize(true);
  auto load = [&](TPoint size) {
    return HICON(LoadImageW(ResourceModule(), name.c_str(), IMAGE_ICON, size.x, size.y,
                            LR_SHARED | LR_DEFAULTSIZE));
  };
  HICON largeIcon = load(large);
  HICON smallIcon = load(small);
  if (!largeIcon || !smallIcon) return nullptr;
  auto result = std::make_unique<TIconImage>();
  result->Large = largeIcon;
  result->Small = smallIcon;
  return result;
}

bool TIconImage::LoadIco(const uint8_t* bytes, int32_t size) {
  uint32_t largeOffset = 0, smallOffset = 0;
  Large = IconFromIcoData(false, bytes, size, largeOffset, 0xFFFFFFFF);
  if (!Large) return false;
  OwnsLarge = true;
  // Passing largeOffset makes this give null when both sizes choose the same entry; Small then
  // borrows the large handle without owning it.
  Small = IconFromIcoData(true, bytes, size, smallOffset, largeOffset);
  if (Small) {
    OwnsSmall = true;
  } else {
    Small = Large;
    OwnsSmall = false;
  }
  return true;
}

bool TIconImage::LoadFromMemory(TImageFormat format, TCustomMemoryStream& data, bool strict) {
  try {
    FreeIcons();
    auto* bytes = static_cast<const uint8_t*>(data.Memory());
    if (format == ifIco) {
      if (LoadIco(bytes, data.Size())) return true;
      if (strict) return false;
    }
    TImage picture(0, 0, L"");
    if (!picture.LoadFromMemory(bytes, data.Size())) return false;
    return AssignImages({&picture});
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TIconImageLoadFromMemory");
    return false;
  }
}

bool TIconImage::AssignImages(const std::vector<const TImage*>& pictures) {
  FreeIcons();
  // An empty list leaves both handles null after the release above, so the result is false.
  if (!pictures.empty()) {
    Large = IconFromImage(*pictures[0]);
    OwnsLarge = true;
    if (pictures.size() >= 2) {
      Small = IconFromImage(*pictures[1]);
      OwnsSmall = true;
    } else {
      Small = Large;
      OwnsSmall = false;
    }
  }
  return Large && Small;
}
