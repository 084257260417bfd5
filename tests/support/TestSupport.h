#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "AVPtr.h"

// Loads every media library from the system (an empty library folder);
// fails the current test when that does not work.
void LoadSystemLibraries();

// A file written by the fixture generator.
std::string FixturePath(const std::string& name);

// A fresh, empty folder under the test build tree, named after the running test.
std::string ScratchFolder(const std::string& tag = "");

// Waits on the main thread for the condition, running queued main-thread
// calls meanwhile. Generous by design: tests never sleep to synchronise.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A media file opened and its streams probed; a failure fails the current
// test and gives nullptr.
AVFormatInputPtr OpenMedia(const std::string& path);

// The container states its length in its headers, before any stream is
// probed: in Matroska only the trailer writes it, so a file without its
// trailer states none.
bool StatesItsLength(const std::string& path);

// A file's first decoded picture; nullptr, with a failure, when there is
// none or it is no 8-bit YUV picture.
AVFramePtr FirstPicture(const std::string& path);
// The luma sample of an 8-bit YUV picture.
int Luma(const AVFrame& frame, int x, int y);
