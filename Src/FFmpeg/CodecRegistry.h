#pragma once
// The lists of streams whose encoder or decoder is open. The end of a run
// closes whatever is still listed, which is how codecs get closed after a
// failure at any point; a stream leaves its list once the run has closed it
// itself. Every task's lists share one lock: codecs are opened and closed on
// the tasks' worker threads while another thread may sweep its own lists.
#include <cstddef>
#include <list>
#include <mutex>
#include <vector>

// Guards the encoder and decoder registries of every task.
std::mutex& CodecListLock();

template <typename T>
class TCodecRegistry {
public:
  TCodecRegistry() = default;
  TCodecRegistry(const TCodecRegistry&) = delete;
  TCodecRegistry& operator=(const TCodecRegistry&) = delete;

  // Lists the stream in front. A stream is listed once at most, so that a
  // codec is never closed twice.
  void Add(T* stream) {
    std::lock_guard<std::mutex> lock(CodecListLock());
    for (const T* listed : FItems)
      if (listed == stream) return;
    FItems.push_front(stream);
  }
  // True when the stream was listed.
  bool Remove(const T* stream) {
    std::lock_guard<std::mutex> lock(CodecListLock());
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
      if (*it == stream) {
        FItems.erase(it);
        return true;
      }
    return false;
  }
  bool Contains(const T* stream) const {
    std::lock_guard<std::mutex> lock(CodecListLock());
    for (const T* listed : FItems)
      if (listed == stream) return true;
    return false;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(CodecListLock());
    return FItems.size();
  }
  // The listed streams, the latest first.
  std::vector<T*> Items() const {
    std::lock_guard<std::mutex> lock(CodecListLock());
    return std::vector<T*>(FItems.begin(), FItems.end());
  }
  // Empties the list and returns what it held, the latest first: the caller
  // closes them without holding the lock.
  std::vector<T*> TakeAll() {
    std::lock_guard<std::mutex> lock(CodecListLock());
    std::vector<T*> items(FItems.begin(), FItems.end());
    FItems.clear();
    return items;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(CodecListLock());
    FItems.clear();
  }

private:
  std::list<T*> FItems;
};

struct TInputStream;
struct TOutputStream;

// The codecs a task has open, one list per direction. Every change happens
// on the run's thread (or after the run has ended):
// - listed by the set-up as it opens them (TranscodeSetup.cpp) and by a
//   joined output's reopened encoders (MainLoop.cpp);
// - unlisted by the run as it closes them itself (MainLoop.cpp);
// - swept by the end of the run, which closes the rest (Termination.cpp),
//   and forgotten with the records they point into (CustomFFmpeg.cpp).
class TOpenCodecs {
public:
  void EncoderOpened(TOutputStream& ost) { FEncoders.Add(&ost); }
  void EncoderClosed(const TOutputStream& ost) { FEncoders.Remove(&ost); }
  void DecoderOpened(TInputStream& ist) { FDecoders.Add(&ist); }
  void DecoderClosed(const TInputStream& ist) { FDecoders.Remove(&ist); }
  // Empties a list and returns what it held, the latest first, for the
  // caller to close.
  std::vector<TOutputStream*> TakeEncoders() { return FEncoders.TakeAll(); }
  std::vector<TInputStream*> TakeDecoders() { return FDecoders.TakeAll(); }
  // Both lists emptied without closing anything: the records go.
  void Forget() {
    FEncoders.Clear();
    FDecoders.Clear();
  }

  const TCodecRegistry<TOutputStream>& Encoders() const { return FEncoders; }
  const TCodecRegistry<TInputStream>& Decoders() const { return FDecoders; }

private:
  TCodecRegistry<TOutputStream> FEncoders;
  TCodecRegistry<TInputStream> FDecoders;
};
