// plumtree: the converter's window.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdlib>

#include "app/graph/automation_graph.h"
#include "app/i18n/language.h"
#include "app/model/main_form.h"
#include "app/model/settings_file.h"
#include "app/system/system_environment.h"
#include "app/window/automation.h"
#include "app/window/main_window.h"
#include "app/window/qt_dialogs.h"

int main(int argc, char** argv) {
  using namespace plumtree;
  using namespace plumtree::app;
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("plumtree");
  i18n::install(i18n::windowLanguage());

  const char* automate = std::getenv("PLUMTREE_WINDOW_AUTOMATE");
  const char* screenshots = std::getenv("PLUMTREE_WINDOW_SCREENSHOTS");
  // Native dialogs are used only for a normal run; either test mode turns them off.
  window::QtDialogs dialogs(/*native=*/!automate && !screenshots);
  ProfileSettingsFile settings;
  AutomationGraphFactory graphs;
  SystemSoundDevices sound;
  SystemClock clock;
  LibrarySizeCounters sizes;
  SystemPowerSwitch power;
  // This is the form's event pump: with wait it blocks until events arrive, otherwise it handles
  // what is pending and returns.
  MainForm form(MainFormServices{dialogs, settings, graphs, sound, clock, sizes, power, [](bool wait) {
                                   QApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents
                                                                    : QEventLoop::AllEvents);
                                 }});
  form.Form_Initialize();
  window::MainWindow window(form);
  // The form loads only after the window has bound its widgets; a failed load ends the program
  // with status 1 before the window is shown.
  if (!form.Form_Load()) return 1;
  dialogs.setParent(&window);
  window.centre();
  window.show();

  // Files named on the command line are added as a drop would add them.
  std::vector<std::string> files;
  for (const QString& arg : QApplication::arguments().mid(1))
    files.push_back(QFileInfo(arg).absoluteFilePath().toStdString());

  // A test mode is started with the file count before the files are dropped.
  if (automate)
    window::StartAutomation(window, dialogs, QDir(QString::fromLocal8Bit(automate)).absolutePath(),
                            static_cast<int>(files.size()));
  else if (screenshots)
    window::StartScreenshots(window, dialogs, QDir(QString::fromLocal8Bit(screenshots)).absolutePath(),
                             static_cast<int>(files.size()));
  // dropFiles defers the add, so the files arrive once the event loop below runs.
  window.dropFiles(files);
  const int status = QApplication::exec();
  // This covers an exit that bypassed the window's close event, so the form is still unloaded.
  if (!form.ended()) form.Form_QueryUnload();
  return status;
}
