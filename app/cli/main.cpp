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
#include "app/cli/cli_texts.h"
#include "app/i18n/language.h"
#include "app/graph/automation_graph.h"
#include "app/model/main_form.h"
#include "app/model/settings_file.h"
#include "app/system/system_environment.h"

namespace {

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) { g_interrupted = true; }

// Ctrl-C, kill and a closed terminal all cancel the batch, so that the
// current part's files are completed; the same signal again ends at once.
void catchStopSignals() {
  struct sigaction sa{};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // Progress written to a closed terminal or pipe must not end the run
  // before the files are complete.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plumtree::app;
  cli::UseLanguage(plumtree::i18n::cliLanguage());
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = cli::ParseOptions(args, error);
  if (!options) {
    std::cerr << "plumtree-cli: " << error << "\n" << cli::Tr("Try 'plumtree-cli --help'.") << "\n";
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
    std::cerr << "plumtree-cli: "
              << cli::Tr("the start-up check failed (see above); scripts/setup builds and registers the filters")
              << "\n";
    return 1;
  }

  // These signals act as the cancel button; the wait loop notices them.
  catchStopSignals();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (g_interrupted && form.batchRunning()) form.cmdCancel.click();
  });
  watch.start(100);

  int status = cli::Convert(form, dialogs, *options, cli::Console{std::cout, std::cerr, isatty(STDOUT_FILENO) != 0});
  form.closemusic();
  return g_interrupted && status == 0 ? 1 : status;
}
