#pragma once
// The conversion task as far as options and opening files go: the option
// table, the task-wide option values, the parser that reads one file's
// option text and preset text into the task and into the file's option
// context, the records of the opened files, streams and filter graphs, and
// the opening of input files, disc targets and preset files. The conversion
// engine derives from it and gives the video hook options their meaning by
// overriding their handlers.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "AVPtr.h"
#include "FFUtils/Options.h"
#include "FFmpegOpt/FFmpegException.h"
#include "FFmpegOpt/IODeadline.h"
#include "FFmpegOpt/OptionTypes.h"
#include "FFmpegOpt/Records.h"
#include "FFmpegOpt/TaskOptionValues.h"

// An option name as a template argument, so that a forwarding row of the
// table can name the option it forwards to.
template <size_t N>
struct TOptionName {
  constexpr TOptionName(const char (&text)[N]) { std::copy_n(text, N, Text); }
  char Text[N]{};
};

class TCustomFFmpegOpt {
public:
  TCustomFFmpegOpt();
  virtual ~TCustomFFmpegOpt();
  TCustomFFmpegOpt(const TCustomFFmpegOpt&) = delete;
  TCustomFFmpegOpt& operator=(const TCustomFFmpegOpt&) = delete;

  // Fills the option table on first use; later calls do nothing.
  void BuildOptionTable();
  const std::vector<TOptionEntry>& OptionTable() const { return FOptionTable; }

  // Strict mode (the default): any option that cannot be applied fails the
  // file. Lenient mode skips it after logging and applies the rest; refusals
  // of the option dictionary other than "option not found" and values that
  // do not convert fail the file in both modes.
  bool Strict() const { return FStrict; }
  void SetStrict(bool value) { FStrict = value; }
  // The reason of the last failure, for the encoder component to report.
  // Set only where a failure is decided: the parser's one place
  // (ParseOptions), RaiseTaskError and the openings' one place
  // (TakeOpeningResult, CustomFFmpegOpt.cpp), and the run's set-up and
  // failure (Transcode); the encoder component clears it before it opens a
  // file of the task.
  const std::string& LastError() const { return FLastError; }
  void SetLastError(const std::string& value) { FLastError = value; }

  // The records of the task, in the order they were made. Input files are
  // numbered by their position; InputStreams holds the streams of every
  // input file, file after file. The filter graphs hold the complex graphs
  // ("filter_complex") first, then one simple graph per filtered output
  // stream. Only the opening side appends, drops and releases records
  // (InputFiles.cpp, OutputFiles.cpp, OutputStreams.cpp, JoinedOutput.cpp,
  // StreamMaps.cpp, FilterGraphs.cpp, Handlers.cpp, Records.cpp); the run reads the lists here and fills in
  // the records they point to.
  const std::vector<std::unique_ptr<TInputFile>>& InputFiles() const { return FInputFiles; }
  const std::vector<std::unique_ptr<TInputStream>>& InputStreams() const { return FInputStreams; }
  const std::vector<std::unique_ptr<TOutputFile>>& OutputFiles() const { return FOutputFiles; }
  const std::vector<std::unique_ptr<TOutputStream>>& OutputStreams() const { return FOutputStreams; }
  const std::vector<std::unique_ptr<TFilterGraph>>& FilterGraphs() const { return FFilterGraphs; }

