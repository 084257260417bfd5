// A new encoder context set up like another one.
#include "FFmpeg/EncoderContext.h"

// Copies the codec parameters through a temporary AVCodecParameters, then copies from `old` the
// fields that those parameters do not carry.
AVCodecContextPtr CloneEncoderContext(const AVCodecContext* old, const AVCodec* encoder, int maxBFrames) {
  AVCodecContextPtr ctx(lav::avcodec_alloc_context3(encoder));
  if (!ctx) return ctx;
  const AVCodecParametersPtr par(lav::avcodec_parameters_alloc());
  if (!par) return AVCodecContextPtr();
  int ret = lav::avcodec_parameters_from_context(par.get(), old);
  if (ret >= 0) ret = lav::avcodec_parameters_to_context(ctx.get(), par.get());
  // A failure in either copy step returns an empty pointer, and the half-built context is dropped
  // with `ctx`.
  if (ret < 0) return AVCodecContextPtr();
  // The encoder makes its own headers.
  lav::av_freep(&ctx->extradata);
  // Keeps the size consistent with the pointer that was just freed.
  ctx->extradata_size = 0;
  ctx->time_base = old->time_base;
  ctx->framerate = old->framerate;
  ctx->flags = old->flags;
  ctx->flags2 = old->flags2;
  ctx->global_quality = old->global_quality;
  ctx->gop_size = old->gop_size;
  // The caller's value replaces `old`'s, so the clone can use a different B-frame depth.
  ctx->max_b_frames = maxBFrames;
  ctx->qmin = old->qmin;
  ctx->qmax = old->qmax;
  ctx->rc_max_rate = old->rc_max_rate;
  ctx->rc_min_rate = old->rc_min_rate;
  ctx->rc_buffer_size = old->rc_buffer_size;
  ctx->bit_rate_tolerance = old->bit_rate_tolerance;
  ctx->strict_std_compliance = old->strict_std_compliance;
  ctx->thread_count = old->thread_count;
  ctx->compression_level = old->compression_level;
  ctx->trellis = old->trellis;
  ctx->mb_decision = old->mb_decision;
  ctx->keyint_min = old->keyint_min;
  ctx->sample_aspect_ratio = old->sample_aspect_ratio;
  return ctx;
}

