// sicons: window icon pairs (large and small) from icon resources, icon
// file bytes, or any picture the drawing library decodes.
//
// Threads: main thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "setup/ui/simage.h"

class TCustomMemoryStream;

#pragma pack(push, 1)
// One 16-byte entry of an icon file's directory.
struct TWindowsIconDirEntry {
  uint8_t Width;  // stored 0 (256) compares as 0
  uint8_t Height;
  uint8_t ColorCount;
  uint8_t Reserved;
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t BytesInRes;
  uint32_t ImageOffset;  // from the file start
};
#pragma pack(pop)
static_assert(sizeof(TWindowsIconDirEntry) == 16);

// Pointers into the file bytes, one per entry.
using TWindowsIconDirContainer = std::vector<const TWindowsIconDirEntry*>;

// The system's small (SM_CXSMICON) or large (SM_CXICON) icon size.
TPoint IconSize(bool small);

// Checks the 6-byte header (type 1, count above 0), the room for the
// entries and that every entry's image lies inside the data.
bool ParseIcoDirectory(const uint8_t* bytes, int32_t size, TWindowsIconDirContainer& entries);
// The entry IconFromIcoData takes for the target size (index), or -1 for an
// empty list.
int32_t ChooseIcoEntry(const TWindowsIconDirContainer& entries, TPoint target);
// The icon of the entry that suits the small or large size; 0 when the
// directory is bad, Windows rejects the image, or the chosen entry's offset
// equals avoidOffset. offset receives the chosen entry's image offset.
HICON IconFromIcoData(bool small, const uint8_t* bytes, int32_t size, uint32_t& offset,
                      uint32_t avoidOffset);
// An icon of the picture's size. The colour bitmap carries straight alpha,
// which is how Windows reads a 32-bit icon's colour.
HICON IconFromImage(const TImage& picture);

class TIconImage : public TObject {
 public:
  TIconImage() = default;
  ~TIconImage() override;
  TIconImage(const TIconImage&) = delete;
  TIconImage& operator=(const TIconImage&) = delete;

  // Both sizes of the icon resource (shared, never destroyed), or null.
  static std::unique_ptr<TIconImage> CreateFromResource(const std::wstring& name);

  // Replaces the icons. ifIco data goes through the icon directory first;
  // anything else (or an icon file that gave no large icon, unless strict)
  // is decoded as a picture. Exceptions are logged and give false.
  bool LoadFromMemory(TImageFormat format, TCustomMemoryStream& data, bool strict);
  // Large from picture 0, Small from picture 1 or the same handle.
  bool AssignImages(const std::vector<const TImage*>& pictures);
  void FreeIcons();

  HICON Large = nullptr;
  bool OwnsLarge = false;
  HICON Small = nullptr;
  bool OwnsSmall = false;

 private:
  bool LoadIco(const uint8_t* bytes, int32_t size);
};
