#include "FFDecode/FifoInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int BufferSize = 32768;
// Long enough not to spin, short enough that a time-out or cancel is seen soon.
constexpr int PollSliceMs = 50;

}  // namespace

TFifoInput::~TFifoInput() {
  FContext.reset();
  if (FFd >= 0) ::close(FFd);
}

bool TFifoInput::IsFifo(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

int TFifoInput::Open(const std::string& path, const AVIOInterruptCB& interrupt) {
  FInterrupt = interrupt;
  // Without O_NONBLOCK the open itself waits for a writer.
  FFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (FFd < 0) return AVERROR(errno);
  AVMemoryPtr<uint8_t> buffer(static_cast<uint8_t*>(lav::av_malloc(BufferSize)));
  if (!buffer) return AVERROR(ENOMEM);
  FContext.reset(lav::avio_alloc_context(buffer.get(), BufferSize, 0, this, &TFifoInput::Read, nullptr, nullptr));
  if (!FContext) return AVERROR(ENOMEM);
  buffer.release();  // the context owns it now
  return 0;
}

bool TFifoInput::Interrupted() const { return FInterrupt.callback && FInterrupt.callback(FInterrupt.opaque) != 0; }

int TFifoInput::Read(void* opaque, uint8_t* buffer, int size) noexcept {
  auto* self = static_cast<TFifoInput*>(opaque);
  for (;;) {
    const ssize_t n = ::read(self->FFd, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return AVERROR(errno);
    if (self->Interrupted()) return AVERROR_EXIT;
    // A read of 0 means "no writer": the end only when one has been there
    // and gone, which poll reports as a hang-up; before any writer came,
    // poll simply waits.
    pollfd p{self->FFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, PollSliceMs);
    if (ready < 0 && errno != EINTR) return AVERROR(errno);
    if (n == 0 && ready > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) return AVERROR_EOF;
  }
}
