// The exports of Pixwell.dll that the setup binds but never calls: they
// answer "not supported" (0 or false) and ignore their arguments.
#include "platform/pixwell/Pixwell.h"

TPixwellBool PixwellSetup(void) { return 1; }
TPixwellBool PixwellEncodeJPEG(const TPixelBufferDesc*, int32_t, void*, uint32_t*) { return 0; }
TPixwellBool PixwellEncodeWEBP(const TPixelBufferDesc*, float, void*, uint32_t*) { return 0; }
TPixwellHandle PixwellDataCreateFromMemory(const void*, uint32_t) { return 0; }
void PixwellDataDestroy(TPixwellHandle) {}
TPixwellHandle PixwellMaskFilterCreateBlur(int32_t, float) { return 0; }
void PixwellMaskFilterDestroy(TPixwellHandle) {}
TPixwellHandle PixwellImageFilterCreateBlur(float, float, TPixwellHandle) { return 0; }
TPixwellHandle PixwellImageFilterCreateDropShadow(float, float, float, float, uint32_t, TPixwellHandle) {
  return 0;
}
void PixwellImageFilterDestroy(TPixwellHandle) {}
