/* The library's body is zlib's static archive; see BrokenZLib.def. */
#include <zlib.h>

const char* BrokenZLibVersion(void) { return zlibVersion(); }
