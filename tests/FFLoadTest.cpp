// The loader of the media libraries. Every test runs in a process of its own,
// so it starts with nothing loaded and /proc/self/maps shows exactly what the
// loader brought in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FFLoad.h"
#include "FFLog.h"
#include "LavApi.h"
#include "MyUtils.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

const TLibraryKind MediaKinds[] = {lkAVCodec, lkAVDevice, lkAVFilter, lkAVFormat, lkAVUtil, lkSwResample, lkSwScale};

TLibraryKind KindAt(int k) { return static_cast<TLibraryKind>(k); }

// Whether the kind's entry points are bound, by the first one of each: a bind
// that stops halfway has set it already.
bool EntryPointsBound(TLibraryKind kind) {
  switch (kind) {
    case lkAVCodec: return lav::avcodec_find_decoder != nullptr;
    case lkAVDevice: return lav::avdevice_register_all != nullptr;
    case lkAVFilter: return lav::avfilter_get_by_name != nullptr;
    case lkAVFormat: return lav::av_codec_get_id != nullptr;
    case lkAVUtil: return lav::av_malloc != nullptr;
    case lkSwResample: return lav::swr_alloc != nullptr;
    case lkSwScale: return lav::sws_getContext != nullptr;
    case lkMSVCRT: return false;  // nothing is bound from the C runtime
  }
  return false;
}

// The files mapped into the process whose name is the library's file name or
// that name with more version parts (libavutil.so.57.28.100).
std::set<std::string> MappedFiles(const std::string& fileName) {
  std::set<std::string> files;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::string name = ExtractFileName(path);
    if (name == fileName || name.rfind(fileName + ".", 0) == 0) files.insert(path);
  }
  return files;
}

std::string SystemFile(TLibraryKind kind) {
  return fs::canonical(fs::path(SYSTEM_LIBRARY_DIR) / TFFLoader::LibFileName(kind)).string();
}

std::string ThrownText(const std::function<void()>& action) {
  try {
    action();
  } catch (const EFFError& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// dlopen's own text for a file it cannot load, to compare messages exactly.
std::string LoadErrorOf(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) {
    dlclose(handle);
    return "(loaded)";
  }
  return dlerror();
}


}  // namespace

TEST(FFLoad, LibraryFileNames) {
  const std::pair<TLibraryKind, const char*> cases[] = {
      {lkAVCodec, "libavcodec.so.59"},       {lkAVDevice, "libavdevice.so.59"}, {lkAVFilter, "libavfilter.so.8"},
      {lkAVFormat, "libavformat.so.59"},     {lkAVUtil, "libavutil.so.57"},     {lkSwResample, "libswresample.so.4"},
      {lkSwScale, "libswscale.so.6"},        {lkMSVCRT, "libc.so.6"},
  };
  for (const auto& [kind, file] : cases) EXPECT_EQ(TFFLoader::LibFileName(kind), file);
}

TEST(FFLoad, EmptyFolderLoadsEveryLibraryFromTheSystem) {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(ScratchFolder());
  ASSERT_TRUE(loader.LoadLibs(AllLibraries)) << loader.LastError();
  EXPECT_TRUE(loader.LibsLoaded(AllLibraries));
  for (int k = 0; k < LibraryKindCount; ++k) {
    const TLibraryKind kind = KindAt(k);
    SCOPED_TRACE(TFFLoader::LibFileName(kind));
    EXPECT_TRUE(loader.LibLoaded(kind));
    // One copy of each, the system's: nothing pulled in a second one.
    EXPECT_EQ(MappedFiles(TFFLoader::LibFileName(kind)), std::set<std::string>{SystemFile(kind)});
    EXPECT_EQ(loader.LoadedFile(kind), SystemFile(kind));
    EXPECT_FALSE(loader.LoadedVersion(kind).empty());
  }
}

