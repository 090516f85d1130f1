// Loading zxing-cpp as a program does, each case in a fresh process of the probe program:
// the library search, every message of a failed load, the kept load error, and the
// format text that zxing-cpp does not know.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "CodePictures.h"
#include "TestSupport.h"

namespace flumari::test {
namespace {

const char* const SystemHasNoCInterface =
    "error: libZXing.so has no ZXing_ImageView_new; zxing-cpp 3.0 or later with its C API is needed";
const char* const NotFound =
    "error: zxing-cpp (libZXing.so.4) was found neither next to the program nor in the system";

// A scratch tree with the probe program in prog/ and a QR code picture in qr.pgm.
class LoadingTest : public ::testing::Test {
 protected:
  LoadingTest() {
    Program = Scratch.MakeDir("prog");
    Probe = Program + "/flumari_zxing_probe";
    CopyFile(ProbeProgram, Probe);
    TGstLumaImage picture = BlankPicture(300, 300);
    DrawCode(picture, CodeKind::QRCode, "flumari", 40, 40, 6);
    WritePgm(picture, Scratch.Path() + "/qr.pgm");
    Words = {{"{root}", Scratch.Path()},
             {"{prog}", Program},
             {"{adapter}", AdapterFile},
             {"{no-set-formats}", NoSetFormatsDir},
             {"{no-formats-list}", NoFormatsListDir},
             {"{no-version}", NoFormatsListNoVersionDir}};
  }

  std::string Expand(std::string text) const {
    for (const auto& [word, value] : Words)
      for (size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), value);
    return text;
  }

  void Place(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(Expand(to)).parent_path());
    CopyFile(Expand(from), Expand(to));
  }

  // Runs the probe's steps and compares its lines; an expected line ending in '*' is a prefix.
  // `launcher` runs the probe through another program (its arguments come before the probe's).
  void Expect(const std::vector<std::string>& steps, const std::vector<std::string>& expected,
              const std::vector<std::string>& environment = {},
              const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> args(launcher.begin() + (launcher.empty() ? 0 : 1), launcher.end());
    if (!launcher.empty()) args.push_back(Probe);
    for (const std::string& s : steps) args.push_back(Expand(s));
    std::vector<std::string> env;
    for (const std::string& e : environment) env.push_back(Expand(e));
    const ProgramRun run = RunProgram(launcher.empty() ? Probe : launcher[0], args, env);
    EXPECT_EQ(run.Status, 0) << run.Output;
    std::vector<std::string> lines;
    std::istringstream in(run.Output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), expected.size()) << run.Output;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string want = Expand(expected[i]);
      if (!want.empty() && want.back() == '*')
        EXPECT_EQ(lines[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << "line " << i;
      else
        EXPECT_EQ(lines[i], want) << "line " << i;
    }
  }

  ScratchDir Scratch;
  std::string Program, Probe;
  std::map<std::string, std::string> Words;
};

TEST_F(LoadingTest, LibraryPathNamesAFileOrADirectory) {
  Expect({"path={adapter}", "decode={root}/qr.pgm", "loaded"},
         {"path set", "read 1 [QR Code] flumari", "loaded {adapter}"});
  // A relative file name is opened made absolute.
  const std::string relative = std::filesystem::relative(AdapterFile).string();
  Expect({"path=" + relative, "decode={root}/qr.pgm", "loaded"},
         {"path set", "read 1 [QR Code] flumari", "loaded {adapter}"});
  Place("{adapter}", "{root}/only3/libZXing.so.3");
  Expect({"path={root}/only3", "decode={root}/qr.pgm", "loaded"},
         {"path set", "read 1 [QR Code] flumari", "loaded {root}/only3/libZXing.so.3"});
}