  // The I/O deadline of every blocking read and write (IODeadline.h says
  // who writes which of its parts): the task's owner reaches it through the
  // accessors below, which forward to it.
  static constexpr int64_t NotArmed = TIODeadline::NotArmed;
  int ReadTimeout() const { return FDeadline.ReadTimeout(); }
  void SetReadTimeout(int ms) { FDeadline.SetReadTimeout(ms); }
  int WriteTimeout() const { return FDeadline.WriteTimeout(); }
  void SetWriteTimeout(int ms) { FDeadline.SetWriteTimeout(ms); }
  int64_t ReadStartTime() const { return FDeadline.ReadStartTime(); }
  int64_t WriteStartTime() const { return FDeadline.WriteStartTime(); }
  bool Aborted() const { return FDeadline.Aborted(); }

protected:
  // The deadline itself, for the blocking calls of the opening and the run,
  // which arm it and install its callbacks, and for the run's stop.
  const TIODeadline& Deadline() const { return FDeadline; }
  TIODeadline& Deadline() { return FDeadline; }

public:
  // The outputs are written as one joined file of JoinStreamCount streams
  // per segment (set by OutputFiles.cpp and JoinedOutput.cpp).
  bool Join() const { return FJoin; }
  int JoinStreamCount() const { return FJoinStreamCount; }
  // Longest input (duration minus its start option), for progress (set by
  // InputFiles.cpp).
  int64_t MaxInputDuration() const { return FMaxInputDuration; }
  // The time the task converts, for progress (set by OutputFiles.cpp and
  // JoinedOutput.cpp);
  // negative while no output or joined input has told it.
  int64_t TotalDuration() const { return FTotalDuration; }
  // Once every file is open: a total no output told falls back to the
  // longest input (OutputFiles.cpp). The run calls it as it starts.
  void SettleTotalDuration();

