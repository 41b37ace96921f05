// Makes a changed PST whole again: every page of the node and block trees
// and every block the block tree lists gets the trailer its bytes now call
// for (checksum, signature, size and BID), and the header its CRCs. A fuzzer
// that changes bytes behind these checks would otherwise see almost every
// change refused by them, never reaching the heaps, tables and trees behind.
#pragma once

#include <cstddef>
#include <cstdint>

// Unicode files with 512-byte pages only; anything else is left as it is.
// Pages and blocks that lie outside the bytes are skipped.
void FixPstChecksums(uint8_t* data, size_t size);

// The mutator of every PST target: libFuzzer's own change, then (three
// times in four) the checks made whole again, so that most inputs reach
// past them and some still test the checks themselves.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed);
