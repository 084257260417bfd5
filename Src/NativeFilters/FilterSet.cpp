#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "FFUtils/ErrorText.h"
#include "MyUtils.h"
#include "NativeFilters/GraphText.h"
#include "NativeFilters/NativeFilters.h"

namespace {

enum TNativeKind : int { nkEq, nkHue };

// Messages carry the filter's name as their context, as a registered
// filter's would; the logger prints it as "[nativeeq @ 0x...]".
struct TLogContext {
  const AVClass* Class;
};

const char* LogItemName(void* context) { return (*static_cast<const AVClass* const*>(context))->class_name; }

const AVClass EqClass{.class_name = "nativeeq", .item_name = LogItemName, .option = nullptr,
                      .version = LIBAVUTIL_VERSION_INT};
const AVClass HueClass{.class_name = "nativehue", .item_name = LogItemName, .option = nullptr,
                       .version = LIBAVUTIL_VERSION_INT};
TLogContext EqLog{&EqClass};
TLogContext HueLog{&HueClass};

struct TKind {
  const char* Name;
  const char* InstanceTag;  // the instance names end in "@<tag><N>"
  TLogContext* Log;
  const char* Invalid1;
  const char* Invalid2;
  const char* Values;
};

const TKind Kinds[] = {
    {"nativeeq", "ne", &EqLog, "Invalid brightness value %d, force to %d\n",
     "Invalid contrast value %d, force to %d\n", "brightness:%d, contrast:%d\n"},
    {"nativehue", "nh", &HueLog, "Invalid hue value %d, force to %d\n", "Invalid saturation value %d, force to %d\n",
     "hue:%d, saturation:%d\n"},
};

constexpr int32_t ValueMin = -100;
constexpr int32_t ValueMax = 100;

// The seven planar YUV formats the filters accept. Putting them in front
// makes the graph convert other inputs, as it did for the filters' own
// format list, and keeps the built-ins below from seeing formats (RGB, high
// bit depth) whose samples they would treat differently.
constexpr const char* AcceptedFormats =
    "format=pix_fmts=yuv444p|yuv422p|yuv420p|yuv411p|yuv410p|yuv440p|yuva420p,";

// Brightness and contrast on a luma sample, as a lut expression. The table
// holds only integers below 2^25 and divides by a power of two, so double
// arithmetic gives the integer result exactly. At 0 and 0 the plane is
// copied rather than run through the formula (which would give y - 1).
std::string EqLumaExpression(int32_t brightness, int32_t contrast) {
  if (brightness == 0 && contrast == 0) return "val";
  const int k = (contrast + 100) * 65536 / 100;
  const int offset = (brightness + 100) * 511 / 200 - k / 512 - 128;
  return StrFormat("clip(trunc(val*%d/65536)%+d,0,255)", k, offset);
}

// The hue filter's form: its table computes the same rotation in 16.16
// fixed point. Its float parameters round the coefficients exactly only for
// a zero angle, where they are (s + 100) * 16384 / 25, never within 0.02 of
// a half.
std::string HueAngleExpression(int32_t hue) { return StrFormat("%d*PI/100", hue); }
std::string HueSaturationExpression(int32_t saturation) { return StrFormat("%d/100", saturation + 100); }

// For a fixed non-zero angle the rotation is written out with the integer
// coefficients, which geq evaluates exactly (every intermediate value is an
// integer below 2^25, divided by a power of two).
std::string HueGeqArguments(int32_t hue, int32_t saturation) {
  const double angle = hue * M_PI / 100;
  const int s = static_cast<int>(std::floor(std::sin(angle) * 65536 * (saturation + 100) / 100 + 0.5));
  const int c = static_cast<int>(std::floor((saturation + 100) * std::cos(angle) * 65536 / 100 + 0.5));
  return StrFormat("lum='lum(X,Y)':"
                   "cb='clip(floor(((%d)*(cb(X,Y)-128)-(%d)*(cr(X,Y)-128)+8421376)/65536),0,255)':"
                   "cr='clip(floor(((%d)*(cb(X,Y)-128)+(%d)*(cr(X,Y)-128)+8421376)/65536),0,255)':"
                   "a='alpha(X,Y)':i=n",
                   c, s, s, c);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// A decimal integer with an optional sign, read independently of the locale.
bool ParseInteger(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  const auto [end, error] = std::from_chars(first, last, value);
  return first != last && error == std::errc() && end == last && value >= low && value <= high;
}

std::string NotAnInteger(std::string_view part) {
  return StrFormat("'%.*s' is not a valid integer value", static_cast<int>(part.size()), part.data());
}

// Splits "value1:value2:ref1:rest" from the left; parts may be left off
// from the right, and everything after the third colon is the fourth part.
std::vector<std::string_view> SplitArguments(std::string_view args) {
  std::vector<std::string_view> parts;
  if (args.empty()) return parts;
  for (int i = 0; i < 3; ++i) {
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos) break;
    parts.push_back(args.substr(0, colon));
    args.remove_prefix(colon + 1);
  }
  parts.push_back(args);
  return parts;
}

// Reads a value clamped to the filters' range. An out-of-range value is
// logged and written back, unless the variable changed again since it was
// read: the newer value then wins and is seen on the next read.
int32_t ReadClamped(const TKind& kind, std::atomic<int32_t>& slot, const char* invalidMessage) {
  int32_t value = slot.load(std::memory_order_relaxed);
  if (value >= ValueMin && value <= ValueMax) return value;
  const int32_t clamped = value < ValueMin ? ValueMin : ValueMax;
  lav::av_log(kind.Log, AV_LOG_ERROR, invalidMessage, value, clamped);
  slot.compare_exchange_strong(value, clamped, std::memory_order_relaxed);
  return clamped;
}

}  // namespace

