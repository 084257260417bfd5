/*
 * Builds the multi-line text that describes an opened container: file header lines, metadata,
 * overall duration and bit rate, chapters, then the streams. DescribeFile lists the streams of
 * each program first and then every stream no program listed; each stream line comes from
 * AppendStream, which takes its codec part from CodecDescription and adds the time base, rates,
 * disposition suffixes and times. Metadata blocks follow the line they belong to, indented by a
 * prefix. Values that cannot be shown as they are (a zero time-base denominator, large aspect
 * ratios) are repaired or reduced in the text only, never in the context.
 */
#include "FFDecode/FileInfoText.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FFUtils/Accessors.h"
#include "FFUtils/Texts.h"
#include "MyUtils.h"

namespace {

const char* const LineEnd = "\r\n";

// The aspect ratios in the texts are reduced with this bound, so that odd
// sizes still give readable ratios.
constexpr int64_t AspectLimit = 1024 * 1024;

// A disposition bit and the suffix added to the stream line when that bit is set; one stream may
// get several suffixes.
struct TDispositionName {
  int Flag;
  const char* Text;
};

// The order of this table is the order of the suffixes in the line, e.g. a stream flagged default
// and forced ends with " (default) (forced)".
const TDispositionName DispositionNames[] = {
    {AV_DISPOSITION_DEFAULT, " (default)"},
    {AV_DISPOSITION_DUB, " (dub)"},
    {AV_DISPOSITION_ORIGINAL, " (original)"},
    {AV_DISPOSITION_COMMENT, " (comment)"},
    {AV_DISPOSITION_LYRICS, " (lyrics)"},
    {AV_DISPOSITION_KARAOKE, " (karaoke)"},
    {AV_DISPOSITION_FORCED, " (forced)"},
    {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
    {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
    {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
};

// A time base with a zero denominator cannot convert anything; the text
// uses a repaired copy and leaves the stream alone.
AVRational UsableTimeBase(AVRational tb) {
  // A nonzero numerator is reused as the denominator, so the base becomes 1: e.g. 5/0 becomes 5/5,
  // and 0/0 becomes 0/1.
  if (tb.den == 0) tb.den = tb.num != 0 ? tb.num : 1;
  return tb;
}

int64_t ToMicroseconds(int64_t value, AVRational tb) {
  // A base of 1/1000000 already is microseconds and skips the rescale; otherwise e.g. 90000 ticks
  // at 1/90000 become 1000000.
  if (tb.num == 1 && tb.den == AV_TIME_BASE) return value;
  return lav::av_rescale_q(value, tb, AV_TIME_BASE_Q);
}

std::string MediaTypeWord(AVMediaType type) {
  const char* name = lav::av_get_media_type_string(type);
  std::string word = name ? name : "unknown";
  // Only the first letter is raised, so "video" becomes "Video" and a type without a name becomes
  // "Unknown".
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

std::string FourCCText(uint32_t tag) {
  char text[AV_FOURCC_MAX_STRING_SIZE] = {};
  lav::av_fourcc_make_string(text, tag);
  return text;
}

std::string ChannelLayoutText(const AVChannelLayout& layout) {
  std::vector<char> text(64);
  // The call returns the size the whole text needs, terminator included, or a negative error; when
  // 64 bytes are too few the buffer grows to that size and the layout is described again.
  int needed = lav::av_channel_layout_describe(&layout, text.data(), text.size());
  if (needed > static_cast<int>(text.size())) {
    text.assign(static_cast<size_t>(needed), '\0');
    needed = lav::av_channel_layout_describe(&layout, text.data(), text.size());
  }
  // A layout the library cannot describe is shown as a count, e.g. "6 channels".
  if (needed < 0) return StrFormat("%d channels", layout.nb_channels);
  return text.data();
}

// Audio codecs with a fixed sample size have a bit rate by definition, also
// where the container states none.
int64_t StreamBitRate(const AVCodecParameters* par) {
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    const int bits = lav::av_get_bits_per_sample(par->codec_id);
    // The product is widened to 64 bits first; e.g. 16 bits at 48000 Hz on 2 channels gives
    // 1536000 bit/s, later shown as 1536 kb/s.
    if (bits > 0) return int64_t{bits} * par->sample_rate * par->ch_layout.nb_channels;
  }
  return par->bit_rate;
}

void AppendVideoItems(std::string& text, const AVCodecParameters* par) {
  const auto format = static_cast<AVPixelFormat>(par->format);
  if (format != AV_PIX_FMT_NONE) {
    if (const char* name = lav::av_get_pix_fmt_name(format)) {
      text += ", ";
      text += name;
      const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(format);
      // The depth is shown only when the stream uses fewer bits than the format's first component
      // holds, e.g. 10 of 16 gives " (10 bpc)".
      if (par->bits_per_raw_sample > 0 && desc && par->bits_per_raw_sample < desc->comp[0].depth)
        text += StrFormat(" (%d bpc)", par->bits_per_raw_sample);
    }
  }
  if (par->width) {
    text += StrFormat(", %dx%d", par->width, par->height);
    const AVRational sar = par->sample_aspect_ratio;
    if (sar.num) {
      int darNum = 0;
      int darDen = 0;
      // The display ratio is width*SAR.num : height*SAR.den reduced; e.g. 720x576 with SAR 16:15
      // gives 11520:8640, which reduces to 4:3.
      lav::av_reduce(&darNum, &darDen, int64_t{par->width} * sar.num, int64_t{par->height} * sar.den, AspectLimit);
      text += StrFormat(" [SAR %d:%d DAR %d:%d]", sar.num, sar.den, darNum, darDen);
    }
  }
}

void AppendAudioItems(std::string& text, const AVCodecParameters* par) {
  if (par->sample_rate) text += StrFormat(", %d Hz", par->sample_rate);
  // The channel layout is listed even when the sample rate is 0.
  text += ", " + ChannelLayoutText(par->ch_layout);
  const auto format = static_cast<AVSampleFormat>(par->format);
  if (format != AV_SAMPLE_FMT_NONE)
    if (const char* name = lav::av_get_sample_fmt_name(format)) text += StrFormat(", %s", name);
}

// The length of the first bytes of the piece that fit the limit without
// splitting a UTF-8 sequence.
size_t CutLength(const char* piece, size_t length, size_t limit) {
  if (length <= limit) return length;
  // Since length exceeds limit, piece[limit] exists; stepping back over continuation bytes
  // (10xxxxxx) puts the cut at the start of a sequence, so a two-byte character that straddles the
  // limit is left out whole.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void AppendMetadata(std::string& text, const AVDictionary* metadata, const char* prefix) {
  if (!metadata) return;
  // The language tag is skipped below, so a dictionary holding only that tag would give an empty
  // Metadata block and prints none.
  if (lav::av_dict_count(metadata) == 1 && lav::av_dict_get(metadata, "language", nullptr, 0)) return;
  text += StrFormat("%sMetadata:%s", prefix, LineEnd);
  const AVDictionaryEntry* tag = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
  // dictionary in its order.
  while ((tag = lav::av_dict_get(metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
    if (std::strcmp(tag->key, "language") == 0) continue;
    text += StrFormat("%s  %-16s: ", prefix, tag->key);
    // Control characters would break the line layout: a line feed continues
    // the value on a line of its own under the same column, a carriage
    // return becomes a blank, the others are dropped.
    const char* p = tag->value;
    while (*p) {
      // Each run up to the next control character is appended cut to 255 bytes; the control
      // character itself is then handled, and the rest of an over-long run is skipped.
      const size_t length = std::strcspn(p, "\b\n\v\f\r");
      text.append(p, CutLength(p, length, 255));
      p += length;
      if (*p == '\r') text += ' ';
      // The continuation repeats the prefix and a blank 16-column key, so the value stays in its
      // column.
      if (*p == '\n') text += StrFormat("%s%s  %-16s: ", LineEnd, prefix, "");
      if (*p) ++p;
    }
    text += LineEnd;
  }
}

void AppendStream(std::string& text, const AVFormatContext* ctx, unsigned index) {
  const AVStream* st = StreamAt(ctx, index);
  const AVCodecParameters* par = st->codecpar;
  text += StrFormat("  Stream #%u", index);
  // Stream ids are shown in hex only for formats that flag their ids for showing.
  if (ctx->iformat && (ctx->iformat->flags & AVFMT_SHOW_IDS)) text += StrFormat("[0x%x]", st->id);
  if (const AVDictionaryEntry* language = lav::av_dict_get(st->metadata, "language", nullptr, 0))
    text += StrFormat("(%s)", language->value);
  // The time base is shown reduced, e.g. 2/180000 as 1/90000; a gcd of 0, which only 0/0 gives,
  // becomes 1 so nothing divides by zero.
  int64_t gcd = lav::av_gcd(st->time_base.num, st->time_base.den);
  if (gcd == 0) gcd = 1;
  text += StrFormat(", %" PRId64 "/%" PRId64, st->time_base.num / gcd, st->time_base.den / gcd);
  text += ": " + CodecDescription(par);

  const AVRational sar = st->sample_aspect_ratio;
  // CodecDescription already showed the codec's SAR; the stream's own is added only when it
  // differs.
  if (sar.num && av_cmp_q(sar, par->sample_aspect_ratio) != 0) {
    int darNum = 0;
    int darDen = 0;
    lav::av_reduce(&darNum, &darDen, int64_t{par->width} * sar.num, int64_t{par->height} * sar.den, AspectLimit);
    text += StrFormat(", SAR %d:%d DAR %d:%d", sar.num, sar.den, darNum, darDen);
  }

  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    const AVRational codecTimeBase = lav::av_stream_get_codec_timebase(st);
    text += RateItem(st->avg_frame_rate, "fps");
    text += RateItem(st->r_frame_rate, "tbr");
    // tbn and tbc are the inverses of the stream and codec time bases, e.g. a base of 1/90000
    // gives ", 90k tbn".
    text += RateItem(AVRational{st->time_base.den, st->time_base.num}, "tbn");
    text += RateItem(AVRational{codecTimeBase.den, codecTimeBase.num}, "tbc");
  }

  for (const TDispositionName& disposition : DispositionNames)
    if (st->disposition & disposition.Flag) text += disposition.Text;

  const AVRational tb = UsableTimeBase(st->time_base);
  // Both times use the repaired base; the start keeps a sign even between -1 s and 0, the duration
  // goes through TimeText.
  if (st->start_time != AV_NOPTS_VALUE) text += ", start: " + StartTimeText(ToMicroseconds(st->start_time, tb));
  if (st->duration != AV_NOPTS_VALUE) text += ", duration: " + TimeText(ToMicroseconds(st->duration, tb));
  text += LineEnd;
  AppendMetadata(text, st->metadata, "  ");
}

}  // namespace

std::string CodecDescription(const AVCodecParameters* par) {
  std::string text = MediaTypeWord(par->codec_type) + ": " + lav::avcodec_get_name(par->codec_id);
  if (const char* profile = lav::avcodec_profile_name(par->codec_id, par->profile))
    text += StrFormat(" (%s)", profile);
  if (par->codec_tag) text += StrFormat(" (%s / 0x%04X)", FourCCText(par->codec_tag).c_str(), par->codec_tag);
  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO: AppendVideoItems(text, par); break;
    case AVMEDIA_TYPE_AUDIO: AppendAudioItems(text, par); break;
    default: break;
  }
  const int64_t bitRate = StreamBitRate(par);
  // Integer division truncates, e.g. 1536999 bit/s shows as 1536 kb/s.
  if (bitRate > 0) text += StrFormat(", %" PRId64 " kb/s", bitRate / 1000);
  return text;
}

std::string StartTimeText(int64_t microseconds) {
  const int64_t seconds = microseconds / AV_TIME_BASE;
  // Division truncates toward zero: -1500000 gives seconds -1 and fraction 500000, printed
  // "-1.500000"; -500000 gives seconds 0, so the sign must be added separately.
  const int64_t fraction = std::llabs(microseconds % AV_TIME_BASE);
  // The whole seconds of -0.5 s are 0, which has no sign of its own.
  const char* sign = (microseconds < 0 && seconds == 0) ? "-" : "";
  return StrFormat("%s%" PRId64 ".%.6" PRId64, sign, seconds, fraction);
}

std::string RateItem(AVRational rate, const char* label) {
  if (rate.num == 0 || rate.den == 0) return std::string();
  const double value = av_q2d(rate);
  // The rate in hundredths picks the form: 29.97 gives 2997, not whole, so two decimals; 25 gives
  // 2500, printed "25"; 90000 gives 9000000, a multiple of 100000, printed "90k".
  const long long hundredths = std::llround(value * 100.0);
  if (hundredths % 100 != 0) return StrFormat(", %3.2f %s", value, label);
  if (hundredths % 100000 != 0) return StrFormat(", %1.0f %s", value, label);
  return StrFormat(", %1.0fk %s", value / 1000.0, label);
}

std::string DescribeFile(const AVFormatContext* ctx, const std::string& fileName, int64_t fileSize) {
  std::string text;
  const AVInputFormat* format = ctx->iformat;
  text += StrFormat("File Name: %s%s", fileName.c_str(), LineEnd);
  text += StrFormat("Format Name: %s%s", format && format->name ? format->name : "", LineEnd);
  if (format && format->long_name && *format->long_name)
    text += StrFormat("Format Long Name: %s%s", format->long_name, LineEnd);
  text += StrFormat("File Size: %s%s", SizeToText(fileSize).c_str(), LineEnd);
  AppendMetadata(text, ctx->metadata, "");

  // The start is shown only when known, and a bit rate of 0 or less shows as N/A.
  text += "Duration: " + TimeText(ctx->duration);
  if (ctx->start_time != AV_NOPTS_VALUE) text += ", start: " + StartTimeText(ctx->start_time);
  text += ", bitrate: ";
  text += ctx->bit_rate > 0 ? StrFormat("%" PRId64 " kb/s", ctx->bit_rate / 1000) : std::string("N/A");
  text += LineEnd;

  for (unsigned i = 0; i < ctx->nb_chapters; ++i) {
    const AVChapter* chapter = ctx->chapters[i];
    // Each chapter uses its own time base, e.g. start 90000 at 1/1000 prints 90.000000.
    const double unit = av_q2d(chapter->time_base);
    text += StrFormat("Chapter #%u: start %.6f, end %.6f%s", i, static_cast<double>(chapter->start) * unit,
                      static_cast<double>(chapter->end) * unit, LineEnd);
    AppendMetadata(text, chapter->metadata, "  ");
  }

  // Marks streams already shown under a program, so the last loop lists only the others.
  std::vector<bool> printed(ctx->nb_streams, false);
  if (ctx->nb_programs > 0) {
    uint64_t listed = 0;
    for (unsigned p = 0; p < ctx->nb_programs; ++p) {
      const AVProgram* program = ProgramAt(ctx, p);
      const AVDictionaryEntry* name = lav::av_dict_get(program->metadata, "name", nullptr, 0);
      text += StrFormat("Program %d %s%s", program->id, name ? name->value : "", LineEnd);
      AppendMetadata(text, program->metadata, "  ");
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
        const unsigned index = StreamIndexAt(program, k);
        // An index beyond the stream count is skipped rather than read.
        if (index >= ctx->nb_streams) continue;
        AppendStream(text, ctx, index);
        printed[index] = true;
      }
      // This counts program entries, not distinct streams, so "No Program" appears only when all
      // programs together list fewer entries than there are streams.
      listed += program->nb_stream_indexes;
    }
    if (listed < ctx->nb_streams) text += StrFormat("No Program%s", LineEnd);
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (!printed[i]) AppendStream(text, ctx, i);
  return text;
}
