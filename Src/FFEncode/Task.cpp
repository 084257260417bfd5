/*
 * A task keeps a copy of each input and output options record, stored at the index its file will
 * take. It opens files with those records and keeps one decoder per input, bound to that input's
 * format context. A record is cleared when an output fails to open. Callers read records back by
 * index, and get nullptr for a missing record.
 */
#include "FFEncode/Task.h"

TFFmpeg::TFFmpeg(TCustomEncoder* encoder) : FEncoder(encoder) {}

TFFmpeg::~TFFmpeg() {
  // The task is stopped, with a wait, before every link is set to nullptr.
  if (Running()) Stop(true);
  SetProgressLink(nullptr);
  SetTerminateLink(nullptr);
  SetPreviewBitmapLink(nullptr);
  SetOnBeforeFindStreamInfo(nullptr);
  SetAudioInputHookLink(nullptr);
  SetAudioOutputHookLink(nullptr);
  SetVideoInputHookLink(nullptr);
  SetVideoOutputHookLink(nullptr);
  SetFrameInputHookLink(nullptr);
  SetFrameOutputHookLink(nullptr);
  FDecoders.clear();
}

template <typename TRecord>
TRecord* TFFmpeg::StoreRecord(std::vector<std::optional<TRecord>>& records, size_t index, TRecord* record,
                              const std::string& fileName) {
  // A null record clears the slot, so InputOptions or OutputOptions then returns nullptr for that
  // file.
  if (records.size() <= index) records.resize(index + 1);
  if (!record) {
    records[index].reset();
    return nullptr;
  }
  // The caller's own record gets the default FileName before it is copied. The returned pointer is
  // valid only until a later resize of the vector.
  if (record->FileName.empty()) record->FileName = fileName;
  records[index] = *record;
  return &*records[index];
}

int TFFmpeg::OpenInput(const std::string& fileName, TInputOptions* options) {
  // The number of inputs before the open is the index the new input will take.
  const size_t index = InputFiles().size();
  const TInputOptions* stored = StoreRecord(FInputOptions, index, options, fileName);
  int result;
  {
    TOptContextScope scope(*this);
    result = OpenInputFile(scope.Context(), stored ? stored->Options : std::string(), fileName,
                           stored ? stored->Presets : std::string());
  }
  if (result < 0) return result;
  // back() is the input just opened; the filters and the decoder are attached only after a
  // successful open.
  if (stored) InputFiles().back()->picture_filters = stored->PictureFilters;
  AttachDecoder(InputFiles().size() - 1);
  return result;
}

int TFFmpeg::OpenOutput(const std::string& fileName, TOutputOptions* options) {
  const size_t index = OutputFiles().size();
  const TOutputOptions* stored = StoreRecord(FOutputOptions, index, options, fileName);
  int result = -1;
  // A failed open, whether it throws or returns a negative result, leaves no record at that index.
  try {
    TOptContextScope scope(*this);
    TOutputHooks hooks;
    // Without a record, the output opens with empty hooks.
    if (stored) hooks = {stored->NextName, stored->IncompleteName, stored->RateFloorCheck};
    result = OpenOutputFile(scope.Context(), stored ? stored->Options : std::string(), stored && stored->Join,
                            fileName, stored ? stored->Presets : std::string(), hooks);
  } catch (...) {
    FOutputOptions[index].reset();
    throw;
  }
  if (result < 0) FOutputOptions[index].reset();
  return result;
}

void TFFmpeg::AttachDecoder(size_t inputIndex) {
  if (FDecoders.size() <= inputIndex) FDecoders.resize(inputIndex + 1);
  // An existing decoder is reused and bound to the current format context.
  if (!FDecoders[inputIndex]) FDecoders[inputIndex] = std::make_unique<TFFDecoder>();
  FDecoders[inputIndex]->SetFormatContext(InputFiles()[inputIndex]->format_ctx.get());
}

TFFDecoder* TFFmpeg::Decoder(size_t inputIndex) const {
  return inputIndex < FDecoders.size() ? FDecoders[inputIndex].get() : nullptr;
}

const TInputOptions* TFFmpeg::InputOptions(size_t inputIndex) const {
  return inputIndex < FInputOptions.size() && FInputOptions[inputIndex] ? &*FInputOptions[inputIndex] : nullptr;
}

const TOutputOptions* TFFmpeg::OutputOptions(size_t outputIndex) const {
  return outputIndex < FOutputOptions.size() && FOutputOptions[outputIndex] ? &*FOutputOptions[outputIndex]
                                                                             : nullptr;
}

void TFFmpeg::DetachDecoders() {
  // The decoders close their files but stay allocated; empty slots are skipped.
  for (auto& decoder : FDecoders)
    if (decoder) decoder->CloseFile();
}
