/*
 * Finds how close an output's pictures are to a source's: the mean SSIM that the library's
 * comparison filter reports for each picture pair. FilterPath escapes a file name so it survives
 * inside the filter description. AverageSsim builds a graph with two movie sources and the ssim
 * filter, and ends its single open output in a buffersink. It then drains the sink and averages
 * the per-picture score. LibraryError turns library error codes into the text returned to the
 * caller.
 */
#include "PictureCompare.h"

#include <cstdlib>

#include "AVPtr.h"
#include "LavApi.h"
#include "MyUtils.h"

namespace {

// A file name as one value of a filter description: the movie source's
// option parser and the graph parser each take one level of quoting away.
std::string FilterPath(const std::string& path) {
  // First level: the movie source's option parser. For example "a:b" becomes "a\:b".
  std::string once;
  for (const char c : path) {
    if (c == '\\' || c == '\'' || c == ':') once += '\\';
    once += c;
  }
  // Second level: the graph parser. "a\:b" becomes "a\\:b", since only the backslash is special
  // here.
  std::string twice;
  for (const char c : once) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';' || c == '=') twice += '\\';
    twice += c;
  }
  return twice;
}

// Gives "what: reason" for a negative library code, with the reason from av_strerror.
std::string LibraryError(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  lav::av_strerror(code, text, sizeof text);
  return StrFormat("%s: %s", what, text);
}

}  // namespace

bool AverageSsim(const std::string& source, const std::string& output, int width, int height, double& ssim,
                 std::string& error) {
  AVFilterGraphPtr graph(lav::avfilter_graph_alloc());
  if (!graph) {
    error = "avfilter_graph_alloc failed";
    return false;
  }
  const std::string description = StrFormat(
      "movie=%s,setpts=PTS-STARTPTS,settb=AVTB,format=yuv420p[a];"
      "movie=%s,setpts=PTS-STARTPTS,settb=AVTB,scale=%d:%d,format=yuv420p[b];[a][b]ssim",
      FilterPath(source).c_str(), FilterPath(output).c_str(), width, height);
  AVFilterInOut* rawInputs = nullptr;
  AVFilterInOut* rawOutputs = nullptr;
  int ret = lav::avfilter_graph_parse2(graph.get(), description.c_str(), &rawInputs, &rawOutputs);
  // The lists are wrapped before ret is tested, so the early return below leaves them to the
  // wrappers too.
  AVFilterInOutPtr inputs(rawInputs);
  AVFilterInOutPtr outputs(rawOutputs);
  if (ret < 0) {
    error = LibraryError("the SSIM graph", ret);
    return false;
  }
  AVFilterContext* sink = nullptr;
  ret = lav::avfilter_graph_create_filter(&sink, lav::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                          graph.get());
  // The parsed description must leave exactly one unlinked output, the ssim filter's. None, or
  // more than one, is refused with EINVAL.
  if (ret >= 0 && (!outputs || outputs->next)) ret = AVERROR(EINVAL);
  if (ret >= 0) ret = lav::avfilter_link(outputs->filter_ctx, outputs->pad_idx, sink, 0);
  if (ret >= 0) ret = lav::avfilter_graph_config(graph.get(), nullptr);
  if (ret < 0) {
    error = LibraryError("the SSIM graph", ret);
    return false;
  }
  AVFramePtr frame(lav::av_frame_alloc());
  if (!frame) {
    error = "av_frame_alloc failed";
    return false;
  }
  double sum = 0;
  long count = 0;
  // Pulls pictures until the sink reports anything but success. AVERROR_EOF is the normal end.
  while ((ret = lav::av_buffersink_get_frame(sink, frame.get())) >= 0) {
    // Pictures without the "lavfi.ssim.All" entry are skipped and do not count.
    if (const AVDictionaryEntry* entry = lav::av_dict_get(frame->metadata, "lavfi.ssim.All", nullptr, 0)) {
      sum += std::strtod(entry->value, nullptr);
      ++count;
    }
    lav::av_frame_unref(frame.get());
  }
  // Any other end code fails with the library's reason. Reaching the end with no scored picture
  // also fails.
  if (ret != AVERROR_EOF || count == 0) {
    error = ret != AVERROR_EOF ? LibraryError("SSIM", ret) : "no picture was compared";
    return false;
  }
  // For example, scores 0.95 and 0.97 over two pictures give 0.96.
  ssim = sum / static_cast<double>(count);
  return true;
}
