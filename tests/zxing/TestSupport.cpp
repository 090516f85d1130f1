/*
 * Gives the zxing tests scratch directories, file helpers, a list of live worker processes, a read
 * through the C interface and a way to run a program and collect its output. A scratch directory
 * lasts as long as its object, so programs using its files must finish first. Failed preparations
 * throw, whereas a started program's end is reported in its result.
 */
#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "analysis/FlumariZXingLibrary.h"

extern char** environ;

namespace flumari::test {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/flumari-zxing-XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern afterwards holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  Root = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(Root, ignored);
}

std::string ScratchDir::MakeDir(const std::string& name) const {
  const std::string path = Root + "/" + name;
  std::filesystem::create_directories(path);
  return path;
}

std::vector<int> WorkerProcesses() {
  std::vector<int> workers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid ...; the command name is cut to 15 characters.
    const size_t open = stat.find('('), close = stat.rfind(')');
    // The last ')' is used because a command name may contain parentheses itself. A process that
    // ended since the listing yields an empty line and is skipped here.
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != std::string("flumari-zxing-worker").substr(0, 15)) continue;
    int parent = 0;
    char state = 0;
    // Only direct children of this process count, and a zombie has already exited, so it is left
    // out.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
        state != 'Z')
      workers.push_back(std::stoi(name));
  }
  return workers;
}

CRead ReadThroughC(const TGstLumaImage& image) {
  using namespace zxingc;
  CRead read;
  ZXing_ImageView* view = ZXing_ImageView_new(image.Pixels.data(), image.Width, image.Height,
                                              ZXing_ImageFormat_Lum, image.Stride, 1);
  ZXing_ReaderOptions* options = ZXing_ReaderOptions_new();
  ZXing_Barcodes* barcodes = ZXing_ReadBarcodes(view, options);
  read.Error = ZXingLastError();
  // Tells a read that returned no list from one that found no codes.
  read.Answered = barcodes != nullptr;
  for (int i = 0; i < ZXing_Barcodes_size(barcodes); ++i) {
    char* text = ZXing_Barcode_text(ZXing_Barcodes_at(barcodes, i));
    read.Texts.push_back(ZXingString(text));
    ZXing_free(text);
  }
  ZXing_Barcodes_delete(barcodes);
  ZXing_ReaderOptions_delete(options);
  ZXing_ImageView_delete(view);
  return read;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

void WriteText(const std::string& fileName, const std::string& text) {
  std::ofstream out(fileName, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + fileName);
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // Comparing up to and including '=' keeps a name from matching a longer one that starts with
    // it. Each extra entry must have the form NAME=value, as without '=' the compared length is 0
    // and every inherited entry is dropped.
    for (const std::string& extra : environment)
      if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  // The pointer arrays are built before the fork, leaving the child only system calls to make.
  // They point into program, args and env, which must not change until then.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only if execve fails; _exit skips the exit handlers and stream buffers copied from
    // the test program.
    _exit(127);
  }
  // While the parent held this end open, the read loop would never see the end of the output.
  close(pipeEnds[1]);
  ProgramRun run;
  char buffer[4096];
  // Output is drained before waiting, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.Output.append(buffer, size_t(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal gives -1, and one that could not be started gives 127.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace flumari::test