  // Called after an input has been opened and before its streams are
  // probed, with the task and the input's container.
  using TBeforeFindStreamInfoEvent = std::function<void(TCustomFFmpegOpt* ASender, AVFormatContext* AFormatContext)>;
  const TBeforeFindStreamInfoEvent& OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo; }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent handler) { FOnBeforeFindStreamInfo = std::move(handler); }

  // Opens one input of the task (between PrepareOptContext and
  // ReleaseOptContext): parses its option and preset text, opens and probes
  // the file, and adds a TInputFile with one TInputStream per stream.
  // Returns the new input file's index, or a negative code with the reason
  // in LastError. Hard errors (unknown decoders, bad frame rates, unused
  // format options in strict mode) raise FFmpegException; the task has
  // then no record of the file.
  int OpenInputFile(TOptContext& ctx, const std::string& optionText, const std::string& fileName,
                    const std::string& presets);
  // Whether an output (or a dumped attachment) may be written to the name:
  // always with "y" (and without "n"), always for URLs, and for a file that
  // does not exist. Otherwise a warning says so and the answer is no.
  bool AssertFileOverwrite(const std::string& fileName);
  // The encoder or decoder of that name, or of the codec descriptor of that
  // name; raised when there is none or it is of another media type.
  const AVCodec* FindCodec(const std::string& name, AVMediaType type, bool encoder);

  // Marks the stream as finished; with "shortest" on its file, the file's
  // recording time becomes no longer than what the stream has written.
  void FinishOutputStream(TOutputStream& ost);
  // Frees every record and what it owns: graphs, output streams' codecs,
  // output files (an empty file the task created is removed), output
  // streams, input files, input streams. A second call does nothing.
  void ReleaseRecords();

  // Around the opening of one file: the context is reset to its defaults and
  // tied to a fresh file group; releasing frees what the context and the
  // groups hold.
  void PrepareOptContext(TOptContext& ctx);
  void ReleaseOptContext(TOptContext& ctx);

  // Parses one file's option text and preset text: task-wide options first,
  // then the preset lines, then the file's own options (so a table option
  // beats a preset line, and a library option of a preset line beats the
  // same one in the option text). label is "input file" or "output file".
  // Returns 0 or more on success (0 in lenient mode), else a negative code
  // with the reason in LastError. Once per PrepareOptContext: the file
  // group collects one file's text.
  int ParseOptions(TOptContext& ctx, const std::string& text, const std::string& label, const std::string& presets);
  // Applies preset lines (key=value; "acodec", "vcodec", "scodec", "dcodec"
  // set codec names, every other key is a library option).
  TOptResult ParsePresets(TOptContext& ctx, const std::string& presets, const std::string& label);
  // The row named by the part of name before its first ":", or nullptr.
  const TOptionEntry* FindOption(const std::string& name);
  // One option given outside the token stream (forwarding handlers, preset
  // lines, targets). Returns 1 for an option with an argument, 0 for one
  // without, or a negative code with its reason. A value that does not
  // convert raises FFmpegException.
  TOptResult ParseOption(TOptContext* ctx, const std::string& name, const std::optional<std::string>& arg);
  // Stores one value, or calls the row's handler.
  TOptResult WriteOption(TOptContext* ctx, const TOptionEntry& entry, const std::string& name,
                         const std::string& arg);
  // Writes the entries of a group in order; ctx is nullptr for the global
  // group.
  TOptResult ApplyOptionGroup(TOptContext* ctx, const std::vector<TGroupEntry>& entries, const std::string& label);

  // The hard errors of the task: the text becomes LastError, is logged at
  // fatal level and is raised as FFmpegException.
  [[noreturn]] void RaiseTaskError(const std::string& text);
  [[noreturn]] void RaiseTaskErrorFmt(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void RaiseCodecExperimental();
  // Reports the first library option nothing consumed: raised in strict
  // mode, logged as a warning in lenient mode.
  void CheckConsumedOptions(const AVDictionary* dict);

  // The value of the last pair of the per-stream list whose specifier
  // matches the stream; value is left as it was when none matches. An
  // invalid specifier is a task error.
  template <typename T>
  bool MatchPerStream(const TOptContext& ctx, TSpecList<T> TOptContext::*list, AVFormatContext* s, AVStream* st,
                      T& value);
  // The codec name given for a whole media type of an input ("v", "a" or
  // "s"), before any stream is known: the last pair whose specifier is
  // exactly that letter.
  bool MatchCodecNameForType(const TOptContext& ctx, char mediaType, std::string& value) const;

protected:
  // "vhook" and "VideoHookBitsPixel" are task-wide; the defaults only log.
  virtual TOptResult OptVideoHook(TOptContext* ctx, const std::string& name, const std::string& arg);
  virtual TOptResult OptVideoHookBitsPixel(TOptContext* ctx, const std::string& name, const std::string& arg);
  // Fills in a missing audio channel layout with the default one of the
  // channel count; false when that count has none (InputFiles.cpp; the run
  // asks it again of a stream whose decoder tells no layout).
  bool GuessInputChannelLayout(TInputStream& ist);

private:
  // The engine's tests reach the opening steps below through their task
  // class, the one friend (tests/EngineTestTask.h).
  friend class TEngineTask;

  // The failure of an opening step becomes the task's LastError here, and
  // nowhere else; the code is returned as it is (CustomFFmpegOpt.cpp).
  int TakeOpeningResult(const TOptResult& result);

  // The steps of opening an input (InputFiles.cpp), after its options are
  // parsed. Each raises or returns a failure with its reason (logged at
  // fatal level as it fails), never both; OpenInputFile hands the result to
  // TakeOpeningResult.
  TOptResult OpenParsedInput(TOptContext& ctx, const std::string& fileName);
  struct TOpenedInput {
    // The reader of a named pipe, which the container reads through: it
    // goes after the container.
    std::unique_ptr<TFifoInput> Fifo;
    AVFormatInputPtr Container;
  };
  // Demuxer parameters of a raw input, into the file group's format options.
  void SetRawInputParameters(const TOptContext& ctx, const AVInputFormat* format);
  // Decoders forced for a whole media type.
  void ForceInputDecoders(const TOptContext& ctx, AVFormatContext* ic);
  TOptResult OpenInputContainer(const std::string& fileName, const AVInputFormat* format, AVFormatContextPtr allocated,
                                TOpenedInput& opened);
  TOptResult ProbeInputStreams(AVFormatContext* ic, const std::string& fileName);
  // The stream records and the file record; the file's index.
  int AddInputFileRecord(TOptContext& ctx, TOpenedInput& opened, const std::string& libraryName, int64_t timestamp);
  // The piece of the file that "ss" and "t" given with it ask for; zero is
  // where the time sought (or the file's start) lies in the task's timeline.
  void SetInputCut(TInputFile& file, const TOptContext& ctx, const AVFormatContext* ic, int64_t zero);
  void AddInputStreams(TOptContext& ctx, AVFormatContext* ic);
  const AVCodec* ChooseDecoder(TOptContext& ctx, AVFormatContext* ic, AVStream* st);
  void DumpAttachment(AVStream* st, const std::string& fileName);

  // Appends a zero-state record to a list; running out of memory is a task
  // error.
  template <typename T>
  T& NewRecord(std::vector<std::unique_ptr<T>>& list);

  // Hands a library option to the option dictionary with the file group's
  // holders as destination, replacing equal keys there.
  TOptResult RouteToFileGroup(const std::string& name, const std::string& value);
  // Sets a key of the file group's codec options.
  int SetFileCodecOption(const std::string& key, const std::string& value);

  // Output files and stream mapping -------------------------------------------
public:
  // Opens one output of the task, once every input is open (between
  // PrepareOptContext and ReleaseOptContext): parses its option and preset
  // text, picks the input streams (automatically, or as "-map" says), makes
  // the output streams with their encoders or as copies, adds attachments,
  // metadata and chapters, and opens the file for writing. With join on and
  // several inputs the file gets one segment of streams per input, written
  // one after another. The host's hooks (how the output is named, what a
  // second pass that cannot keep its rate does) stay with this output alone.
  // Returns the new output file's index, or a negative code with the reason
  // in LastError; hard errors raise FFmpegException. Whichever way it fails,
  // nothing of the output stays in the records and a file it created and
  // left empty is removed.
  int OpenOutputFile(TOptContext& ctx, const std::string& optionText, bool join, const std::string& fileName,
                     const std::string& presets, const TOutputHooks& hooks);

  // Where a metadata option or map points: 'g' the container, 's' the
  // streams matching `stream` ("" matches all), 'c' or 'p' the chapter or
  // program `index`.
  struct TMetadataSpecifier {
    char type = 'g';
    std::string stream;
    int index = 0;
  };

private:
  // The steps of opening an output (OutputFiles.cpp), after its options are
  // parsed, under the undo guard that takes back every record of the output
  // when one fails. Each either returns 0 or a failure (-1) with its reason,
  // or (void) raises on hard errors; OpenOutputFile hands the result to
  // TakeOpeningResult.
  class TOutputUndo;
  TOptResult OpenParsedOutput(TOptContext& ctx, bool join, const std::string& fileName, const TOutputHooks& hooks);
  // Refuses an output that names one of the task's inputs.
  TOptResult RefuseOwnInput(const std::string& fileName);
  // The container of the output, tied to the write deadline.
  TOptResult AllocateOutputContainer(const TOptContext& ctx, const std::string& fileName,
                                     AVFormatOutputPtr& container);
  // Connects every complex graph output without label to this output.
  void ConnectUnlabelledOutputs(TOptContext& ctx, AVFormatContext* oc);
  // The "attach" files: read whole, made attachment streams, and tagged
  // with their names (the output's streams from firstStream on).
  struct TAttachmentData {
    std::string Name;
    AVMemoryPtr<uint8_t> Data;  // padded for the library, as extradata
    int Size = 0;
  };
  TOptResult ReadAttachments(const TOptContext& ctx, std::vector<TAttachmentData>& read);
  TOptResult ReadAttachment(const std::string& attachment, AVMemoryPtr<uint8_t>& data, int& size);
  void AddAttachmentStreams(TOptContext& ctx, AVFormatContext* oc, std::vector<TAttachmentData>& read);
  TOptResult TagAttachments(size_t firstStream);
  // The codec "flags" of the file's options on its copied streams and
  // attachments (from the output's first stream on).
  TOptResult SetCopiedStreamFlags(AVFormatContext* oc, size_t firstStream);
  // The output file's record takes the container, the file's settings and
  // the host's hooks.
  TOptResult FillOutputFileRecord(const TOptContext& ctx, TOutputFile& file, AVFormatOutputPtr container,
                                  const std::string& fileName, const TOutputHooks& hooks);
  // Opens the output for writing (under a hidden name for a plain file),
  // then sets the muxer's delays.
  TOptResult OpenOutputIO(const TOptContext& ctx, TOutputFile& file, const std::string& fileName);
  // Creates the hidden file a plain output is written into, beside the
  // output's final path (the host's naming may move it to a free name).
  TOptResult CreateTempOutputFile(TOutputFile& file, const std::string& chosenPath, const std::string& fileName);

  // The handlers of "map", "map_channel" and "streamid" in an output's
  // option text (StreamMaps.cpp). They run while the text is parsed, so they
  // see the inputs opened before.
  TOptResult ParseStreamMap(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult ParseChannelMap(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult ParseStreamId(TOptContext* ctx, const std::string& name, const std::string& arg);

  // The input streams automatic selection takes for the container, from
  // the input file fileIndex or, with -1, from every input; -1 when none
  // fits. Video: the largest picture (an attached picture counts as one
  // pixel, unless the container takes the usual video codec as a cover, when
  // only covers count). Audio: the most channels. Subtitle: the first.
  int BestVideoSource(AVFormatContext* oc, int fileIndex) const;
  int BestAudioSource(int fileIndex) const;
  int FirstSubtitleSource(int fileIndex) const;
  // The streams of an output without "-map", and with the maps in order;
  // 0 or a failure with its reason.
  TOptResult SelectStreamsAutomatically(TOptContext& ctx, AVFormatContext* oc, bool joining);
  TOptResult MapStreams(TOptContext& ctx, AVFormatContext* oc, bool joining);

  // Output streams (OutputStreams.cpp) ---------------------------------------
  // One output stream of the container being opened (its file index is the
  // one the output's record will get), from the input stream sourceIndex
  // (-1: none, e.g. fed by a complex graph). Chooses the encoder and applies
  // the per-stream options; raises on bad values.
  TOutputStream& NewOutputStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex, AVMediaType type);
  TOutputStream& NewVideoStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex);
  TOutputStream& NewAudioStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex);
  TOutputStream& NewSubtitleStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex);
  TOutputStream& NewDataStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex);
  TOutputStream& NewAttachmentStream(TOptContext& ctx, AVFormatContext* oc, int sourceIndex);
  // The codec name given for the stream: "copy" makes a stream copy, another
  // name is looked up as encoder, none takes the container's usual codec for
  // the file name (and its encoder, when there is one). The codec id goes
  // to the stream's parameters, where the encoder context takes it from.
  void ChooseEncoder(TOptContext& ctx, AVFormatContext* oc, TOutputStream& ost);
  // 64 comma-separated coefficients of a quantiser matrix. Each must be 1 to
  // 255: the encoders divide by them, and the matrix holds 16-bit values.
  void ParseMatrix(const std::string& text, uint16_t* matrix);
  // Makes the output stream fed by an unconnected output of a complex graph
  // and connects it.
  void ConnectComplexOutput(TOutputFilter& ofilter, TOptContext& ctx, AVFormatContext* oc);
  // Removes the output streams from position keep on, and every reference
  // a graph output keeps to them.
  void DropOutputStreams(size_t keep);

  // Metadata and chapters of an output (OutputMetadata.cpp), steps of the
  // opening like those above.
  TOptResult ApplyMetadataMaps(TOptContext& ctx, AVFormatContext* oc);
  TOptResult CopyChaptersOfInput(const TOptContext& ctx, TOutputFile& file, const std::string& fileName);
  // The metadata copied from the inputs unless a map took that kind over.
  TOptResult CopyAutomaticMetadata(const TOptContext& ctx, AVFormatContext* oc, size_t firstStream,
                                   const std::string& fileName);
  // The "metadata" options, after everything copied.
  TOptResult ApplyMetadataOptions(const TOptContext& ctx, AVFormatContext* oc, const std::string& fileName);
  // Splits a metadata specifier ("", "g", "s[:index]", "c:n", "p:n"); a
  // failure with its reason (logged at fatal level) when it is none.
  TOptResult ParseMetadataSpecifier(const std::string& text, TMetadataSpecifier& specifier);
  // One metadata map: copies from the input container's dictionary the
  // input specifier names into the output dictionaries the output specifier
  // names (without overwriting), and turns off the automatic copying of that
  // kind. Without input container only the automatic copying is turned off.
  TOptResult CopyMetadata(const std::string& outSpec, const std::string& inSpec, TOptContext& ctx,
                          AVFormatContext* ic, AVFormatContext* oc);
  // The input's chapters within the output's start and length, shifted to
  // the output's start.
  int CopyChapters(const TInputFile& ifile, TOutputFile& ofile, bool copyMetadata);

  // Joined outputs (JoinedOutput.cpp) ---------------------------------------
  // The segments of a joined output for inputs 1 and later; on failure the
  // whole output is undone.
  TOptResult PrepareJoin(TOptContext& ctx);
  TOptResult AddJoinSegment(TOptContext& ctx, int inputFileIndex);
  // Its steps: copies of the first segment's streams (raises on hard
  // errors), their sources in the input (a failure with its reason),
  // the segment's file record (raises on hard errors).
  void AddSegmentStreams(int32_t fileIndex);
  TOptResult TakeSegmentSources(TOptContext& ctx, int inputFileIndex, size_t first);
  void AddSegmentRecord();

  // A codec tag given as a number in C notation, or as up to four
  // characters, the first in the lowest byte (missing ones are 0)
  // (InputFiles.cpp).
  static uint32_t CodecTagFromText(const std::string& text);

  // Filter graphs (FilterGraphs.cpp; the format choices and lists:
  // FilterFormats.cpp) ----------------------------------------------------------
