// Runs this test program once more, as a separate process, for the window tests that need
// a setting read only when the application starts (the screen's scale factor, the locale).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

extern char** environ;

namespace ambrel::testing {

struct RunResult {
  int status = -1;     // the exit status; 128 + the signal when it was killed; -1 when not started
  std::string output;  // standard output and standard error together
};

// Runs /proc/self/exe with args, in this environment changed by `changes` (a variable
// given no value is removed). posix_spawn rather than QProcess: the child never runs
// code of this process before exec, so a sanitizer's bookkeeping of the parent stays whole.
inline RunResult RunAgain(const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& changes) {
  RunResult r;
  TempDir temp("/tmp", "run");
  const std::string outPath = temp.file("output");
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var(*e);
    if (changes.count(var.substr(0, var.find('='))) == 0) vars.push_back(var);
  }
  for (const auto& [name, value] : changes)
    if (value) vars.push_back(name + "=" + *value);
  std::vector<std::string> argv = {"/proc/self/exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) return r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  std::ifstream in(outPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  r.output = text.str();
  return r;
}

}  // namespace ambrel::testing