struct TNativeFilterSet::TInstance {
  TNativeKind Kind = nkEq;
  int Index = 0;
  // The fixed values live here; a live value is the application's variable.
  std::atomic<int32_t> Own1{0};
  std::atomic<int32_t> Own2{0};
  std::atomic<int32_t>* Value1 = &Own1;
  std::atomic<int32_t>* Value2 = &Own2;
  bool Live = false;
  int32_t Last1 = 0;
  int32_t Last2 = 0;
  AVFilterContext* Context = nullptr;
};

TNativeFilterSet::TNativeFilterSet(TNativeValueRegistry& registry) : FRegistry(registry) {}

TNativeFilterSet::~TNativeFilterSet() = default;

int TNativeFilterSet::Expand(const std::string& graphText, std::string& expanded) {
  expanded.clear();
  std::vector<TGraphFilterSpan> spans;
  if (const int ret = ScanGraphFilters(graphText, spans); ret < 0) return ret;
  const bool eqEnabled = NativeEqRegistered();
  const bool hueEnabled = NativeHueRegistered();

  std::vector<std::unique_ptr<TInstance>> added;
  std::string result;
  size_t copied = 0;
  int nextIndex = FNextIndex;
  for (const TGraphFilterSpan& span : spans) {
    // "name@id" names an instance of "name".
    const std::string_view name = std::string_view(span.Name).substr(0, span.Name.find('@'));
    TNativeKind kindId;
    if (eqEnabled && name == Kinds[nkEq].Name)
      kindId = nkEq;
    else if (hueEnabled && name == Kinds[nkHue].Name)
      kindId = nkHue;
    else
      continue;
    const TKind& kind = Kinds[kindId];

    auto instance = std::make_unique<TInstance>();
    instance->Kind = kindId;
    instance->Index = nextIndex++;
    const std::vector<std::string_view> parts = SplitArguments(span.Args);
    std::string reason;
    for (size_t i = 0; i < parts.size() && reason.empty(); ++i) {
      const std::string_view part = Trim(parts[i]);
      if (part.empty()) continue;
      int64_t number = 0;
      if (i < 2) {
        if (!ParseInteger(part, INT32_MIN, INT32_MAX, number))
          reason = NotAnInteger(part);
        else
          (i == 0 ? instance->Own1 : instance->Own2) = static_cast<int32_t>(number);
        continue;
      }
      if (!ParseInteger(part, INT64_MIN, INT64_MAX, number)) {
        reason = NotAnInteger(part);
        continue;
      }
      if (number == 0) continue;
      std::atomic<int32_t>* variable = FRegistry.Find(number);
      if (!variable) {
        reason = StrFormat("'%.*s' names no registered value", static_cast<int>(part.size()), part.data());
        continue;
      }
      (i == 2 ? instance->Value1 : instance->Value2) = variable;
      instance->Live = true;
    }
    if (!reason.empty()) {
      lav::av_log(kind.Log, AV_LOG_ERROR, "failed to parsing parameters: %s\n", reason.c_str());
      return AVERROR(EINVAL);
    }

    const int32_t value1 = ReadClamped(kind, *instance->Value1, kind.Invalid1);
    const int32_t value2 = ReadClamped(kind, *instance->Value2, kind.Invalid2);
    instance->Last1 = value1;
    instance->Last2 = value2;
    lav::av_log(kind.Log, AV_LOG_DEBUG, kind.Values, value1, value2);

    result.append(graphText, copied, span.Begin - copied);
    result += AcceptedFormats;
    if (kindId == nkEq)
      result += StrFormat("lutyuv@%s%d=y='%s':u=val:v=val:a=val", kind.InstanceTag, instance->Index,
                          EqLumaExpression(value1, value2).c_str());
    else if (!instance->Live && value1 != 0)
      result += StrFormat("geq@%s%d=%s", kind.InstanceTag, instance->Index, HueGeqArguments(value1, value2).c_str());
    else
      // A live hue stays on the hue filter even at a non-zero angle: only it
      // takes new values while running. Its coefficients may then be one
      // off in 65536, which a preview does not show.
      result += StrFormat("hue@%s%d=H=%s:s=%s", kind.InstanceTag, instance->Index,
                          HueAngleExpression(value1).c_str(), HueSaturationExpression(value2).c_str());
    copied = span.End;
    added.push_back(std::move(instance));
  }
  result.append(graphText, copied, std::string::npos);

  expanded = std::move(result);
  FNextIndex = nextIndex;
  for (auto& instance : added) FInstances.push_back(std::move(instance));
  return 0;
}

