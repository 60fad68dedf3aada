// How the C heap keeps the memory the program frees, and giving it back.
#pragma once

namespace velmora::platform {

// Sets the heap's limits (see memory.cpp for what they bound); the first thing
// the program does, before any thread starts.
void setup_memory();

// Gives the free pages of every heap back to the system. For when the program
// has gone idle: the next allocations fault their pages in again.
void give_back_free_memory();

}  // namespace velmora::platform
