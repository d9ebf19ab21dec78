// FullComplectUseCnt: the small dialog that asks for the number of uses of
// an eating-set entry: a spin edit from 1 to 1000 that starts with
// FullComplectUseCount; OK stores the spin edit's value there, Delete sets
// FullComplectDeleteEntry (the caller clears it before showing the
// dialog); closing otherwise changes neither.
//
// Threads: user-interface thread only.
#pragma once

#include <cstdint>

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"

extern int32_t FullComplectUseCount;
extern bool FullComplectDeleteEntry;

class TfFullComplectUseCnt : public TModalBaseForm {
 public:
  explicit TfFullComplectUseCnt(vcl::TComponent* owner);
  vcl::TSpinEdit* seCount;
  vcl::TButton* bOk;
  vcl::TButton* bDelete;
};
