/*
 * Runs a program to its end, collecting its standard output and how it ended, and makes temporary
 * directories that are deleted with their object. RunChild builds the argument and environment
 * arrays, forks, drains a pipe to end of file and only then waits for the child. A failed pipe or
 * fork raises std::runtime_error in the parent; a child that cannot change directory or start the
 * program exits with 126 or 127.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace flumari::test {

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& environment,
                     const std::string& directory) {
  // Everything the child needs is prepared before fork: after it, only exec-safe calls.
  std::vector<std::string> envStrings;
  // Inherited entries named in the map are dropped here, so an overridden name does not appear
  // twice.
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (environment.count(name) == 0) envStrings.push_back(text);
  }
  for (const auto& [name, value] : environment)
    if (value) envStrings.push_back(name + "=" + *value);
  std::vector<char*> envp;
  // These pointers lead into envStrings, which must not grow afterwards.
  for (auto& text : envStrings) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argStrings) argv.push_back(text.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent holds a write end, read would not report end of file.
  close(pipeFds[1]);
  ChildResult result;
  char buffer[4096];
  // Draining before waitpid keeps a child whose output overfills the pipe from blocking forever.
  for (;;) {
    const ssize_t done = read(pipeFds[0], buffer, sizeof buffer);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    result.Output.append(buffer, static_cast<size_t>(done));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.Exited = WIFEXITED(status);
  result.Status = result.Exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/flumari-runtime-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Root = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  std::filesystem::remove_all(Root, error);
}

}  // namespace flumari::test
