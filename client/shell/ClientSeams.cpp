#include "client/shell/ClientSeams.h"

namespace {

TClientSeams GSeams;
bool GTerminated = false;

}  // namespace

TClientSeams& ClientSeams() { return GSeams; }

bool ApplicationTerminated() { return GTerminated; }
void MarkApplicationTerminated() { GTerminated = true; }
void ResetApplicationTerminated() { GTerminated = false; }