TEST_F(LoadingTest, EveryFailedLoadSaysWhy) {
  Scratch.MakeDir("none");
  WriteText(Scratch.Path() + "/none/libZXing.so.2", "not these");
  WriteText(Scratch.Path() + "/junk.so", "junk");
  struct Case {
    std::string Path;
    std::string Message;
  };
  const Case cases[] = {
      {"{root}/none", "error: zxing-cpp could not be loaded from {root}/none: No such file or directory"},
      {"{root}/missing", "error: zxing-cpp could not be loaded from {root}/missing: No such file or directory"},
      {"{root}/junk.so", "error: zxing-cpp could not be loaded from {root}/junk.so: {root}/junk.so: *"},
      {"{no-set-formats}",
       "error: {no-set-formats}/libZXing.so.3 has no ZXing_ReaderOptions_setFormats; zxing-cpp 3.0 or later "
       "with its C API is needed"},
      {"{no-formats-list}",
       "error: {no-formats-list}/libZXing.so.3 is zxing-cpp 2.3.0, whose C API passes barcode formats "
       "differently; zxing-cpp 3.0 or later is needed"},
      {"{no-version}",
       "error: {no-version}/libZXing.so.3 is zxing-cpp older than 3.0, whose C API passes barcode formats "
       "differently; zxing-cpp 3.0 or later is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    // A refused library stays unloaded, so another decoder's path loads afresh.
    Expect({"path=" + c.Path, "decode={root}/qr.pgm", "loaded", "path={adapter}", "decode={root}/qr.pgm"},
           {"path set", c.Message, "not loaded", "path set", "read 1 [QR Code] flumari"});
  }
}

TEST_F(LoadingTest, FailedLoadIsRepeatedUntilThePathIsSetAgain) {
  Scratch.MakeDir("later");
  const std::string message = "error: zxing-cpp could not be loaded from {root}/later: No such file or directory";
  Expect({"path={root}/later", "decode={root}/qr.pgm", "copy={adapter}>{root}/later/libZXing.so.3",
          "decode={root}/qr.pgm", "path={root}/later", "decode={root}/qr.pgm"},
         {"path set", message, "copied", message, "path set", "read 1 [QR Code] flumari"});
}

TEST_F(LoadingTest, NothingIsLoadedAtDesignTimeOrForAnEmptyImage) {
  Expect({"path={adapter}", "designing", "decode={root}/qr.pgm", "empty", "loaded"},
         {"path set", "designing", "error: zxing-cpp is not loaded at design time", "read 0", "not loaded"});
}

TEST_F(LoadingTest, UnknownFormatNameFailsOnceThenEveryFormatIsRead) {
  Expect({"path={adapter}", "formats=  QR Code, Bogus  ", "decode={root}/qr.pgm", "decode={root}/qr.pgm",
          "formats= QR Code ", "decode={root}/qr.pgm", "formats=EAN-13", "decode={root}/qr.pgm"},
         {"path set", "formats set", "error: Unknown barcode format in \"  QR Code, Bogus  \"",
          "read 1 [QR Code] flumari", "formats set", "read 1 [QR Code] flumari", "formats set", "read 0"});
}

TEST_F(LoadingTest, EmptyPathSearchesNextToTheProgramThenLibThenTheSystem) {
  const std::string system = "LD_LIBRARY_PATH={root}/system";
  // Next to the program; a copy that does not open is passed over.
  WriteText(Program + "/libZXing.so.4", "not a library");
  Place("{adapter}", "{prog}/libZXing.so.3");
  Place("{no-set-formats}/libZXing.so.3", "{prog}/lib/libZXing.so.3");
  Expect({"loaded", "decode={root}/qr.pgm", "loaded"},
         {"not loaded", "read 1 [QR Code] flumari", "loaded {prog}/libZXing.so.3"});
  // Then the "lib" subdirectory, before the system.
  std::filesystem::remove(Program + "/libZXing.so.3");
  std::filesystem::remove(Program + "/libZXing.so.4");
  Place("{adapter}", "{prog}/lib/libZXing.so.3");
  Place("{no-set-formats}/libZXing.so.3", "{root}/system/libZXing.so.3");
  Expect({"decode={root}/qr.pgm", "loaded"}, {"read 1 [QR Code] flumari", "loaded {prog}/lib/libZXing.so.3"},
         {system});
  // Then the system loader's own search, by bare name.
  std::filesystem::remove_all(Program + "/lib");
  Place("{adapter}", "{root}/system/libZXing.so.3");
  Expect({"decode={root}/qr.pgm", "loaded"}, {"read 1 [QR Code] flumari", "loaded libZXing.so.3"}, {system});
  // Debian's own zxing-cpp 1.4 is found by the system, and refused.
  const bool systemHasOldLibrary = std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libZXing.so");
  Expect({"decode={root}/qr.pgm"}, {systemHasOldLibrary ? SystemHasNoCInterface : NotFound});
}

TEST_F(LoadingTest, WithoutItsWorkerTheAdapterStillNeverAborts) {
  // A copy of the library alone reads matrix codes in the program's own process, which 1.4
  // never aborts on; linear codes, which it can abort on, are not read at all.
  Place("{adapter}", "{root}/alone/libZXing.so.3");
  std::vector<std::string> steps = {"path={root}/alone", "decode={root}/qr.pgm"};
  std::vector<std::string> expected = {"path set", "read 1 [QR Code] flumari"};
  for (unsigned seed = 0; seed < 8; ++seed) {
    const std::string file = Scratch.Path() + "/scene" + std::to_string(seed) + ".pgm";
    WritePgm(LinearScene(seed).Picture, file);
    steps.push_back("decode=" + file);
    expected.push_back("read 0");
  }
  Expect(steps, expected);
}

TEST_F(LoadingTest, NothingFoundAnywhereIsSaidSo) {
  // The system's zxing-cpp is hidden in a mount namespace of the probe alone.
  const std::string old = "/usr/lib/x86_64-linux-gnu/libZXing.so";
  std::string hide = "true";
  if (std::filesystem::exists(old)) {
    if (geteuid() != 0 || RunProgram("/usr/bin/unshare", {"-m", "true"}).Status != 0)
      GTEST_SKIP() << "the system's zxing-cpp cannot be hidden without a mount namespace";
    hide = "mount --bind /dev/null " + std::filesystem::canonical(old).string();
  }
  Expect({"decode={root}/qr.pgm"}, {NotFound}, {},
         {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", hide + " && exec \"$0\" \"$@\""});
}

}  // namespace
}  // namespace flumari::test