TEST(FFLoad, CheckLibsNamesTheFirstMissingLibrary) {
  TFFLoader& loader = FFLoader();
  EXPECT_EQ(ThrownText([&] { loader.CheckLibs(DecoderLibraries); }), "Library avcodec not loaded.");
  EXPECT_FALSE(loader.LibsLoaded(DecoderLibraries));

  LoadSystemLibraries();
  loader.UnloadLib(lkAVDevice);
  loader.UnloadLib(lkAVFilter);
  EXPECT_FALSE(EntryPointsBound(lkAVDevice));
  EXPECT_FALSE(EntryPointsBound(lkAVFilter));
  // The decoder needs neither devices nor filters.
  EXPECT_NO_THROW(loader.CheckLibs(DecoderLibraries));
  EXPECT_TRUE(loader.LibsLoaded(DecoderLibraries));
  EXPECT_EQ(ThrownText([&] { loader.CheckLibs(AllLibraries); }), "Library avdevice not loaded.");
  EXPECT_FALSE(loader.LibsLoaded(AllLibraries));
}

TEST(FFLoad, EmptySetIsAProgrammingError) {
  TFFLoader& loader = FFLoader();
  EXPECT_THROW(loader.LoadLibs(TLibraryKinds{}), EAssertionFailed);
  EXPECT_THROW(loader.LibsLoaded(TLibraryKinds{}), EAssertionFailed);
  EXPECT_THROW(loader.UnloadLibs(TLibraryKinds{}), EAssertionFailed);
}

// Copies of two libraries in the folder (new files, not the system's inodes)
// replace the system copies also for the system libraries that need them, and
// the C runtime is never taken from the folder.
TEST(FFLoad, FolderCopiesReplaceTheSystemLibraries) {
  const std::string folder = ScratchFolder();
  for (TLibraryKind kind : {lkAVUtil, lkAVCodec})
    fs::copy_file(SystemFile(kind), fs::path(folder) / TFFLoader::LibFileName(kind));
  WriteTextFile(folder + "/libc.so.6", "not a library\n");

  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(folder);
  ASSERT_TRUE(loader.LoadLibs(AllLibraries)) << loader.LastError();
  const std::string canonicalFolder = fs::canonical(folder).string() + "/";
  for (int k = 0; k < LibraryKindCount; ++k) {
    const TLibraryKind kind = KindAt(k);
    SCOPED_TRACE(TFFLoader::LibFileName(kind));
    const bool fromFolder = kind == lkAVUtil || kind == lkAVCodec;
    const std::string expected = fromFolder ? canonicalFolder + TFFLoader::LibFileName(kind) : SystemFile(kind);
    EXPECT_EQ(MappedFiles(TFFLoader::LibFileName(kind)), std::set<std::string>{expected});
    EXPECT_EQ(loader.LoadedFile(kind), expected);
  }

  // A message of avformat (a system library) reaches the logger: its avutil
  // is the folder's, the one whose callback the loader installed.
  TLogCapture capture;
  AVFormatContext* context = nullptr;
  EXPECT_LT(lav::avformat_alloc_output_context2(&context, nullptr, "no-such-muxer", nullptr), 0);
  EXPECT_EQ(context, nullptr);
  EXPECT_TRUE(capture.Contains(llError, "Requested output format 'no-such-muxer'")) << capture.Text();
}

// A library file that cannot be loaded in the middle of the set: the exact
// text, and nothing of the set stays loaded, also what loaded before it.
TEST(FFLoad, BrokenFileInTheFolderUnloadsTheWholeSet) {
  const std::string folder = ScratchFolder();
  const std::string broken = folder + "/libavfilter.so.8";
  WriteTextFile(broken, std::string(200, 'x'));
  const std::string expected = StrFormat("Load library %s error: %s", broken.c_str(), LoadErrorOf(broken).c_str());
  // The folder as the application may spell it, with or without the slash.
  for (const std::string& path : {folder, folder + "/"}) {
    SCOPED_TRACE(path);
    TFFLoader& loader = FFLoader();
    loader.SetLibraryPath(path);
    EXPECT_FALSE(loader.LoadLibs(AllLibraries));
    EXPECT_EQ(loader.LastError(), expected);
    for (int k = 0; k < LibraryKindCount; ++k) {
      SCOPED_TRACE(TFFLoader::LibFileName(KindAt(k)));
      EXPECT_FALSE(loader.LibLoaded(KindAt(k)));
      EXPECT_FALSE(EntryPointsBound(KindAt(k)));
    }
  }
}

