// Disc targets as users make discs of them: "vconv run" writes the file,
// then the authoring tools build a DVD or (S)VCD image from it. They must
// take the file without errors and see the picture's shape.
#include <filesystem>
#include <string>
#include <vector>

#include "MakeFixtures.h"
#include "MyUtils.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct TDiscCase {
  const char* Target;
  std::vector<std::string> Input;  // vconv run's words before the output
  const char* Tool;                // "dvdauthor" or the vcdimager disc type
  const char* Expected;            // a line the tool prints for this file
};

TRunResult Convert(const TDiscCase& c, const std::string& output, const std::string& folder) {
  std::vector<std::string> args = {"run"};
  args.insert(args.end(), c.Input.begin(), c.Input.end());
  args.insert(args.end(), {output, "-target", c.Target});
  return RunProgram(VCONV_PROGRAM, args, folder);
}

// dvdauthor reads its norm from the environment when the stream leaves it
// open; the norm here is the target's.
TRunResult AuthorDvd(const std::string& norm, const std::string& file, const std::string& disc,
                     const std::string& folder) {
  const std::string env = "VIDEO_FORMAT=" + norm;
  const TRunResult title = RunProgram("/usr/bin/env", {env, "dvdauthor", "-o", disc, "-t", file}, folder);
  if (title.ExitCode != 0) return title;
  TRunResult toc = RunProgram("/usr/bin/env", {env, "dvdauthor", "-o", disc, "-T"}, folder);
  toc.Err = title.Err + toc.Err;
  return toc;
}

}  // namespace

TEST(DiscAuthoring, AuthoringToolsTakeTheDiscTargets) {
  const std::string fixture = FixturePath(FixtureMp4);
  const std::vector<std::string> wide = {"--input-options", "-f lavfi", "testsrc=d=2:s=640x360:r=25"};
  const TDiscCase cases[] = {
      {"pal-dvd", {fixture}, "dvdauthor", "Aspect ratio: 4:3"},
      {"ntsc-dvd", wide, "dvdauthor", "Aspect ratio: 16:9"},
      {"pal-vcd", {fixture}, "vcd2", "finished ok"},
      {"ntsc-vcd", {fixture}, "vcd2", "finished ok"},
      {"pal-svcd", {fixture}, "svcd", "finished ok"},
      {"ntsc-svcd", wide, "svcd", "finished ok"},
  };
  for (const TDiscCase& c : cases) {
    SCOPED_TRACE(c.Target);
    const std::string folder = ScratchFolder(std::string("-") + c.Target);
    const std::string file = folder + "/" + c.Target + ".mpg";
    const TRunResult made = Convert(c, file, folder);
    ASSERT_EQ(made.ExitCode, 0) << made.Err;

    TRunResult authored;
    if (std::string(c.Tool) == "dvdauthor") {
      authored = AuthorDvd(c.Target[0] == 'p' ? "PAL" : "NTSC", file, folder + "/disc", folder);
      EXPECT_TRUE(fs::is_regular_file(folder + "/disc/VIDEO_TS/VIDEO_TS.IFO"));
      EXPECT_GT(fs::file_size(folder + "/disc/VIDEO_TS/VTS_01_1.VOB"), 0u);
    } else {
      authored = RunProgram("/usr/bin/vcdimager", {"-t", c.Tool, "-c", folder + "/disc.cue", "-b", folder + "/disc.bin", file},
                            folder);
      EXPECT_GT(fs::file_size(folder + "/disc.bin"), 0u);
    }
    const std::string said = authored.Out + authored.Err;
    EXPECT_EQ(authored.ExitCode, 0) << said;
    EXPECT_NE(said.find(c.Expected), std::string::npos) << said;
    EXPECT_EQ(said.find("ERR:"), std::string::npos) << said;
    EXPECT_EQ(said.find("aspect ratio was not autodetected"), std::string::npos) << said;
  }
}
