// Switching the machine off after an uncancelled batch.
#include "app/model/main_form.h"

namespace plumtree::app {

void MainForm::Shutdown() {
  // Privileges are the power interface's concern here (the session's
  // authority decides), so there is no separate enabling step.
  s_.power.request(glngWhichWindows32 == 0 ? PowerOffKind::Shutdown : PowerOffKind::PowerOff);
}

}  // namespace plumtree::app