// A library that loads but lacks a required entry point (a stand-in swscale
// without sws_scale): the bind's text, and the set is unloaded.
TEST(FFLoad, MissingEntryPointUnloadsTheWholeSet) {
  const std::string folder = ScratchFolder();
  const std::string stub = folder + "/libswscale.so.6";
  fs::copy_file(SWSCALE_STUB, stub);

  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(folder);
  EXPECT_FALSE(loader.LoadLibs(AllLibraries));
  // The stand-in stays mapped (libraries are never unmapped): ask dlsym itself.
  void* handle = dlopen(stub.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << "the stand-in was not loaded from the folder";
  EXPECT_EQ(dlsym(handle, "sws_scale"), nullptr);
  const std::string symbolError = dlerror();
  dlclose(handle);
  EXPECT_EQ(loader.LastError(), "Load function sws_scale@" + stub + " error: " + symbolError);
  EXPECT_NE(symbolError.find(stub), std::string::npos) << symbolError;
  for (int k = 0; k < LibraryKindCount; ++k) {
    SCOPED_TRACE(TFFLoader::LibFileName(KindAt(k)));
    EXPECT_FALSE(loader.LibLoaded(KindAt(k)));
    EXPECT_FALSE(EntryPointsBound(KindAt(k)));
  }
}

// Loading a loaded set loads nothing new, but installs the log callback again
// (while HookLog is set): a host that replaced it gets its messages back.
TEST(FFLoad, LoadingAgainReinstallsTheLogCallback) {
  LoadSystemLibraries();
  TFFLoader& loader = FFLoader();
  std::vector<std::string> files;
  for (TLibraryKind kind : MediaKinds) files.push_back(loader.LoadedFile(kind));

  TLogCapture capture;
  lav::av_log(nullptr, AV_LOG_ERROR, "installed by the first load\n");
  EXPECT_TRUE(capture.Contains(llError, "installed by the first load")) << capture.Text();

  struct TCase {
    bool HookLog;
    const char* Message;
    bool Delivered;
  };
  const TCase cases[] = {
      {false, "not hooked", false},
      {true, "hooked again", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    loader.SetHookLog(c.HookLog);
    lav::av_log_set_callback(lav::av_log_default_callback);
    ASSERT_TRUE(loader.LoadLibs(AllLibraries)) << loader.LastError();
    lav::av_log(nullptr, AV_LOG_ERROR, "%s\n", c.Message);
    EXPECT_EQ(capture.Contains(llError, c.Message), c.Delivered) << capture.Text();
  }
  loader.SetHookLog(true);

  std::vector<std::string> filesAfter;
  for (TLibraryKind kind : MediaKinds) filesAfter.push_back(loader.LoadedFile(kind));
  EXPECT_EQ(filesAfter, files);
}

TEST(MyUtils, OneLineJoinsTheLinesOfAText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"one", "one"},
      {"Could not determine norm.\r\nPlease prefix target,\r\nor set a framerate.",
       "Could not determine norm. Please prefix target, or set a framerate."},
      {"a\n\nb\n", "a b"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(OneLine(text), line) << text;
}

TEST(MyUtils, PercentDoneStaysInRangeForAnyTimes) {
  struct TCase {
    int64_t done, whole;
    int percent;
  };
  const TCase cases[] = {
      {0, 100, 0},
      {29, 100, 29},
      {100, 100, 100},
      {150, 100, 100},  // a duration estimated short
      {-5, 100, 0},
      {5, 0, -1},  // no known duration
      {5, -1, -1},
      // Timestamps a damaged file claims: the product passes 64 bits.
      {INT64_MAX / 2, INT64_MAX, 49},
      {INT64_MAX - 1, INT64_MAX, 99},
      {INT64_MAX / 50, INT64_MAX / 25, 50},
  };
  for (const TCase& c : cases) EXPECT_EQ(PercentDone(c.done, c.whole), c.percent) << c.done << " of " << c.whole;
}

TEST(MyUtils, SizeToText) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 Byte"},
      {1024, "1024 Byte"},
      {1025, "1.00 KB"},
      {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},
      {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"},
      {-1, "-1 Byte"},
      {5000000000LL, "4.66 GB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(SizeToText(size), text) << size;
}
