#pragma once
// A conversion task of the encoder component: the engine task plus what the
// component keeps per task, namely a decoder per opened input (so that the
// input can be described while the task waits to run) and copies of the
// input and output records it was given.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FFDecode.h"
#include "FFEncode/Records.h"
#include "FFmpeg/CustomFFmpeg.h"

class TCustomEncoder;

class TFFmpeg : public TCustomFFmpeg {
public:
  // encoder: null for a task that a host runs alone, outside any batch.
  explicit TFFmpeg(TCustomEncoder* encoder);
  // A running conversion is stopped and waited for before the links go, so
  // that the worker never reads a link while it is being cleared; a task
  // that never ran reports no end.
  ~TFFmpeg() override;

  TCustomEncoder* Encoder() const { return FEncoder; }

  // Opens the next input with the record's texts (none: empty texts) and
  // keeps a copy of the record at that input's index; the record's empty
  // FileName is filled in first. On success the input gets its decoder.
  // The input's index, or a negative code with the reason in LastError;
  // hard errors raise.
  int OpenInput(const std::string& fileName, TInputOptions* options);
  // Opens the next output with the record's texts and join flag; the copy
  // kept at that output's index is dropped again when the opening fails.
  // Hooks and bitmap depth are the caller's business.
  int OpenOutput(const std::string& fileName, TOutputOptions* options);

  // The decoder attached to an opened input; nullptr when there is none.
  // The run closes the inputs at its end, and the decoders with them.
  TFFDecoder* Decoder(size_t inputIndex) const;
  // The stored records; nullptr when none was given for that index.
  const TInputOptions* InputOptions(size_t inputIndex) const;
  const TOutputOptions* OutputOptions(size_t outputIndex) const;

  // Forgets the inputs' containers, which the end of a run closes.
  void DetachDecoders();

  // The task that must complete before this one starts; nullptr for none.
  const TFFmpeg* Previous() const { return FPrevious; }
  void SetPrevious(const TFFmpeg* previous) { FPrevious = previous; }

private:
  template <typename TRecord>
  static TRecord* StoreRecord(std::vector<std::optional<TRecord>>& records, size_t index, TRecord* record,
                              const std::string& fileName);
  void AttachDecoder(size_t inputIndex);

  TCustomEncoder* FEncoder;
  std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
  std::vector<std::optional<TInputOptions>> FInputOptions;
  std::vector<std::optional<TOutputOptions>> FOutputOptions;
  const TFFmpeg* FPrevious = nullptr;
};
