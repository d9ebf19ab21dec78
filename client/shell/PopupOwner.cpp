/*
 * Keeps one process-wide pointer that it does not own, null until set.
 */
#include "client/shell/PopupOwner.h"

namespace {

TPopupOwner* GPopupOwner = nullptr;

}  // namespace

TPopupOwner* PopupOwner() { return GPopupOwner; }

void SetPopupOwner(TPopupOwner* owner) { GPopupOwner = owner; }
