/*
 * Shared helpers for the unit tests: loading the media libraries, fixture paths and per-test
 * scratch folders. WaitFor waits while main-thread calls are pumped. Media files are opened,
 * probed or decoded through the lav function table. The media helpers report problems as non-fatal
 * gtest failures and return nullptr or false, so a test can check the result and stop.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "FFDecode.h"
#include "FFLoad.h"
#include "SyncCall.h"

void LoadSystemLibraries() {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(std::string());
  // In a void helper, ASSERT_TRUE returns only from this function; the calling test keeps running
  // unless it checks for a fatal failure.
  ASSERT_TRUE(loader.LoadLibs(AllLibraries)) << loader.LastError();
}

std::string FixturePath(const std::string& name) { return std::string(FIXTURE_DIR) + "/" + name; }

std::string ScratchFolder(const std::string& tag) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // Parameterised names contain '/', which would nest folders: "Suite/0.Case/1" becomes
  // "Suite_0.Case_1".
  for (char& c : name)
    if (c == '/') c = '_';
  const std::filesystem::path folder = std::filesystem::path(TEST_BINARY_DIR) / "scratch" / (name + tag);
  // Removed first, so a rerun starts from an empty folder.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return WaitWhileProcessing(done, static_cast<int>(timeout.count()));
}

AVFormatInputPtr OpenMedia(const std::string& path) {
  AVFormatContext* raw = nullptr;
  const int ret = lav::avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  // Wrapped at once, so the context is closed on every later return. On failure,
  // avformat_open_input leaves raw null.
  AVFormatInputPtr input(raw);
  EXPECT_GE(ret, 0) << path;
  if (ret < 0) return nullptr;
  EXPECT_GE(lav::avformat_find_stream_info(input.get(), nullptr), 0) << path;
  return input;
}

bool StatesItsLength(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatInputPtr input(raw);
  // No stream info is probed, so only a length stated in the headers counts; AV_NOPTS_VALUE means
  // none.
  return input->duration != AV_NOPTS_VALUE && input->duration > 0;
}

// A file's first decoded picture; nullptr, with a failure, when there is
// none or it is no 8-bit YUV picture.
AVFramePtr FirstPicture(const std::string& path) {
  TFFDecoder decoder;
  if (!decoder.LoadFile(path) || decoder.FirstVideoStreamIndex() < 0) {
    ADD_FAILURE() << path << ": " << decoder.LastErrMsg();
    return nullptr;
  }
  AVFormatContext* ic = decoder.FormatContext();
  const int videoIndex = decoder.FirstVideoStreamIndex();
  const AVCodecParameters* par = ic->streams[videoIndex]->codecpar;
  const AVCodec* codec = lav::avcodec_find_decoder(par->codec_id);
  AVCodecContextPtr dec(codec ? lav::avcodec_alloc_context3(codec) : nullptr);
  if (!dec || lav::avcodec_parameters_to_context(dec.get(), par) < 0 ||
      lav::avcodec_open2(dec.get(), codec, nullptr) < 0) {
    ADD_FAILURE() << "no decoder for the video of " << path;
    return nullptr;
  }
  AVPacketPtr pkt(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  bool got = false;
  // Packets of other streams are skipped. A packet that yields no frame yet, with EAGAIN, just
  // leads to the next one. Each packet is unreferenced so it can be reused.
  while (!got && lav::av_read_frame(ic, pkt.get()) >= 0) {
    if (pkt->stream_index == videoIndex && lav::avcodec_send_packet(dec.get(), pkt.get()) >= 0)
      got = lav::avcodec_receive_frame(dec.get(), frame.get()) >= 0;
    lav::av_packet_unref(pkt.get());
  }
  // At the end of input a null packet drains a decoder that still holds a frame back.
  if (!got && lav::avcodec_send_packet(dec.get(), nullptr) >= 0)
    got = lav::avcodec_receive_frame(dec.get(), frame.get()) >= 0;
  const AVPixFmtDescriptor* format =
      got ? lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) : nullptr;
  // Any non-RGB format whose first component has 8 bits passes.
  if (!format || (format->flags & AV_PIX_FMT_FLAG_RGB) || format->comp[0].depth != 8) {
    ADD_FAILURE() << path << ": no 8-bit YUV picture";
    return nullptr;
  }
  return frame;
}

// No bounds check: with linesize 64, (3, 2) reads byte 2 * 64 + 3 = 131.
int Luma(const AVFrame& frame, int x, int y) { return frame.data[0][static_cast<ptrdiff_t>(y) * frame.linesize[0] + x]; }
