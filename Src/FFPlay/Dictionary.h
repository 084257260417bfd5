#pragma once
// The player's option dictionaries: each open and each decoder works on its
// own copy, so a failure here means an option would silently go missing.
#include "AVPtr.h"
#include "LavApi.h"

// Replaces copy with a copy of source (empty for none); the library's
// negative code when it could not be made whole.
inline int CopyDictionary(const AVDictionary* source, AVDictionaryPtr& copy) {
  AVDictionary* raw = nullptr;
  const int ret = source ? lav::av_dict_copy(&raw, source, 0) : 0;
  copy.reset(raw);
  return ret;
}

// Sets the entry; the library's negative code when it could not.
inline int SetDictionaryEntry(AVDictionaryPtr& dictionary, const char* key, const char* value) {
  AVDictionary* raw = dictionary.release();
  const int ret = lav::av_dict_set(&raw, key, value, 0);
  dictionary.reset(raw);
  return ret;
}
