#pragma once
// Named pipes go to the format library through an I/O context of our own.
// The library's file protocol opens a pipe blocking (waiting for a writer)
// and reads it blocking, and in neither wait does it ask the interrupt
// callback, so a pipe nobody writes would hold the opening call forever and
// no time-out or cancel could end it. Here the pipe is opened without
// waiting, and every wait for data is a short poll between which the
// interrupt callback is asked.
#include <string>

#include "AVPtr.h"

class TFifoInput {
public:
  TFifoInput() = default;
  ~TFifoInput();
  TFifoInput(const TFifoInput&) = delete;
  TFifoInput& operator=(const TFifoInput&) = delete;

  // The name is an existing named pipe.
  static bool IsFifo(const std::string& path);

  // Opens the pipe for reading and makes the I/O context; the callback is
  // asked while a read waits. Returns 0 or a negative library error code.
  int Open(const std::string& path, const AVIOInterruptCB& interrupt);
  AVIOContext* Context() const { return FContext.get(); }

private:
  static int Read(void* opaque, uint8_t* buffer, int size) noexcept;
  bool Interrupted() const;

  int FFd = -1;
  AVIOInterruptCB FInterrupt{};
  AVIOContextPtr FContext;
};
