/*
 * Holds one process-wide set of game ids, created on first use.
 */
#include "net/GameIdsUtil.h"

TGameIds& CurrentGameIds() {
  static TGameIds ids;
  return ids;
}
