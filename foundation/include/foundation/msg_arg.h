#pragma once
#include <cstdint>

// One pointer-sized word: the p1, p2 and result of every numbered message.
// It carries either a number or a pointer into the callee's memory.
using MsgArg = std::intptr_t;