public:
  // Whether one of the graph's inputs is fed by the stream.
  static bool InputStreamInGraph(const TFilterGraph& graph, const TInputStream& ist);
  // The pixel format an encoder takes for the wanted one: the wanted one
  // when the encoder lists it (or lists none), else the closest it lists,
  // with a warning when one was asked for.
  static AVPixelFormat ChoosePixelFormat(const AVCodecContext* encCtx, const AVCodec* encoder,
                                         AVPixelFormat wanted);
  // Replaces a sample format the encoder does not list by its first one.
  static void ChooseSampleFormat(AVCodecContext* encCtx, const AVCodec* encoder);
  // The argument lists of the format filters in front of an encoder, "" when
  // the encoder leaves the choice open.
  static std::string PixelFormatList(const TOutputStream& ost, AVFilterGraph* graph);
  static std::string SampleFormatList(const TOutputStream& ost);
  static std::string SampleRateList(const TOutputStream& ost);
  static std::string ChannelLayoutList(const TOutputStream& ost);
  // A layout as the filters read it: the mask of a native-order layout
  // ("0x3"), else the library's description of it.
  static std::string ChannelLayoutText(const AVChannelLayout& layout);
  // Call right before each frame goes into the graph: live colour-filter
  // values reach their filters. 0 or a negative code.
  static int PollNativeFilters(TFilterGraph& graph);

