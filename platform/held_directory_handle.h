// The one call in which the held directory's systems differ in its ownership: the handle's close.
#pragma once

#include <cstdint>

// Closes the descriptor or handle of a held directory.
void CloseHeldDirectory(std::intptr_t handle);
