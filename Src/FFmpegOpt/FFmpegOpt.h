#pragma once
// The option table and option-text parser of a conversion task, in one include.
#include "FFmpegOpt/CustomFFmpegOpt.h"
#include "FFmpegOpt/FFmpegException.h"
#include "FFmpegOpt/OptionTypes.h"
#include "FFmpegOpt/Tokenizer.h"