protected:
  // A graph of one input and one output between the streams, built from the
  // output stream's filter text when it is configured.
  TFilterGraph& CreateSimpleFilterGraph(TInputStream& ist, TOutputStream& ost);
  // Builds the graph's library graph anew from its text and the current
  // stream parameters. A simple graph, and a complex one configured before,
  // is finished; a complex one parsed the first time binds its inputs to
  // input streams and keeps its outputs open for output streams. 0 or a
  // negative code; errors of the text's streams and labels raise.
  int ConfigureFilterGraph(TFilterGraph& graph);
  // Configures again the graphs fed by the file when it has filters of its
  // own: they count the file's time from its offset in the timeline, which
  // has just moved (a joined segment placed, a start corrected). Raises on
  // failure.
  void RetimeInputPictureFilters(const TInputFile& file);
  // Finishes a complex graph once its outputs are connected (the run's
  // set-up does this before it opens the encoders).
  int FinishFilterGraph(TFilterGraph& graph);

private:
  void InitInputFilter(TFilterGraph& graph, AVFilterInOut* in);
  int ConfigureInputFilter(TFilterGraph& graph, TInputFilter& ifilter, AVFilterInOut* in);
  int ConfigureInputVideoFilter(TFilterGraph& graph, TInputFilter& ifilter, AVFilterInOut* in);
  int ConfigureInputAudioFilter(TFilterGraph& graph, TInputFilter& ifilter, AVFilterInOut* in);
  int ConfigureOutputFilter(TFilterGraph& graph, TOutputFilter& ofilter, AVFilterInOut* out);
  int ConfigureOutputVideoFilter(TFilterGraph& graph, TOutputFilter& ofilter, AVFilterInOut* out);
  int ConfigureOutputAudioFilter(TFilterGraph& graph, TOutputFilter& ofilter, AVFilterInOut* out);
  // The canvas a subtitle stream is drawn on to feed a video input.
  int PrepareSub2Video(TInputStream& ist);
  // Parses every complex graph not parsed yet, in order; the first error
  // (the opening of an output asks for it, OutputFiles.cpp).
  int ConfigureComplexFilterGraphs();
  // End of output files, stream mapping and filter graphs ---------------------

