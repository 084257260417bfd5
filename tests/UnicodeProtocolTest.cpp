/*
 * Checks that file names holding UTF-8, including Chinese text, ill-formed bytes and paths of
 * thousands of bytes, pass through ToLibraryName and FromLibraryName unchanged and open the file
 * they name. The helpers encode one MJPEG picture, mux it into a one-frame file under a given
 * name, then reopen and decode it, reporting the open code, URL, demuxer and decoded width. Each
 * test writes its files at distinct widths, so the decoded width shows which file was really
 * opened. The tests also expect the unicode protocol to stay unregistered, so a "unicode:utf8:"
 * prefix is never stripped. Tests that touch the library call LoadSystemLibraries first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AVPtr.h"
#include "FFLoad.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "UnicodeProtocol.h"

namespace {

// One JPEG picture and the encoder that made it (the muxer takes its
// stream parameters from the encoder).
struct TJpeg {
  // Kept alive after encoding so WriteVideo can copy its parameters and time base into the output
  // stream.
  AVCodecContextPtr Encoder;
  AVPacketPtr Packet;
};

// Any negative library code becomes a failure naming the step and the code; zero and positive
// codes pass.
testing::AssertionResult Check(int code, const char* what) {
  if (code >= 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << what << " failed with " << code;
}

// Fills one full-range 4:2:0 frame, sends it, then flushes the encoder so the single packet can be
// received into jpeg.Packet.
testing::AssertionResult EncodeJpeg(int width, int height, TJpeg& jpeg) {
  const AVCodec* codec = lav::avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return testing::AssertionFailure() << "no JPEG encoder";
  jpeg.Encoder.reset(lav::avcodec_alloc_context3(codec));
  jpeg.Packet.reset(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  if (!jpeg.Encoder || !jpeg.Packet || !frame) return testing::AssertionFailure() << "out of memory";
  AVCodecContext* encoder = jpeg.Encoder.get();
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->color_range = AVCOL_RANGE_JPEG;
  encoder->time_base = AVRational{1, 25};
  if (auto r = Check(lav::avcodec_open2(encoder, codec, nullptr), "avcodec_open2"); !r) return r;
  frame->format = encoder->pix_fmt;
  frame->width = width;
  frame->height = height;
  frame->color_range = AVCOL_RANGE_JPEG;
  if (auto r = Check(lav::av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer"); !r) return r;
  for (int p = 0; p < 3; ++p) {
    // Chroma planes are half size in both directions, e.g. 32x24 gives 16x12; luma is a gradient
    // x*4+y truncated to a byte, chroma is a flat 128.
    const int rows = p == 0 ? height : height / 2;
    const int columns = p == 0 ? width : width / 2;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(p == 0 ? x * 4 + y : 128);
  }
  frame->pts = 0;
  if (auto r = Check(lav::avcodec_send_frame(encoder, frame.get()), "avcodec_send_frame"); !r) return r;
  // Sending null flushes the encoder, so the receive below gets this frame's packet rather than
  // needing more input.
  if (auto r = Check(lav::avcodec_send_frame(encoder, nullptr), "avcodec_send_frame (drain)"); !r) return r;
  return Check(lav::avcodec_receive_packet(encoder, jpeg.Packet.get()), "avcodec_receive_packet");
}

// A one-frame video written through the library under the name it is given.
testing::AssertionResult WriteVideo(const std::string& libraryName, int width, int height) {
  TJpeg jpeg;
  if (auto r = EncodeJpeg(width, height, jpeg); !r) return r;
  AVFormatContext* raw = nullptr;
  // The output format is guessed from the name, so the same name chooses the muxer and, through
  // avio_open, the file that is created.
  if (auto r = Check(lav::avformat_alloc_output_context2(&raw, nullptr, nullptr, libraryName.c_str()),
                     "avformat_alloc_output_context2");
      !r)
    return r;
  // Owning wrapper, so every early return below frees the context.
  AVFormatOutputPtr output(raw);
  AVStream* stream = lav::avformat_new_stream(output.get(), nullptr);
  if (!stream) return testing::AssertionFailure() << "avformat_new_stream failed";
  if (auto r = Check(lav::avcodec_parameters_from_context(stream->codecpar, jpeg.Encoder.get()),
                     "avcodec_parameters_from_context");
      !r)
    return r;
  stream->time_base = jpeg.Encoder->time_base;
  if (auto r = Check(lav::avio_open(&output->pb, libraryName.c_str(), AVIO_FLAG_WRITE), "avio_open"); !r) return r;
  if (auto r = Check(lav::avformat_write_header(output.get(), nullptr), "avformat_write_header"); !r) return r;
  AVPacket* packet = jpeg.Packet.get();
  packet->stream_index = 0;
  // One frame at time 0 lasting one tick of 1/25 s.
  packet->pts = packet->dts = 0;
  packet->duration = 1;
  // The muxer may change the stream time base in avformat_write_header, so timestamps are
  // converted from the encoder's base afterwards.
  lav::av_packet_rescale_ts(packet, jpeg.Encoder->time_base, stream->time_base);
  if (auto r = Check(lav::av_interleaved_write_frame(output.get(), packet), "av_interleaved_write_frame"); !r) return r;
  return Check(lav::av_write_trailer(output.get()), "av_write_trailer");
}

// Code is the avformat_open_input result; Width stays 0 when no frame decodes.
struct TOpened {
  int Code = 0;
  std::string Url;
  std::string Demuxer;
  int Width = 0;
};

// Opens the name as the components do and decodes the first picture.
TOpened OpenAndDecode(const std::string& libraryName, const char* demuxer = nullptr) {
  TOpened result;
  // A named demuxer is forced; an unknown name fails the expectation and falls back to probing
  // with a null format.
  const AVInputFormat* format = demuxer ? lav::av_find_input_format(demuxer) : nullptr;
  EXPECT_TRUE(!demuxer || format) << demuxer;
  AVFormatContext* raw = nullptr;
  result.Code = lav::avformat_open_input(&raw, libraryName.c_str(), format, nullptr);
  if (result.Code < 0) return result;
  AVFormatInputPtr input(raw);
  result.Url = input->url ? input->url : "";
  result.Demuxer = input->iformat->name;
  EXPECT_GE(lav::avformat_find_stream_info(input.get(), nullptr), 0);
  EXPECT_EQ(input->nb_streams, 1u);
  // Returns early so that an empty stream list is never indexed.
  if (input->nb_streams < 1) return result;
  const AVCodecParameters* parameters = input->streams[0]->codecpar;
  const AVCodec* codec = lav::avcodec_find_decoder(parameters->codec_id);
  EXPECT_NE(codec, nullptr);
  if (!codec) return result;
  AVCodecContextPtr decoder(lav::avcodec_alloc_context3(codec));
  AVPacketPtr packet(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  if (!decoder || !packet || !frame) return result;
  EXPECT_GE(lav::avcodec_parameters_to_context(decoder.get(), parameters), 0);
  EXPECT_GE(lav::avcodec_open2(decoder.get(), codec, nullptr), 0);
  EXPECT_GE(lav::av_read_frame(input.get(), packet.get()), 0);
  EXPECT_GE(lav::avcodec_send_packet(decoder.get(), packet.get()), 0);
  // Flushing the decoder makes the single packet's frame available.
  EXPECT_GE(lav::avcodec_send_packet(decoder.get(), nullptr), 0);
  if (lav::avcodec_receive_frame(decoder.get(), frame.get()) >= 0) result.Width = frame->width;
  return result;
}

// count CJK characters (three UTF-8 bytes each), varied so no two
// neighbouring prefixes look alike.
std::string CjkText(int count, int seed) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // The code point stays within 0x4E00..0x9DFF, so it always takes three bytes; i=0, seed=1
    // gives 0x4E65, encoded E4 B9 A5.
    const char32_t cp = 0x4E00 + static_cast<char32_t>((i * 37 + seed * 101) % 0x5000);
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return text;
}

}  // namespace

TEST(UnicodeProtocol, ChineseNamedVideoAndImageOpenThroughTheirUtf8Names) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();
  const std::string video = folder + "/测试 视频.mp4";
  const std::string image = folder + "/照片.JPG";

  ASSERT_TRUE(WriteVideo(ToLibraryName(video), 32, 24));
  TJpeg jpeg;
  ASSERT_TRUE(EncodeJpeg(48, 32, jpeg));
  // The encoded packet alone is written as the image file, giving a bare JPEG.
  ASSERT_TRUE(WriteFile(image, {reinterpret_cast<const char*>(jpeg.Packet->data), static_cast<size_t>(jpeg.Packet->size)}));

  struct TCase {
    // Refers to video or image, which outlive the array.
    const std::string& Path;
    const char* Demuxer;  // image names are read by the image-sequence format itself
    int Width;
  };
  const TCase cases[] = {{video, nullptr, 32}, {image, "image2", 48}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    const std::string libraryName = ToLibraryName(c.Path);
    EXPECT_EQ(libraryName, c.Path) << "the name goes over as its own UTF-8 bytes";
    EXPECT_EQ(FromLibraryName(libraryName), c.Path);
    const TOpened opened = OpenAndDecode(libraryName, c.Demuxer);
    ASSERT_EQ(opened.Code, 0);
    EXPECT_EQ(opened.Url, c.Path);
    if (c.Demuxer) {
      EXPECT_EQ(opened.Demuxer, c.Demuxer);
    }
    EXPECT_EQ(opened.Width, c.Width) << "the decoded picture is the file's";
  }
}

TEST(UnicodeProtocol, UrlsPassUnchangedAndTheProtocolCannotBeRegistered) {
  LoadSystemLibraries();
  // Includes a URL with a byte that is not valid UTF-8; URLs are still not flagged and pass
  // through both ways.
  for (const char* url : {"http://h/a.jpg", "udp://x:1234", "http://h/\xff.jpg"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(NeedsUnicode(url));
    EXPECT_EQ(ToLibraryName(url), url);
    EXPECT_EQ(FromLibraryName(url), url);
  }
  EXPECT_FALSE(FFLoader().UnicodeProtocolRegistered());
  // Registration fails on every call, not just the first.
  EXPECT_FALSE(RegisterUnicodeProtocol());
  EXPECT_FALSE(RegisterUnicodeProtocol());
}

// Ill-formed names are flagged as needing the protocol, yet both conversions return them byte for
// byte, and a name already carrying the prefix keeps it.
TEST(UnicodeProtocol, NamesWithoutTheProtocolKeepTheirBytes) {
  struct TCase {
    const char* Name;
    bool NeedsUnicode;
  };
  // Ill-formed UTF-8 would need the protocol; without it the bytes still go
  // over untouched rather than being replaced.
  const TCase cases[] = {{"/v/照片.JPG", false},
                         {"/v/\xff\xfe.jpg", true},
                         {"/v/C\xc3(.png", true},
                         {"/v/\xed\xa0\x80.mp4", true},  // a surrogate half
                         {"unicode:utf8:/v/照片.jpg", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(NeedsUnicode(c.Name), c.NeedsUnicode);
    EXPECT_EQ(ToLibraryName(c.Name), c.Name);
    EXPECT_EQ(FromLibraryName(c.Name), c.Name) << "the prefix is only taken off while the protocol is registered";
  }
}

TEST(UnicodeProtocol, ConcurrentConversionsKeepEachCallersName) {
  const std::string names[2] = {"/media/线程一/第一个视频.mp4", "/media/thread two/第二张照片.JPG"};
  // One counter per thread; a nonzero count means a call returned another thread's name or an
  // altered one.
  std::atomic<int> wrong[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100000; ++i) {
        const std::string libraryName = ToLibraryName(names[t]);
        if (libraryName != names[t] || FromLibraryName(libraryName) != names[t]) ++wrong[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

TEST(UnicodeProtocol, LongNamesAreNeverTruncatedIntoAnotherFile) {
  LoadSystemLibraries();
  const std::string folder = ScratchFolder();

  // One 900-character name: longer than a file name may be, so the open
  // fails with that reason, and not by finding some shorter name.
  const std::string single = folder + "/" + CjkText(900, 1) + ".mp4";
  // 900 characters at three bytes each make 2700 bytes before the folder and extension are added.
  ASSERT_GT(single.size(), 2700u);
  // Compared as booleans: a failure printing two 2700-byte names helps nobody.
  EXPECT_EQ(ToLibraryName(single).size(), single.size());
  EXPECT_TRUE(ToLibraryName(single) == single);
  EXPECT_TRUE(FromLibraryName(ToLibraryName(single)) == single);
  const TOpened failed = OpenAndDecode(ToLibraryName(single));
  // Must fail for length, not with another code that shows a shorter file was looked up.
  EXPECT_EQ(failed.Code, AVERROR(ENAMETOOLONG));

  // The same 900 characters spread over folders, so the file can exist, with
  // decoys at the byte lengths where a fixed name buffer would cut the path.
  std::string nested = folder;
  // 15 folders of 60 characters: 2700 bytes plus 15 slashes, each component short enough to exist.
  for (int part = 0; part < 15; ++part) nested += "/" + CjkText(60, part);
  nested += ".mp4";
  ASSERT_GT(nested.size(), 2700u);
  std::filesystem::create_directories(std::filesystem::path(ExtractFilePath(nested)));
  const std::string decoySource = folder + "/decoy.mp4";
  // Decoys decode at width 16, so opening one is told apart from the real 48-wide file.
  ASSERT_TRUE(WriteVideo(decoySource, 16, 16));
  const std::string decoy = ReadFile(decoySource);
  int decoys = 0;
  // Byte lengths on each side of 256, 1024 and 2048, where a fixed buffer would cut the name.
  for (size_t length : {255u, 256u, 1023u, 1024u, 2047u, 2048u}) {
    // Cut at the byte, and at the last whole character before it.
    size_t boundary = length;
    while (boundary > 0 && (static_cast<unsigned char>(nested[boundary]) & 0xC0) == 0x80) --boundary;
    for (size_t cut : {length, boundary}) {
      const std::string prefix = nested.substr(0, cut);
      // Skips cuts ending in a slash and paths that already exist, which also drops the repeated
      // cut when boundary equals length.
      if (prefix.back() == '/' || std::filesystem::exists(std::filesystem::path(prefix))) continue;
      // Skips cuts whose containing folder is not an existing directory, since no decoy can be
      // written there.
      if (!std::filesystem::is_directory(std::filesystem::path(ExtractFilePath(prefix)))) continue;
      ASSERT_TRUE(WriteFile(prefix, decoy));
      ++decoys;
    }
  }
  // More than four of the up to twelve cuts must hold a decoy for the check below to mean
  // anything.
  ASSERT_GT(decoys, 4);
  ASSERT_TRUE(WriteVideo(nested, 48, 32));

  const std::string libraryName = ToLibraryName(nested);
  EXPECT_EQ(libraryName.size(), nested.size());
  EXPECT_TRUE(libraryName == nested);
  EXPECT_TRUE(FromLibraryName(libraryName) == nested);
  const TOpened opened = OpenAndDecode(libraryName);
  // The full name either opens or fails for length; any other code, such as a decoy's, fails the
  // test.
  ASSERT_TRUE(opened.Code == 0 || opened.Code == AVERROR(ENAMETOOLONG)) << opened.Code;
  if (opened.Code == 0) {
    EXPECT_TRUE(opened.Url == nested);
    EXPECT_EQ(opened.Width, 48) << "opened a decoy instead of the named file";
  }
}

TEST(UnicodeProtocol, ImageNamesAreKnownByTheirExtension) {
  struct TCase {
    const char* Name;
    bool Image;
  };
  // The cases expect a case-insensitive match on the last extension only: "a.mp4.png" is an image,
  // "a.jpg.mp4", an extension on a folder, an empty extension and webp are not.
  const TCase cases[] = {{"a.JPEG", true},     {"a.mpg1-img", true},     {"a.webp", false},
                         {"noext", false},     {"照片.JPG", true},        {"a.mp4.png", true},
                         {"a.jpg.mp4", false}, {"dir.jpg/clip", false},   {"a.", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsImageName(c.Name), c.Image);
  }
}
