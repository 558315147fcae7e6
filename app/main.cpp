// The program entry: reads the command line, creates the main window and the windows
// that follow it, and runs the message loop until the main window closes.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Mainform.h"
#include "app/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) cwd = "/";
  const ambrel::CommandLine cl = ambrel::ParseCommandLine(args, cwd);
  if (cl.help) {
    std::fputs(ambrel::UsageText().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::printf("ambrel %s\n", AMBREL_VERSION);
    return 0;
  }
  for (const std::string& r : cl.refused)
    std::fprintf(stderr, "ambrel: path too long, passed over: %.60s...\n", r.c_str());

  QApplication app(argc, argv);
  QApplication::setApplicationName("ambrel");
  QApplication::setDesktopFileName("ambrel");
  ambrel::StartOptions options;
  options.startPath = cl.startPath;
  ambrel::TForm1 form(options);
  form.quitOnClose = true;
  form.show();
  return QApplication::exec();
}
