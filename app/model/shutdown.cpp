// Switching the machine off after an uncancelled batch.
#include "app/model/main_form.h"

namespace plumtree::app {

PowerResult MainForm::Shutdown() {
  // The machine may go down before the window closes: keep the settings now.
  try {
    writeSettingsAtExit();
  } catch (const std::exception&) {
  }
  // Privileges are the power interface's concern here (the session's
  // authority decides), so there is no separate enabling step.
  return s_.power.request(glngWhichWindows32 == 0 ? PowerOffKind::Shutdown : PowerOffKind::PowerOff);
}

}  // namespace plumtree::app
