#pragma once
// The program's own colour filters for filter-graph text:
//   nativeeq=brightness:contrast[:value1:value2]   (luma only)
//   nativehue=hue:saturation[:value1:value2]       (chroma only)
// Every value is limited to -100 ... 100. value1/value2 name live variables
// registered in the value registry (a handle, or the variable's address in
// decimal; empty or 0 keeps the fixed value); the running filter follows
// them without the graph being rebuilt.
//
// This library generation has no way to add a filter of one's own, so the
// names never reach it: a TNativeFilterSet rewrites them, before the text is
// parsed, into built-in filters that compute the very same integer results,
// behind a format filter that limits the pixel formats to the seven planar
// YUV ones the filters accept (the graph inserts a scaler for other inputs):
//   nativeeq  -> lutyuv with the brightness/contrast table on luma, chroma
//                and alpha passed through;
//   nativehue -> hue (exact whenever the hue angle is 0), or, for a fixed
//                non-zero hue, geq with the rotation written out in integers.
// Live values reach the rewritten filters as commands, which the graph's
// own thread sends from Poll() before each picture.
//
// Use, on the thread that builds and drives one graph:
//   TNativeFilterSet natives;
//   std::string text;
//   if (int ret = natives.Expand(userText, text); ret < 0) fail(ret);
//   avfilter_graph_parse2(graph, text.c_str(), ...); avfilter_graph_config(...);
//   if (int ret = natives.Bind(graph); ret < 0) fail(ret);
//   for each picture: if (!natives.Empty()) natives.Poll(); av_buffersrc_add_frame(...);
// Messages go through the libraries' log with the filter's name as context
// ("[nativeeq @ 0x...]"), like those of any built-in filter.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LavApi.h"
#include "NativeFilters/ValueRegistry.h"

// Enable the names in graph text, process-wide and for good. True when the
// built-in filters they are rewritten into exist in the loaded library.
// Otherwise false, or with quiet false, EFFError "Failed to register video
// filter. It requires several private APIs of ffmpeg libraries.". Until
// registered, a name stays in the text as it is, and the library reports it
// as an unknown filter.
bool RegisterNativeEq(bool quiet);
bool RegisterNativeHue(bool quiet);
// Both colour filters, for a component whose option or filter texts may
// name them; a library without their built-ins leaves a warning in the log,
// and a text naming them then fails as with any unknown filter.
bool RegisterColourFilters();
bool NativeEqRegistered();
bool NativeHueRegistered();

// The native filter instances of one filter graph. One set per graph: a
// rebuilt graph gets a new set.
class TNativeFilterSet {
public:
  explicit TNativeFilterSet(TNativeValueRegistry& registry = NativeValueRegistry());
  ~TNativeFilterSet();
  TNativeFilterSet(const TNativeFilterSet&) = delete;
  TNativeFilterSet& operator=(const TNativeFilterSet&) = delete;

  // Rewrites the registered names in graph text into the text to hand to
  // avfilter_graph_parse2/_parse_ptr; the rest of the text is kept byte for
  // byte. Out-of-range values are clamped (and written back to a live
  // variable) with an error line; each instance logs its values at debug
  // level. Arguments that are no integers, or that name no registered
  // variable, fail with AVERROR(EINVAL) after "failed to parsing parameters:
  // ..." at error level, and the set keeps no instance of that text. May be
  // called more than once for the texts of one graph.
  int Expand(const std::string& graphText, std::string& expanded);
  // Finds the rewritten filters in the parsed graph (their instance names
  // end in "@ne<N>" and "@nh<N>"). Returns 0 or AVERROR(EINVAL) when one is
  // missing or named twice.
  int Bind(AVFilterGraph* graph);
  // Call on the graph's thread right before each picture enters the graph:
  // reads the live variables, clamps and writes back out-of-range ones, and
  // on a change logs the new values and sends them to the filter, so the
  // next picture is filtered with them. Returns 0 or the failing command's
  // negative code (AVERROR(EINVAL) when a live instance was never bound).
  int Poll();
  // True when the texts named no native filter: Poll has nothing to do.
  bool Empty() const { return FInstances.empty(); }

private:
  struct TInstance;
  int SendValues(TInstance& instance, int32_t value1, int32_t value2);

  TNativeValueRegistry& FRegistry;
  std::vector<std::unique_ptr<TInstance>> FInstances;
  int FNextIndex = 0;
};
