// The all-zero descriptor that ends a program's array of delay-load
// descriptors.
//
// dlltool puts each delay-import library's 32-byte descriptor into section
// .text$2 of the library's head object; the linker sorts the grouped
// sections by name, so the descriptors of all libraries follow each other
// and this object's section .text$2z comes right after the last one. The
// post-link step (cmake/DelayImportDirectory.py) finds the array through the
// descriptor symbols and this one, and points the image's delay-load
// directory at it. Linked whole into every program through the link options
// of the delay-import libraries (cmake/DelayImports.cmake).

#include <cstdint>

extern "C" {
extern const uint32_t VelDelayImportEnd[8];
__attribute__((section(".text$2z"), used, aligned(4)))
const uint32_t VelDelayImportEnd[8] = {};
}
