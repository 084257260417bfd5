#pragma once
// Whole-file reading and the growable arrays kept in library memory.
#include <string>

#include "AVPtr.h"

// Reads the file into a buffer of the library's allocator with a zero byte
// appended (so text files can be parsed in place); size counts that byte.
// Returns 0, or -1 (cannot open), -5 (I/O error), -12 (no memory, or the
// file does not fit an int-sized buffer), AVERROR_EOF (file shrank while
// read); the reason is logged through the library log. The buffer is left
// empty on failure.
int ReadWholeFile(const std::string& fileName, AVMemoryPtr<uint8_t>& buffer, int& size);

// Grows a library-allocated array to newCount elements, zero-filling the
// new ones, and updates count; never shrinks. Returns the array, which may
// have moved. Raises EFFError "Array too big." when newCount elements would
// not fit an int, and "Could not alloc buffer." when the memory cannot be
// had (the old array stays valid and owned by the caller then).
void* GrowArray(void* array, int elementSize, int& count, int newCount);

template <typename T>
T* GrowArray(T* array, int& count, int newCount) {
  return static_cast<T*>(GrowArray(static_cast<void*>(array), static_cast<int>(sizeof(T)), count, newCount));
}
