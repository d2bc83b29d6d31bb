// frmSelectPin without drawing: the dialog that picks the pin the selected
// pin of the main window is connected to. Only filters and pins that could
// take the connection are offered: unconnected, of the other direction.
#pragma once
#include <memory>

#include "app/model/controls.h"
#include "app/model/graph.h"

namespace plumtree::app {

class SelectPinForm {
 public:
  SelectPinForm();

  Label Caption{"frmSelectPin"};
  Label lblFilters{"lblFilters"}, lblPins{"lblPins"}, lblVendor{"lblVendor"}, VendorInfo{"VendorInfo"};
  ListBox listFilters{"listFilters"}, listPins{"listPins"};
  Button OK{"OK"}, Cancel{"Cancel"};

  std::shared_ptr<FilterGraph> g_objMC;
  std::shared_ptr<FilterInfo> g_objFI;
  std::shared_ptr<PinInfo> g_objPI;
  int OtherDir = 0;  // direction of the pin being connected: 0 input, 1 output
  bool confirmed = false;
  // Set when OK or Cancel ends the modal showing.
  bool closed = false;

  // Lists the filters that have a pin the connection could use and selects
  // the first; runs on load.
  void RefreshFilters();
  void listFilters_Click();
  void listPins_Click();

 private:
  bool candidate(PinInfo& pin) { return !pin.connection() && pin.direction() != OtherDir; }
  std::shared_ptr<PinInfo> pinNamed(const std::string& name);
};

}  // namespace plumtree::app