private:
  // Declared before the records and the option values (which hold the
  // progress output), so that it outlives them: closing them may still ask
  // the interrupt callbacks.
  TIODeadline FDeadline{this};

  // Task-wide option values (TaskOptionValues.h) ------------------------------
public:
  // Written only by the option table and its handlers (Parser.cpp,
  // Handlers.cpp); every other file reads them here.
  const TTaskOptionValues& OptionValues() const { return FOptionValues; }

protected:
  // The last progress report closes the progress output
  // (CustomFFmpegOpt.cpp).
  void CloseProgressOutput();
  // The engine's release of a run forgets the video statistics file along
  // with its stream (CustomFFmpegOpt.cpp).
  void ForgetVideoStatsFile();

private:
  TTaskOptionValues FOptionValues;
  // End of task-wide option values ------------------------------------------

  // The parse mode, set by the host (SetStrict), and the option dictionary
  // the parser fills for each file (Parser.cpp) and the openings read.
  bool FStrict = true;
  TFFOptions FOptions;

  // Written through SetLastError only.
  std::string FLastError;

  // The records of the task's work and what the opening learnt about it:
  // written by the opening side only (see the records' accessors above); the
  // engine goes through the accessors. The event is set by the host and
  // called by InputFiles.cpp.
  std::vector<std::unique_ptr<TInputStream>> FInputStreams;
  std::vector<std::unique_ptr<TInputFile>> FInputFiles;
  std::vector<std::unique_ptr<TOutputStream>> FOutputStreams;
  std::vector<std::unique_ptr<TOutputFile>> FOutputFiles;
  std::vector<std::unique_ptr<TFilterGraph>> FFilterGraphs;
  bool FJoin = false;
  int32_t FJoinStreamCount = 0;
  int64_t FMaxInputDuration = 0;
  int64_t FTotalDuration = -1;  // negative: not known yet; the run falls back to the longest input
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;

  // The first broken relation between the records as a text, "" when they
  // are consistent: each file's streams are its slice of the stream list
  // and point back to it, output streams are numbered from 0 per file,
  // sources exist, and graph inputs and outputs point back to their graph.
  // Only the tests ask it, through the friend below.
  std::string CheckRecords() const;
  // The engine's tests build records by hand, check their relations and
  // reach the option dictionary and the deadline through it
  // (tests/EngineTestAccess.h); nothing else outside the task does.
  friend struct TEngineTestAccess;

  // Targets and preset files (Targets.cpp, PresetFiles.cpp) -----------------
