/*
 * Holds the conversion tasks in the order they were added, owning each one and addressing them by
 * index. Delete clears any link that still points at the removed task, and the bulk calls forward
 * to every held task.
 */
#include "FFEncode.h"
#include "MyUtils.h"

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> task) {
  FItems.push_back(std::move(task));
  return Count() - 1;
}

void TFFmpegList::Clear() { FItems.clear(); }

void TFFmpegList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EFFError(StrFormat("List index out of bounds (%d)", index));
}

void TFFmpegList::Delete(int index) {
  CheckIndex(index);
  // Its followers must not wait for a task that is gone.
  for (auto& task : FItems)
    if (task->Previous() == FItems[index].get()) task->SetPrevious(nullptr);
  // Erasing moves every later task down one index, so indices kept from before are stale.
  FItems.erase(FItems.begin() + index);
}

TFFmpeg* TFFmpegList::Item(int index) const {
  CheckIndex(index);
  return FItems[index].get();
}

// Matches by address only; gives -1 when the task is not held.
int TFFmpegList::IndexOf(const TCustomFFmpeg* task) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].get() == task) return i;
  return -1;
}

void TFFmpegList::StopAll(bool wait) {
  for (auto& task : FItems) task->Stop(wait);
}

void TFFmpegList::PauseAll(bool paused) {
  for (auto& task : FItems) {
    if (paused)
      task->Pause();
    else
      task->Resume();
  }
}

void TFFmpegList::SetDisplayFlags(uint8_t flags) {
  for (auto& task : FItems) task->SetDisplayFlags(flags);
}