int TNativeFilterSet::Bind(AVFilterGraph* graph) {
  if (!graph) return AVERROR(EINVAL);
  for (auto& instance : FInstances) {
    const TKind& kind = Kinds[instance->Kind];
    // The parser names a filter "Parsed_<filter>_<position>@<id>".
    const std::string suffix = StrFormat("@%s%d", kind.InstanceTag, instance->Index);
    AVFilterContext* found = nullptr;
    int count = 0;
    for (unsigned i = 0; i < graph->nb_filters; ++i) {
      const char* name = graph->filters[i]->name;
      const size_t length = name ? std::strlen(name) : 0;
      if (length >= suffix.size() && suffix.compare(0, suffix.size(), name + length - suffix.size()) == 0) {
        found = graph->filters[i];
        ++count;
      }
    }
    if (count != 1) {
      lav::av_log(kind.Log, AV_LOG_ERROR, "Filter instance %s %s in the graph\n", suffix.c_str(),
                  count == 0 ? "not found" : "found more than once");
      return AVERROR(EINVAL);
    }
    instance->Context = found;
  }
  return 0;
}

int TNativeFilterSet::Poll() {
  for (auto& instance : FInstances) {
    if (!instance->Live) continue;
    const TKind& kind = Kinds[instance->Kind];
    if (!instance->Context) {
      lav::av_log(kind.Log, AV_LOG_ERROR, "Live values polled before the graph was bound\n");
      return AVERROR(EINVAL);
    }
    const int32_t value1 = ReadClamped(kind, *instance->Value1, kind.Invalid1);
    const int32_t value2 = ReadClamped(kind, *instance->Value2, kind.Invalid2);
    if (value1 == instance->Last1 && value2 == instance->Last2) continue;
    lav::av_log(kind.Log, AV_LOG_DEBUG, kind.Values, value1, value2);
    if (const int ret = SendValues(*instance, value1, value2); ret < 0) return ret;
    instance->Last1 = value1;
    instance->Last2 = value2;
  }
  return 0;
}

int TNativeFilterSet::SendValues(TInstance& instance, int32_t value1, int32_t value2) {
  const TKind& kind = Kinds[instance.Kind];
  auto send = [&](const char* option, const std::string& value) {
    // Both filters rebuild their tables from the new option on the spot, on
    // this thread, so the next picture pushed is filtered with it.
    const int ret = lav::avfilter_process_command(instance.Context, option, value.c_str(), nullptr, 0, 0);
    if (ret < 0)
      lav::av_log(kind.Log, AV_LOG_ERROR, "%s\n",
                  ErrorText(StrFormat("Failed to set %s to %s", option, value.c_str()), ret).c_str());
    return ret;
  };
  if (instance.Kind == nkEq) return send("y", EqLumaExpression(value1, value2));
  if (value1 != instance.Last1)
    if (const int ret = send("H", HueAngleExpression(value1)); ret < 0) return ret;
  if (value2 != instance.Last2)
    if (const int ret = send("s", HueSaturationExpression(value2)); ret < 0) return ret;
  return 0;
}