public:
  // The TV norm a disc target is made for.
  enum TVideoNorm : int32_t { vnPal, vnNtsc, vnFilm, vnUndetermined };
  // Picture rates above this are clock ticks, not pictures a second.
  static constexpr double MaxPictureRate = 240.0;
  // The norm a disc made from pictures at this rate is for: 25 and 50 a
  // second are PAL; 29.97, 59.94, 23.976, 24 and 30 are NTSC; any other
  // rate the nearer of 25 and 29.97. A rate that is not known (numerator
  // or denominator not positive) or above MaxPictureRate decides nothing.
  static TVideoNorm NormOfFrameRate(AVRational rate);
  // The norm of an input stream: for a moving video stream, of its average
  // frame rate, else of its base frame rate, else of its codec time base
  // times the ticks per picture; undetermined for anything else.
  static TVideoNorm NormOfVideoStream(const TInputStream& ist);

private:
  // "target" (per file): a disc or camcorder format ("vcd", "svcd", "dvd",
  // "dv", "dv50", with "pal-", "ntsc-" or "film-" before it, or with the
  // norm taken from the inputs opened so far) sets the container, codecs,
  // picture size, rate and bit rates of the file.
  TOptResult OptTarget(TOptContext* ctx, const std::string& name, const std::string& arg);
  // "apre", "vpre", "spre", "fpre" (per file): the preset lines of a file.
  TOptResult OptPresetFile(TOptContext* ctx, const std::string& name, const std::string& arg);
  // The norm of the first input video stream that tells one, in the order
  // the inputs were opened.
  TVideoNorm NormOfInputs() const;
  // The display aspect a disc player can show ("4:3" or "16:9") nearest to
  // the first input video stream's; pixels of unknown shape count as
  // square. nullptr without an input video stream.
  const char* DiscAspectOfInputs() const;
  // One preset line, already trimmed, of the preset text or of a preset
  // file; the prefixes go in front of the syntax and the application
  // messages ("" for the preset text). Returns 0 when the parse goes on
  // (also after a failure in lenient mode), else the failure that ends it.
  TOptResult ApplyPresetLine(TOptContext& ctx, const std::string& line, const std::string& syntaxPrefix,
                             const std::string& failurePrefix);
  // End of targets and preset files -----------------------------------------

  // The option table and the parser (OptionTable.cpp, Parser.cpp) -----------
  void ValidateOptionTable() const;
  TOptResult SplitIntoGroups(const std::vector<std::string>& tokens);
  // A target or a preset file: options that write library options of their
  // own into the file group when they are applied.
  static bool WritesLibraryOptions(const TOptionEntry& entry);
  void ApplyLogLevelFirst(const std::vector<std::string>& tokens);
  [[noreturn]] void RaiseConversionError(const char* kind, const std::string& name, const std::string& arg);

  // Handlers of the table rows (Handlers.cpp) --------------------------------
  TOptResult OptIgnored(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptUnsupported(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptRemovedCrop(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptRemovedPad(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptSameQuant(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptNothing(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptLogLevel(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptMaxAlloc(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptCpuFlags(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptProgress(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptVSync(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptFilterComplex(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptDeinterlace(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptVStats(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptVStatsFile(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptVideoChannel(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptVideoStandard(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptTimestamp(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptTimecode(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptBitrate(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptQScale(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptProfile(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptAttach(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptTypedForward(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptChannelLayout(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptTimeStart(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult OptTimeLength(TOptContext* ctx, const std::string& name, const std::string& arg);
  TOptResult ForwardSeconds(TOptContext* ctx, const std::string& name, const std::string& arg, const char* to);

  // A row that only renames: the argument goes to the option To.
  template <TOptionName To>
  TOptResult OptForward(TOptContext* ctx, const std::string&, const std::string& arg) {
    return ParseOption(ctx, To.Text, arg);
  }

  std::vector<TOptionEntry> FOptionTable;
};
// The option context of one file's opening: prepared on construction and
// released on destruction, so it is released also when the opening raises.
class TOptContextScope {
public:
  explicit TOptContextScope(TCustomFFmpegOpt& task) : FTask(task) { FTask.PrepareOptContext(FContext); }
  ~TOptContextScope() { FTask.ReleaseOptContext(FContext); }
  TOptContextScope(const TOptContextScope&) = delete;
  TOptContextScope& operator=(const TOptContextScope&) = delete;

  TOptContext& Context() { return FContext; }

private:
  TCustomFFmpegOpt& FTask;
  TOptContext FContext;
};

template <typename T>
T& TCustomFFmpegOpt::NewRecord(std::vector<std::unique_ptr<T>>& list) {
  try {
    list.push_back(std::make_unique<T>());
  } catch (const std::bad_alloc&) {
    RaiseTaskError("av_mallocz() failed");
  }
  return *list.back();
}

template <typename T>
bool TCustomFFmpegOpt::MatchPerStream(const TOptContext& ctx, TSpecList<T> TOptContext::*list, AVFormatContext* s,
                                      AVStream* st, T& value) {
  bool matched = false;
  for (const TSpecValue<T>& pair : ctx.*list) {
    const int ret = pair.specifier.empty() ? 1 : MatchStreamSpecifier(s, st, pair.specifier.c_str());
    if (ret < 0) RaiseTaskErrorFmt("Invalid stream specifier: %s.", pair.specifier.c_str());
    if (ret > 0) {
      value = pair.value;
      matched = true;
    }
  }
  return matched;
}
