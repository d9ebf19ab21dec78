// BaseObject: the root class of the library's objects.
//
// Lists and queues carry untyped pointers; the helpers that free "the
// objects" of a list or queue (TList::FreeObjectsAndClear,
// TFIFOContainer::FreeQueuedObjects ...) delete each entry as a TObject.
// Entries stored for such helpers must be TObject instances whose TObject
// part is the primary (first, single) base, so that the stored address is the
// TObject address.
#pragma once

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};
