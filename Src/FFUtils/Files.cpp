/*
 * Reads a whole file into library-allocated memory with a zero byte appended, and grows
 * library-allocated arrays with their new elements zero-filled.
 */
#include "FFUtils/Files.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "MyUtils.h"

namespace {

// The deleter closes the file on every return path, early failures included.
struct TFileClose {
  void operator()(FILE* f) const { fclose(f); }
};
using TFilePtr = std::unique_ptr<FILE, TFileClose>;

}  // namespace

int ReadWholeFile(const std::string& fileName, AVMemoryPtr<uint8_t>& buffer, int& size) {
  buffer.reset();
  size = 0;
  TFilePtr file(fopen(fileName.c_str(), "rb"));
  if (!file) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Cannot read file \"%s\"\n", fileName.c_str());
    return -1;
  }
  // The length comes from seeking to the end; a failed seek gives -1.
  const off_t length = fseeko(file.get(), 0, SEEK_END) == 0 ? ftello(file.get()) : -1;
  if (length < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) {
    lav::av_log(nullptr, AV_LOG_ERROR, "IO error\n");
    return -5;
  }
  // The size travels as an int together with the appended zero byte.
  AVMemoryPtr<uint8_t> data;
  // Below INT_MAX, length + 1 still fits the int size; a larger file leaves data empty and returns
  // -12.
  if (length < INT_MAX) data.reset(static_cast<uint8_t*>(lav::av_malloc(static_cast<size_t>(length) + 1)));
  if (!data) {
    lav::av_log(nullptr, AV_LOG_ERROR, "Could not allocate file buffer\n");
    return -12;
  }
  if (fread(data.get(), 1, static_cast<size_t>(length), file.get()) != static_cast<size_t>(length)) {
    if (ferror(file.get())) {
      lav::av_log(nullptr, AV_LOG_ERROR, "Error while reading file \"%s\"\n", fileName.c_str());
      return -5;
    }
    // A short read without a stream error means the file shrank while read.
    return AVERROR_EOF;
  }
  data.get()[length] = 0;
  buffer = std::move(data);
  // A 10-byte file gives size 11, counting the zero byte.
  size = static_cast<int>(length) + 1;
  return 0;
}

void* GrowArray(void* array, int elementSize, int& count, int newCount) {
  if (elementSize <= 0 || newCount >= INT_MAX / elementSize) throw EFFError("Array too big.");
  if (count < newCount) {
    // A negative count is treated as 0, so every element gets zeroed.
    const int from = count < 0 ? 0 : count;
    void* grown = lav::av_realloc(array, static_cast<size_t>(newCount) * static_cast<size_t>(elementSize));
    // The throw comes before array or count change, so the old array stays the caller's.
    if (!grown) throw EFFError("Could not alloc buffer.");
    memset(static_cast<uint8_t*>(grown) + static_cast<size_t>(from) * static_cast<size_t>(elementSize), 0,
           static_cast<size_t>(newCount - from) * static_cast<size_t>(elementSize));
    array = grown;
    count = newCount;
  }
  return array;
}
