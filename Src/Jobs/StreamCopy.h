#pragma once
// Rewrapping a file instead of re-encoding it: which tabs offer it, how each
// stream of the probed input reaches the output (its packets copied, or
// encoded with the tab's encoder where the container cannot hold its
// codec), the option text that says so, whether files can be joined by
// copying, and where a copied piece really begins.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FFEncode/Records.h"
#include "MediaProbe.h"
#include "Jobs/OutputSettings.h"

class TCustomDecoder;
struct TCutRange;

// The tabs whose containers take most codecs as they are: MKV, MP4, AVI.
bool FormatOffersCopy(TOutputFormat format);
// The choice is on and the tab offers it.
bool CopiesStreams(const TOutputSettings& settings);

// How one video or sound stream of the input reaches the output.
struct TStreamRoute {
  int InputIndex = -1;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  // Empty: the packets are copied. Otherwise the encoder that makes the
  // stream anew, and why it is not copied, in the user's words.
  std::string Encoder;
  std::string Reason;
};

// Every video and sound stream of the input in the file's order; cover
// pictures and other kinds of stream are left out, as a conversion leaves
// them out.
std::vector<TStreamRoute> PlanStreamRoutes(TOutputFormat format, const TProbeResult& probe);

// The option text of a copying output: every fragment after a blank. The
// settings that need encoding do not apply; the bit rates do for a stream
// that is encoded after all.
std::string BuildCopyOptionText(const TOutputSettings& settings, const TProbeResult& probe);

// The same for a joined output: each input's streams mapped in turn, so
// that every segment copies its own file's packets (check CanJoinByCopy
// first: the routes are the first input's).
std::string BuildCopyJoinOptionText(const TOutputSettings& settings, const std::vector<TProbeResult>& inputs);

// One line for the log per stream that is encoded instead of copied: which
// stream of which file, and why.
std::vector<std::string> EncodedStreamNotes(TOutputFormat format, const TProbeResult& probe);

// Applies the copy to a file's task: the cut range as a copy takes it, and
// the notes of the streams that are encoded after all go to the log as
// warnings.
void ApplyStreamCopy(TOutputFormat format, const TProbeResult& probe, const TCutRange& cut, TInputOptions& input,
                     TOutputOptions& output);

// Whether the files can be joined by copying their packets: the same video
// and sound streams with the same codecs and parameters in each (the split
// files of one camera). Empty when they can; otherwise why not.
std::string CopyJoinProblem(const std::vector<TProbeResult>& inputs);
bool CanJoinByCopy(const std::vector<TProbeResult>& inputs);

// The time (microseconds from the file's start) of the key picture at or
// before startUs, where a copy of a piece from startUs really begins; read
// from the index and packets of the file the decoder holds. startUs itself
// for a file without video; nothing when the file cannot be read there.
// Moves the decoder's reading position.
std::optional<int64_t> KeyPictureAtOrBefore(TCustomDecoder& decoder, int64_t startUs);

// Reads the piece's CopyStartUs from the file the decoder holds: its start
// for a piece from the beginning, -1 when the file cannot be read there.
void ReadCopyStart(TCustomDecoder& decoder, TCutRange& cut);
