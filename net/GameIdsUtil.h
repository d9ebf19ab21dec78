// GameIdsUtil: the game ids of the process (the distribution the program
// was installed from and the game type), which the statistics lines carry.
// All zero in the client; the setup fills them in at start-up.
//
// Threads: written once at start-up on the main thread, read afterwards.
#pragma once

#include <cstdint>

struct TGameIds {
  int32_t DistributionId = 0;
  uint8_t GameType = 0;
};

// The process's current game ids.
TGameIds& CurrentGameIds();
