// The program entry: reads the command line, creates the main window and the windows
// that follow it, and runs the message loop until the main window closes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Mainform.h"

namespace {

// A termination request (SIGTERM, SIGINT, SIGHUP: a session ending, Ctrl+C) closes the
// main window as its close box does, so that settings and the tree are saved. The signal
// handler only writes a byte into this pipe; the message loop reads it.
int quitPipe[2] = {-1, -1};

void OnQuitSignal(int) {
  const char byte = 1;
  if (write(quitPipe[1], &byte, 1) < 0) {
    // Nothing can be done inside a signal handler; the request is lost.
  }
}

void CloseOnQuitSignals(ambrel::TForm1& window) {
  if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char bytes[16];
    while (read(quitPipe[0], bytes, sizeof bytes) > 0) {
    }
    window.closingForSignal = true;
    window.close();
  });
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) cwd = "/";
  // --help and --version need no display: they are answered before Qt starts.
  {
    const ambrel::CommandLine early = ambrel::ParseCommandLine(Arguments(argc, argv), cwd);
    if (early.help) {
      std::fputs(ambrel::UsageText().c_str(), stdout);
      return 0;
    }
    if (early.version) {
      std::printf("ambrel %s\n", AMBREL_VERSION);
      return 0;
    }
  }

  // Qt takes its own options (-style fusion, -platform xcb, ...) out of argv first; what
  // is left is the program's.
  QApplication app(argc, argv);
  QApplication::setApplicationName("ambrel");
  QApplication::setDesktopFileName("ambrel");
  const ambrel::CommandLine cl = ambrel::ParseCommandLine(Arguments(argc, argv), cwd);
  for (const std::string& r : cl.refused)
    std::fprintf(stderr, "ambrel: path too long, passed over: %.60s...\n", r.c_str());

  ambrel::StartOptions options;
  options.startPath = cl.startPath;
  ambrel::TForm1 form(options);
  form.quitOnClose = true;
  form.show();
  CloseOnQuitSignals(form);
  const int rc = QApplication::exec();
  // A scanner stuck in the kernel on a mount that does not answer was left behind at
  // close: the program ends here, without destroying the tree it may still write to
  // (and without waiting for it, which could be for good).
  if (form.session().ScannerBusy()) {
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  return rc;
}
