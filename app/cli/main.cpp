// plumtree-cli: the window's batch without a window.
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "app/cli/cli_options.h"
#include "app/cli/cli_run.h"
#include "app/graph/automation_graph.h"
#include "app/model/main_form.h"
#include "app/model/settings_file.h"
#include "app/system/system_environment.h"

namespace {

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) {
  g_interrupted = true;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends at once
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plumtree::app;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = cli::ParseOptions(args, error);
  if (!options) {
    std::cerr << "plumtree-cli: " << error << "\nTry 'plumtree-cli --help'.\n";
    return 2;
  }
  if (options->help) {
    std::cout << cli::HelpText();
    return 0;
  }

  // Nothing is played or shown here: no window for the encoded pictures and
  // no sound hardware needed, unless the user's environment names drivers.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  QCoreApplication app(argc, argv);
  cli::CliDialogs dialogs(std::cerr);
  ProfileSettingsFile settings;
  AutomationGraphFactory graphs;
  SystemSoundDevices sound;
  SystemClock clock;
  LibrarySizeCounters sizes;
  SystemPowerSwitch power;
  MainForm form(MainFormServices{dialogs, settings, graphs, sound, clock, sizes, power, [](bool wait) {
                                   QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents
                                                                        : QEventLoop::AllEvents);
                                 }});
  form.Form_Initialize();
  if (!form.Form_Load()) {
    std::cerr << "plumtree-cli: the start-up check failed (see above); scripts/setup builds and registers the "
                 "filters\n";
    return 1;
  }

  // Ctrl-C acts as the cancel button; the wait loop notices it.
  std::signal(SIGINT, onInterrupt);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (g_interrupted && form.batchRunning()) form.cmdCancel.click();
  });
  watch.start(100);

  int status = cli::Convert(form, dialogs, *options, cli::Console{std::cout, std::cerr, isatty(STDOUT_FILENO) != 0});
  form.closemusic();
  return g_interrupted && status == 0 ? 1 : status;
}
